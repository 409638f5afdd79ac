/*
 * Reads and changes typed settings that a database keeps as a tree, addressed by dotted names
 * under "System". A read passes from GetValue through ReadInto to Lookup, which answers from a
 * shared cache of records or has GetNodeFromDb run the retrieve procedure and offer the result to
 * that cache. SetValue checks the node's stored type, runs the modify procedure and then drops the
 * cached record. The database helper is created by the first operation that needs it and belongs
 * to one object, while the cache is shared between objects. Failures travel as HRESULTs, with the
 * database's own error numbers translated on the way.
 */
#include "settings/settara.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/qevariant.h"
#include "common/zydbhelper.h"
#include "platform/base/guid.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "settings/settara_cache.h"
#include "settings/settara_trace.h"

using settara::kTraceInternal;
using settara::kTracePublic;
using settara::Scope;
using namespace zy::ado;

namespace {

constexpr std::u16string_view kRoot = u"System";
constexpr std::u16string_view kRootDot = u"System.";
// Native error numbers that GetSQLException turns into E_NODE_NOT_FOUND and E_NODE_TYPE_MISMATCH.
constexpr LONG kNativeNodeNotFound = 50004;
constexpr LONG kNativeTypeMismatch = 50009;

// A setting's full name: the caller's text when it already starts with the root, else built.
class FullNameText {
 public:
  // "System" and "System.Net" are used as given, while "Net" becomes "System.Net" and "Systems"
  // becomes "System.Systems", because the root counts only alone or followed by a dot. The
  // comparison is case-sensitive. A null name is treated as an empty one.
  explicit FullNameText(const WCHAR* name) {
    const std::u16string_view given = name != nullptr ? std::u16string_view(name) : std::u16string_view();
    if (given.substr(0, kRootDot.size()) == kRootDot || given == kRoot) {
      view_ = given;
    } else {
      built_.reserve(kRootDot.size() + given.size());
      built_.append(kRootDot).append(given);
      view_ = built_;
    }
  }
  std::u16string_view View() const { return view_; }
  // NUL-terminated: either the caller's text or the built one.
  const WCHAR* Text() const { return built_.empty() ? view_.data() : built_.c_str(); }

 private:
  std::u16string built_;
  // Points into the caller's text or into built_. The caller's text must outlive this object, and
  // the object must not be copied, since the copy's view would still point at the original's text.
  std::u16string_view view_;
};

// Copies at most `length` characters and ends the buffer at index length - 1.
void CopyBounded(WCHAR* buffer, LONG length, const WCHAR* text) {
  // Needs a length of at least 1, which the callers check. The unused rest is zeroed, and a null
  // text gives an all-zero buffer. With length 4, "System" ends up as "Sys": four characters are
  // copied and the last is overwritten by the terminator.
  LONG i = 0;
  for (; i < length && text != nullptr && text[i] != 0; ++i) buffer[i] = text[i];
  for (; i < length; ++i) buffer[i] = 0;
  buffer[length - 1] = 0;
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

}  // namespace

CSettaraValue::CSettaraValue(const CSettaraValue& other) { *this = other; }

// Copies field by field, and the copy constructor relies on it. A field added to the record has to
// be added here too, or it is lost whenever a record is handed out of the cache or stored.
CSettaraValue& CSettaraValue::operator=(const CSettaraValue& other) {
  if (this == &other) return *this;
  m_type = other.m_type;
  m_id = other.m_id;
  m_hasChildren = other.m_hasChildren;
  m_hasValue = other.m_hasValue;
  m_stringValue = other.m_stringValue;
  m_guidValue = other.m_guidValue;
  m_boolValue = other.m_boolValue;
  m_longValue = other.m_longValue;
  m_floatValue = other.m_floatValue;
  m_dateValue = other.m_dateValue;
  return *this;
}

CSettara::CSettara(const WCHAR* root) {
  settara::EnsureDiagnosticHandle();
  SetRoot(root);
}

// Only the default section is carried over. The database helper belongs to one object, so the copy
// makes its own when it first needs one.
CSettara::CSettara(const CSettara& other) : m_defaultSection(other.m_defaultSection) {
  m_defaultSection.EnsureText();
}

CSettara& CSettara::operator=(const CSettara& other) {
  if (this != &other) {
    m_defaultSection = other.m_defaultSection;
    m_defaultSection.EnsureText();
  }
  return *this;
}

CSettara::~CSettara() { Term(); }

void CSettara::SetRoot(const WCHAR* root) {
  Scope scope(kTracePublic, "CSettara::SetRoot");
  m_defaultSection = root;
  m_defaultSection.EnsureText();
}

// Creates only what is absent, so any method can call it just before it needs the helper or the
// cache.
void CSettara::Init() {
  Scope scope(kTraceInternal, "CSettara::Init");
  if (m_db == nullptr) m_db = std::make_unique<CZyDbHelper>();
  if (m_cache == nullptr) m_cache = &CConfigNodeCache::Instance();
}

// The cache is shared, so only the pointer to it is dropped; the helper is destroyed. The object
// stays usable, because the next operation that needs them calls Init again.
void CSettara::Term() {
  Scope scope(kTraceInternal, "CSettara::Term");
  m_cache = nullptr;
  m_db.reset();
}

CQeString CSettara::FullName(const WCHAR* name) { return CQeString(FullNameText(name).Text()); }

// A null section means the default one, while an empty section leaves the name alone. Name "Port"
// in section "Mail" gives "Mail.Port", which the lookup then completes to "System.Mail.Port".
CQeString CSettara::SectionName(const WCHAR* name, const WCHAR* section) const {
  CQeString prefix = section != nullptr ? CQeString(section) : m_defaultSection;
  if (prefix.IsEmpty()) return CQeString(name);
  return prefix + u"." + CQeString(name);
}

void CSettara::LogNode(const WCHAR* fullName, int type) {
  settara::Line(kTraceInternal, u"Setting = [%s], type = [%d]", fullName, type);
}

// ---- Lookup ----

HRESULT CSettara::GetNode(const WCHAR* name, CSettaraValue& record, bool useCache) {
  std::shared_ptr<const CSettaraValue> node;
  const HRESULT hr = Lookup(name, useCache, node);
  // Lookup also supplies a node with E_NODE_VALUE_NOT_SET, so type, id and child flag reach the
  // caller for a node without a value. On other failures `record` is left as it was.
  if (node != nullptr) record = *node;
  return hr;
}

HRESULT CSettara::Lookup(const WCHAR* name, bool useCache, std::shared_ptr<const CSettaraValue>& node) {
  Scope scope(kTraceInternal, "CSettara::GetNode");
  const FullNameText full(name);
  // The connection waits for the first read the cache cannot answer: most objects never need one.
  if (m_cache == nullptr) m_cache = &CConfigNodeCache::Instance();
  settara::Line(kTraceInternal, u"Setting = [%s]", full.Text());
  // A cached node without a value gives the same E_NODE_VALUE_NOT_SET as the read that stored it.
  // With useCache false only this search is skipped; the fresh result is still offered to the
  // cache.
  if (useCache && (node = m_cache->Find(full.View())) != nullptr) {
    LogNode(full.Text(), node->m_type);
    return scope.Result(node->m_hasValue ? S_OK : E_NODE_VALUE_NOT_SET);
  }
  auto read = std::make_shared<CSettaraValue>();
  const HRESULT hr = GetNodeFromDb(full.Text(), *read);
  if (SUCCEEDED(hr)) LogNode(full.Text(), read->m_type);
  if (SUCCEEDED(hr) || hr == E_NODE_VALUE_NOT_SET) node = std::move(read);
  return scope.Result(hr);
}

// Fetches the node, moves its value into the one field that belongs to its type, and caches the
// record. `record` is assigned only at the end, so a type mismatch or an overflow leaves it
// untouched and puts nothing in the cache.
HRESULT CSettara::GetNodeFromDb(const WCHAR* fullName, CSettaraValue& record) {
  Scope scope(kTraceInternal, "CSettara::GetNodeFromDb");
  if (m_db == nullptr || m_cache == nullptr) Init();
  // Taken before the read: a change announced while it runs keeps its result out of the cache.
  const uint64_t ticket = m_cache->Ticket();
  CQeVariant value;
  int type = 0;
  CQeString id;
  bool hasChildren = false;
  const HRESULT hr = ConfigurationRetrieve(fullName, nullptr, nullptr, nullptr, nullptr, value, &type, id, &hasChildren);
  // A node without a value exists all the same, and its type, id and child flag are worth keeping,
  // so that result goes on.
  if (FAILED(hr) && hr != E_NODE_VALUE_NOT_SET) return scope.Result(hr);

  CSettaraValue read;
  read.m_type = type;
  read.m_id = id;
  read.m_hasChildren = hasChildren;
  read.m_hasValue = hr != E_NODE_VALUE_NOT_SET;
  if (read.m_hasValue) {
    // Each type takes only the form its output parameter has; anything else is refused, never
    // reinterpreted as another type's value.
    bool fits = true;
    switch (type) {
      case kSettaraLong:
        fits = value.vt == VT_I4;
        if (fits) read.m_longValue = value.lVal;
        break;
      case kSettaraFloat: {
        fits = value.vt == VT_R8 || value.vt == VT_R4;
        // Meaningful only when `fits` holds, which is why both uses below test it first.
        const double d = value.vt == VT_R8 ? value.dblVal : value.fltVal;
        // Beyond the largest float (and the half step that still rounds down to it) is an overflow,
        // not an infinity.
        constexpr double kFloatLimit = 0x1.fffffefffffffp+127;
        // Written as a negated "<=" so that a NaN, for which the comparison is false, is refused
        // as well.
        if (fits && !(std::fabs(d) <= kFloatLimit)) return scope.Result(DISP_E_OVERFLOW);
        // The clamp brings a value between FLT_MAX and the limit down to FLT_MAX, so that the cast
        // stays within the range of float.
        if (fits) read.m_floatValue = static_cast<float>(std::clamp(d, -double{FLT_MAX}, double{FLT_MAX}));
        break;
      }
      case kSettaraDate:
        fits = value.vt == VT_DATE;
        if (fits) {
          // The date assignment can throw an HRESULT, while callers of this method expect it as a
          // return value.
          try {
            read.m_dateValue = value.date;
          } catch (HRESULT failure) {
            return scope.Result(failure);
          }
        }
        break;
      case kSettaraString:
        fits = value.vt == VT_BSTR;
        if (fits) read.m_stringValue = value.bstrVal;
        break;
      case kSettaraBool:
        fits = value.vt == VT_I2 || value.vt == VT_BOOL;
        // The two forms need different tests: a small integer is true only as 1, whereas
        // VARIANT_TRUE is -1 and would fail a comparison with 1.
        if (fits) read.m_boolValue = value.vt == VT_I2 ? value.iVal == 1 : value.boolVal != VARIANT_FALSE;
        break;
      case kSettaraGuid:
        fits = value.vt == VT_BSTR;
        if (fits) read.m_guidValue = value.bstrVal;
        break;
      // A branch or an unlisted type has no value field to fill, so `fits` stays true and the
      // record keeps only its type, id and flags.
      default:
        break;
    }
    if (!fits) return scope.Result(E_NODE_TYPE_MISMATCH);
  }
  // Reached for a node without a value too, so that the missing value is remembered and the next
  // lookup need not ask the database.
  record = read;
  m_cache->StoreIfCurrent(fullName, read, ticket);
  return scope.Result(hr);
}

// Sends the non-null identifying arguments to the stored procedure and picks the one output that
// matches the node's type. `fullName` is required, though the other identifiers may be null. Id,
// child flag and type are set before the value is examined, so they also hold when the result is
// E_NODE_VALUE_NOT_SET.
HRESULT CSettara::ConfigurationRetrieve(const WCHAR* fullName, const WCHAR* id, const WCHAR* name,
                                        const WCHAR* parentFullName, const WCHAR* parentId, CQeVariant& value,
                                        int* type, CQeString& outId, bool* hasChildren) {
  Scope scope(kTraceInternal, "CSettara::ConfigurationRetrieve");
  if (m_db == nullptr) Init();
  if (hasChildren != nullptr) *hasChildren = false;
  HRESULT hr = S_OK;
  try {
    // The helper is reused from call to call, so the parameters of the previous statement have to
    // go first.
    m_db->ClearParameters();
    if (fullName == nullptr) return scope.Result(GetSQLException(E_FAIL));
    const struct {
      const WCHAR* name;
      const WCHAR* value;
    } inputs[] = {{u"@FullName", fullName}, {u"@Id", id}, {u"@Name", name}, {u"@ParentFullName", parentFullName},
                  {u"@ParentId", parentId}};
    for (const auto& in : inputs) {
      if (in.value != nullptr && FAILED(hr = m_db->AddStringParameter(in.value, in.name)))
        return scope.Result(GetSQLException(hr));
    }
    // Each value type has an output of its own, because the type is known only after the procedure
    // has run. The names have to match those looked up below.
    const struct {
      const WCHAR* name;
      DataTypeEnum type;
    } outputs[] = {{u"@out_Value", adBSTR},      {u"@ValueLong", adInteger},  {u"@ValueGuid", adGUID},
                   {u"@ValueBool", adSmallInt},  {u"@ValueDate", adDate},     {u"@ValueFloat", adDouble},
                   {u"@ValueString", adBSTR},    {u"@out_Id", adGUID},        {u"@out_Type", adInteger},
                   {u"@out_HasChildNodes", adSmallInt}};
    for (const auto& out : outputs) {
      CQeVariant empty;
      if (FAILED(hr = m_db->AddParameter(&empty, -1, out.name, out.type, adParamOutput)))
        return scope.Result(GetSQLException(hr));
    }
    if (FAILED(hr = m_db->ExecuteStoredProc(u"zyp_ConfigurationRetrieve"))) return scope.Result(GetSQLException(hr));
    Parameters* params = m_db->GetParameters();
    if (params == nullptr || params->Count() < 1) return scope.Result(E_UNEXPECTED);

    // A missing id is how an unknown node shows itself when the procedure itself succeeded.
    const VARIANT& idValue = params->Item(u"@out_Id")->Value();
    if (IsMissing(idValue)) {
      settara::Line(kTraceInternal, u"Setting = [%s] not found", fullName);
      return scope.Result(E_NODE_NOT_FOUND);
    }
    outId = CQeString(idValue);
    const VARIANT& children = params->Item(u"@out_HasChildNodes")->Value();
    if (hasChildren != nullptr) *hasChildren = children.vt == VT_I2 && children.iVal == 1;
    const VARIANT& typeValue = params->Item(u"@out_Type")->Value();
    const int nodeType = typeValue.vt == VT_I4 ? typeValue.lVal : 0;
    if (type != nullptr) *type = nodeType;

    const WCHAR* valueName = nullptr;
    switch (nodeType) {
      case kSettaraLong: valueName = u"@ValueLong"; break;
      case kSettaraFloat: valueName = u"@ValueFloat"; break;
      case kSettaraDate: valueName = u"@ValueDate"; break;
      case kSettaraString: valueName = u"@ValueString"; break;
      case kSettaraBool: valueName = u"@ValueBool"; break;
      case kSettaraGuid: valueName = u"@ValueGuid"; break;
      default: break;
    }
    value = CQeVariant();
    if (nodeType == kSettaraString) {
      // A NULL string reads as an empty one; trailing blanks go.
      CQeString text(params->Item(valueName)->Value());
      if (!text.IsEmpty()) text.TrimRight();
      value = text.EnsureText();
    } else if (valueName != nullptr) {
      value = params->Item(valueName)->Value();
    }
    // String nodes were given a text above, even for NULL, so this concerns the other types. A
    // branch carries no value by nature and succeeds without one.
    if (nodeType != kSettaraBranch && IsMissing(value)) return scope.Result(E_NODE_VALUE_NOT_SET);
    return scope.Result(S_OK);
  } catch (const ComError& e) {
    return scope.Result(GetSQLException(e.Error()));
  }
}

// Searches the errors the database reported and lets the first known native number replace `hr`: a
// general failure accompanied by 50004 becomes E_NODE_NOT_FOUND. Entries that cannot be read are
// skipped, and without a match `hr` is returned as it came.
HRESULT CSettara::GetSQLException(HRESULT hr) {
  Scope scope(kTraceInternal, "CSettara::GetSQLException");
  if (m_db == nullptr) return scope.Result(hr);
  const LONG count = m_db->GetErrorCount();
  for (LONG i = 0; i < count; ++i) {
    Error error;
    if (FAILED(m_db->GetError(i, &error))) continue;
    if (error.NativeError == kNativeNodeNotFound) return scope.Result(E_NODE_NOT_FOUND);
    if (error.NativeError == kNativeTypeMismatch) return scope.Result(E_NODE_TYPE_MISMATCH);
  }
  return scope.Result(hr);
}

// ---- Reading ----

template <class Take>
HRESULT CSettara::ReadInto(const WCHAR* name, int firstType, int secondType, bool haveOut, Take&& take) {
  // `haveOut` carries the caller's check of its output argument, so that a refusal is traced here
  // like any other result. `take` runs only after a successful lookup of an accepted type, which
  // leaves the output untouched on failure. Overloads that accept a single type pass it twice.
  Scope scope(kTracePublic, "CSettara::GetValue");
  if (!haveOut) return scope.Result(E_INVALIDARG);
  std::shared_ptr<const CSettaraValue> node;
  HRESULT hr = Lookup(name, true, node);
  // The success test must stay first: `node` may be null after a failed lookup.
  if (SUCCEEDED(hr) && node->m_type != firstType && node->m_type != secondType) hr = E_NODE_TYPE_MISMATCH;
  if (SUCCEEDED(hr)) take(*node);
  return scope.Result(hr);
}

namespace {
// Relies on ReadInto having let through only string and GUID nodes.
const CQeString& TextOf(const CSettaraValue& r) { return r.m_type == kSettaraString ? r.m_stringValue : r.m_guidValue; }
}  // namespace

// Serves string and GUID nodes alike, as both keep their value as text. A text longer than length
// - 1 characters is cut, and the result is still a success.
HRESULT CSettara::GetValue(const WCHAR* name, WCHAR* buffer, LONG length) {
  return ReadInto(name, kSettaraString, kSettaraGuid, buffer != nullptr && length >= 1,
                  [&](const CSettaraValue& r) { CopyBounded(buffer, length, TextOf(r).GetSafeText()); });
}

HRESULT CSettara::GetValue(const WCHAR* name, CQeString& value) {
  return ReadInto(name, kSettaraString, kSettaraGuid, true, [&](const CSettaraValue& r) { value = TextOf(r); });
}

// Nothing is converted between types: asking for a LONG from a float node gives
// E_NODE_TYPE_MISMATCH.
HRESULT CSettara::GetValue(const WCHAR* name, LONG* value) {
  return ReadInto(name, kSettaraLong, kSettaraLong, value != nullptr,
                  [&](const CSettaraValue& r) { *value = r.m_longValue; });
}

HRESULT CSettara::GetValue(const WCHAR* name, bool* value) {
  return ReadInto(name, kSettaraBool, kSettaraBool, value != nullptr,
                  [&](const CSettaraValue& r) { *value = r.m_boolValue; });
}

HRESULT CSettara::GetValue(const WCHAR* name, float* value) {
  return ReadInto(name, kSettaraFloat, kSettaraFloat, value != nullptr,
                  [&](const CSettaraValue& r) { *value = r.m_floatValue; });
}

HRESULT CSettara::GetValue(const WCHAR* name, CQeDateTime& value) {
  return ReadInto(name, kSettaraDate, kSettaraDate, true, [&](const CSettaraValue& r) { value = r.m_dateValue; });
}

// The section overloads only build the longer name and pass it on. The temporary string lives
// until the inner call returns, so the pointer taken from it stays valid throughout.
HRESULT CSettara::GetValue(const WCHAR* name, const WCHAR* section, WCHAR* buffer, LONG length) {
  return GetValue(SectionName(name, section).GetSafeText(), buffer, length);
}
HRESULT CSettara::GetValue(const WCHAR* name, const WCHAR* section, CQeString& value) {
  return GetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::GetValue(const WCHAR* name, const WCHAR* section, LONG* value) {
  return GetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::GetValue(const WCHAR* name, const WCHAR* section, bool* value) {
  return GetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::GetValue(const WCHAR* name, const WCHAR* section, float* value) {
  return GetValue(SectionName(name, section).GetSafeText(), value);
}

// A node without a value still has its type reported, together with E_NODE_VALUE_NOT_SET; on other
// failures `type` is not written.
HRESULT CSettara::GetType(const WCHAR* name, int* type) {
  Scope scope(kTracePublic, "CSettara::GetType");
  if (type == nullptr) return scope.Result(E_INVALIDARG);
  CSettaraValue record;
  const HRESULT hr = GetNode(name, record, true);
  if (SUCCEEDED(hr) || hr == E_NODE_VALUE_NOT_SET) *type = record.m_type;
  return scope.Result(hr);
}

// Follows GetType: the flag is also delivered along with E_NODE_VALUE_NOT_SET.
HRESULT CSettara::HasChildNodes(const WCHAR* name, bool* hasChildren) {
  Scope scope(kTracePublic, "CSettara::HasChildNodes");
  if (hasChildren == nullptr) return scope.Result(E_INVALIDARG);
  CSettaraValue record;
  const HRESULT hr = GetNode(name, record, true);
  if (SUCCEEDED(hr) || hr == E_NODE_VALUE_NOT_SET) *hasChildren = record.m_hasChildren;
  return scope.Result(hr);
}

HRESULT CSettara::GetChildNodes(const WCHAR* name, CSettaraNameSet* names) {
  Scope scope(kTracePublic, "CSettara::GetChildNodes");
  return scope.Result(Children(name, names, false));
}

HRESULT CSettara::GetDescendentNodes(const WCHAR* name, CSettaraNameSet* names) {
  Scope scope(kTracePublic, "CSettara::GetDescendentNodes");
  return scope.Result(Children(name, names, true));
}

namespace {
// The stored settings are not a tree (ERROR_INVALID_DATA).
constexpr HRESULT kBadTree = static_cast<HRESULT>(0x8007000D);
}  // namespace

// Adds the full names found below a node to the caller's set, which is not cleared first. Without
// `descend` one level is read; with it the walk covers the whole subtree. A starting node without
// children gives E_CHILD_NODE_NOT_FOUND, whereas further down that merely ends a branch.
HRESULT CSettara::Children(const WCHAR* name, CSettaraNameSet* names, bool descend) {
  if (names == nullptr) return E_INVALIDARG;
  if (m_db == nullptr) Init();
  // The ids met so far: the stored tree is data that a bad update can bend into a cycle, and a walk
  // that meets a node a second time stops rather than going round for ever.
  std::set<std::u16string> seen;
  bool cycle = false;
  // One node: its lookup, then its children's names (taken whole before any descent, which runs
  // its own statements on this connection).
  auto childrenOf = [&](const WCHAR* node, std::vector<CQeString>& children) -> HRESULT {
    CSettaraValue record;
    HRESULT hr = GetNode(node, record, true);
    if (FAILED(hr) && hr != E_NODE_VALUE_NOT_SET) return hr;
    // The starting node is recorded as well, so a loop back to it is caught. If A holds B and B
    // holds A, the walk records A, then B, and stops on reaching A again, with both names already
    // in the set.
    if (descend && !seen.insert(std::u16string(record.m_id.GetSafeText())).second) {
      settara::Line(settara::kTraceErrors, u"Setting = [%s] met twice: the settings tree has a cycle",
                    FullName(node).GetSafeText());
      cycle = true;
      return kBadTree;
    }
    // The flag in the record spares leaves a query.
    if (!record.m_hasChildren) return E_CHILD_NODE_NOT_FOUND;
    try {
      m_db->ClearParameters();
      // Passed without a name because it fills the "?" of the query by position.
      if (FAILED(hr = m_db->AddStringParameter(record.m_id.GetSafeText(), nullptr))) return hr;
      ZyRecordsetPtr rows;
      if (FAILED(hr = m_db->ExecuteQuery(u"SELECT FullName FROM vw_Configuration WHERE ParentId = ?", rows))) return hr;
      for (; rows && rows->State() == adStateOpen && !rows->IsEOF(); rows->MoveNext()) {
        CQeString child(GetFieldValue(rows, u"FullName"));
        names->insert(child);
        // An empty name is not followed, since the lookup would complete it to "System.", which is
        // not the child.
        if (!child.IsEmpty()) children.push_back(child);
      }
      if (rows && rows->State() == adStateOpen) rows->Close();
    } catch (const ComError& e) {
      return e.Error();
    }
    return children.empty() ? E_CHILD_NODE_NOT_FOUND : S_OK;
  };

  std::vector<CQeString> children;
  HRESULT hr = childrenOf(name, children);
  if (FAILED(hr) || !descend) return hr;
  // Depth first, in the order the rows came, on a stack of its own rather than the thread's. The
  // first failure below a child is the answer; the walk goes on past it (a leaf is no failure), but
  // not past a cycle.
  std::vector<CQeString> pending(children.rbegin(), children.rend());
  HRESULT result = S_OK;
  while (!pending.empty()) {
    const CQeString child = pending.back();
    pending.pop_back();
    std::vector<CQeString> below;
    hr = childrenOf(child.GetSafeText(), below);
    // A cycle ends the walk at once and takes precedence over an earlier failure held in `result`.
    // Names gathered up to then stay in the set.
    if (cycle) return hr;
    if (FAILED(hr) && hr != E_CHILD_NODE_NOT_FOUND && SUCCEEDED(result)) result = hr;
    // Placed above the siblings still waiting, so a child's whole subtree is visited before the
    // next sibling.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  return result;
}

// ---- Changing ----

HRESULT CSettara::SetNode(const WCHAR* fullName, const WCHAR* objectId, const WCHAR* name,
                          const WCHAR* parentFullName, const WCHAR* parentId, int type, const CQeVariant& value) {
  // Sends the non-null identifiers and the value, under the parameter name that belongs to `type`,
  // to the modify procedure. A type without such a name, like a branch, sends no value. The stored
  // type is not compared here; SetTyped does that beforehand.
  Scope scope(kTraceInternal, "CSettara::SetNode");
  if (m_db == nullptr || m_cache == nullptr) Init();
  HRESULT hr = S_OK;
  try {
    m_db->ClearParameters();
    if (fullName == nullptr) return scope.Result(GetSQLException(E_FAIL));
    const struct {
      const WCHAR* name;
      const WCHAR* value;
    } inputs[] = {{u"@FullName", fullName}, {u"@ObjectId", objectId}, {u"@Name", name},
                  {u"@ParentFullName", parentFullName}, {u"@ParentId", parentId}};
    for (const auto& in : inputs) {
      if (in.value != nullptr && FAILED(hr = m_db->AddStringParameter(in.value, in.name)))
        return scope.Result(GetSQLException(hr));
    }
    const WCHAR* valueName = nullptr;
    switch (type) {
      case kSettaraLong: valueName = u"@ValueLong"; break;
      case kSettaraFloat: valueName = u"@ValueFloat"; break;
      case kSettaraDate: valueName = u"@ValueDate"; break;
      case kSettaraString: valueName = u"@ValueString"; break;
      case kSettaraBool: valueName = u"@ValueBool"; break;
      case kSettaraGuid: valueName = u"@ValueGuid"; break;
      default: break;
    }
    if (valueName != nullptr) {
      // The helper takes a pointer to a variant it may change, while `value` is const, hence the
      // copy.
      CQeVariant copy(value);
      if (FAILED(hr = m_db->AddVariantParameter(&copy, valueName))) return scope.Result(GetSQLException(hr));
    }
    if (FAILED(hr = m_db->ExecuteStoredProc(u"zyp_ConfigurationModify"))) return scope.Result(GetSQLException(hr));
  } catch (const ComError& e) {
    return scope.Result(GetSQLException(e.Error()));
  }
  // The database finds a node in any letter case, so a cached record may sit under another one.
  m_cache->RemoveAnyCase(fullName);
  return scope.Result(S_OK);
}

HRESULT CSettara::SetNode(const WCHAR* name, int type, const CQeVariant& value) {
  settara::Line(kTraceInternal, u"Setting = [%s], type = [%d]", name != nullptr ? name : u"", type);
  // Has to stay a local variable, since it owns the built name that the call below only points to.
  const FullNameText full(name);
  return SetNode(full.Text(), nullptr, nullptr, nullptr, nullptr, type, value);
}

// Changes a node only if it can be looked up and its type suits the value. A text suits both
// string and GUID nodes, and the node's own type rather than `required` goes on to SetNode, so a
// text for a GUID node is sent as @ValueGuid.
HRESULT CSettara::SetTyped(const char* operation, const WCHAR* name, int required, const CQeVariant& value) {
  Scope scope(kTracePublic, operation);
  int type = 0;
  HRESULT hr = GetType(name, &type);
  if (FAILED(hr)) return scope.Result(hr);
  const bool text = required == kSettaraString;
  // The conditional covers the whole test: a text is refused when the node is neither string nor
  // GUID, any other value when the types differ.
  if (text ? type != kSettaraString && type != kSettaraGuid : type != required)
    return scope.Result(E_NODE_TYPE_MISMATCH);
  if (type == kSettaraGuid) {
    // A GUID node keeps a GUID text: anything else would read back as something it is not.
    GUID parsed;
    // The variant type is tested first so that bstrVal is read only from a variant that holds a
    // text.
    if (value.vt != VT_BSTR || FAILED(CLSIDFromString(value.bstrVal, &parsed))) return scope.Result(E_INVALIDARG);
  }
  return scope.Result(SetNode(name, type, value));
}

HRESULT CSettara::SetValue(const WCHAR* name, const WCHAR* value) {
  if (value == nullptr) return E_INVALIDARG;
  return SetTyped("CSettara::SetValue", name, kSettaraString, CQeVariant(value));
}

HRESULT CSettara::SetValue(const WCHAR* name, bool value) {
  // Sent as the text 1 or 0, in keeping with the read side, where the small integer 1 means true.
  return SetTyped("CSettara::SetValue", name, kSettaraBool, CQeVariant(value ? u"1" : u"0"));
}

HRESULT CSettara::SetValue(const WCHAR* name, LONG value) {
  return SetTyped("CSettara::SetValue", name, kSettaraLong, CQeVariant(value, VT_I4));
}

HRESULT CSettara::SetValue(const WCHAR* name, float value) {
  // A single-precision variant: the integer variant the number constructor makes would drop the fraction.
  return SetTyped("CSettara::SetValue", name, kSettaraFloat, CQeVariant(value));
}

// As in the reading overloads, the section is joined to the name and the plain overload does the
// rest, type check included.
HRESULT CSettara::SetValue(const WCHAR* name, const WCHAR* section, const WCHAR* value) {
  return SetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::SetValue(const WCHAR* name, const WCHAR* section, bool value) {
  return SetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::SetValue(const WCHAR* name, const WCHAR* section, LONG value) {
  return SetValue(SectionName(name, section).GetSafeText(), value);
}
HRESULT CSettara::SetValue(const WCHAR* name, const WCHAR* section, float value) {
  return SetValue(SectionName(name, section).GetSafeText(), value);
}

// ---- Fixed texts and the registry ----

HRESULT CSettara::GetSettaraRoot(WCHAR* buffer, LONG length) {
  Scope scope(kTracePublic, "CSettara::GetSettaraRoot");
  if (buffer == nullptr || length < 1) return scope.Result(E_INVALIDARG);
  CopyBounded(buffer, length, u"System");
  return scope.Result(S_OK);
}

// Reads a text value under the product key into a buffer of `bytes` bytes, which must have room
// for at least one character. A value that is absent, too long for the buffer or not a text gives
// E_FAIL.
HRESULT CSettara::ReadRegistryString(const WCHAR* valueName, WCHAR* buffer, DWORD bytes) {
  zy::UniqueKey key;
  WCHAR keyClass[] = u"";
  // Opens the key, or creates it when it is absent; in a newly created key the query below finds
  // no value and the method fails there.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CZyDbHelper::kProductKey, 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  DWORD type = 0, size = bytes;
  const LSTATUS status = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  key.reset();
  // Only a text is a server or database name.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return E_FAIL;
  const DWORD chars = bytes / sizeof(WCHAR);
  // Registry text need not be stored with a terminator, so one is set here. In a buffer of 522
  // bytes (261 characters), "abc" stored without one has size 6 and gets its zero at index 3; a
  // value filling all 522 bytes gets it at index 260, over its last character.
  buffer[std::min<DWORD>(size / sizeof(WCHAR), chars - 1)] = 0;
  return S_OK;
}

// Only an unusable buffer is an error. When the registry gives no text, the fallback is copied and
// the result is still S_OK, so a caller cannot tell the two sources apart.
HRESULT CSettara::DirDbText(const char* operation, const WCHAR* valueName, const WCHAR* fallback, WCHAR* buffer,
                            LONG length) {
  Scope scope(kTracePublic, operation);
  if (buffer == nullptr || length < 1) return scope.Result(E_INVALIDARG);
  WCHAR read[261] = {};
  const bool ok = SUCCEEDED(ReadRegistryString(valueName, read, sizeof read));
  CopyBounded(buffer, length, ok ? read : fallback);
  return scope.Result(S_OK);
}

HRESULT CSettara::GetDirDbServer(WCHAR* buffer, LONG length) {
  return DirDbText("CSettara::GetDirDbServer", CZyDbHelper::kServerValue, u"LocalHost", buffer, length);
}

HRESULT CSettara::GetDirDbName(WCHAR* buffer, LONG length) {
  return DirDbText("CSettara::GetDirDbName", CZyDbHelper::kDatabaseValue, u"OrvaneDirDb", buffer, length);
}
