/*
 * Reads and writes named mailbox and store settings through stored procedures, a view query and
 * the directory's store map. The handler constructors load a static row table into m_table, which
 * then drives validation and the choice of path by type. Both Set methods validate first and run
 * through SetEach, which gathers VT_I4 values into one quota write and hands other types to a
 * callback. The mailbox Get fetches one row and fails as a whole, while the store Get collects
 * values one at a time. Quotas travel as three LONGs in the fixed order warning, send, receive.
 */
#include "mailstore/db/zymal_attributes.h"

#include <functional>
#include <vector>

#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_disk.h"
#include "mailstore/zymal_log.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/wcase.h"
#include "platform/base/wcstr.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalAttributeHandler";
using zy::mal::kFlagInner;
using zy::mal::kFlagMailbox;

// Names double as column names of vw_Mailbox, since Get selects them by these strings. A writable
// row that is not VT_I4 needs its last field, which Set uses as the parameter name for
// zyp_MailboxModify; the VT_I4 rows take the quota path and leave it null.
constexpr ZyMalAttributeRow kMailboxRows[] = {
    {u"Mounted", VT_BOOL, true, u"@mounted"},
    {u"Notify", VT_BOOL, true, u"@notify"},
    {u"NotificationType", VT_I2, true, u"@notificationType"},
    {u"Receive", VT_I4, true, nullptr},
    {u"Send", VT_I4, true, nullptr},
    {u"ByteSize", VT_I4, false, nullptr},
    {u"Warning", VT_I4, true, nullptr},
};

// Apart from Mounted, OverDiskThreshold and the VT_I4 limits, these names are sent as the @name of
// the zyp_Parameter procedures, so renaming a row changes which stored parameter is used. The last
// field stays null because the store's handler names its procedure parameters itself.
constexpr ZyMalAttributeRow kStoreRows[] = {
    {u"MailAttachDir", VT_BSTR, true, nullptr},  {u"MailAttachEnabled", VT_BOOL, true, nullptr},
    {u"Mounted", VT_BOOL, true, nullptr},        {u"ReceiveLimit", VT_I4, true, nullptr},
    {u"SendLimit", VT_I4, true, nullptr},        {u"SchemaVersion", VT_BSTR, false, nullptr},
    {u"WarningLimit", VT_I4, true, nullptr},     {u"OverDiskThreshold", VT_BOOL, false, nullptr},
};

// The quota record's slot of a name: 0 warning, 1 send, 2 receive; -1 for none.
int QuotaSlot(const WCHAR* name, bool store) {
  // The order of this array defines the slot numbers that the quota reads and writes depend on.
  // ByteSize is VT_I4 too but matches no entry and yields -1.
  const char16_t* names[3] = {store ? u"WarningLimit" : u"Warning", store ? u"SendLimit" : u"Send",
                              store ? u"ReceiveLimit" : u"Receive"};
  for (int i = 0; i < 3; ++i)
    if (zy::EqualNoCase(name, names[i])) return i;
  return -1;
}

// Leaves out untouched when the value does not convert, so callers choose their own fallback.
bool ToLong(const VARIANT& v, LONG& out) {
  CQeVariant n;
  if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) return false;
  out = n.lVal;
  return true;
}

// Carries a failure code inside the result itself, so one failed attribute can sit in an array
// beside good values.
CQeVariant ErrorValue(HRESULT hr) { return CQeVariant(static_cast<LONG>(hr), VT_ERROR); }

// The outcome of one Set call: the first failed write, or whether a value was refused.
struct SetOutcome {
  HRESULT failure = S_OK;
  bool refused = false;
  void Failed(HRESULT hr) {
    // Later failures do not replace the first: E_FAIL followed by E_INVALIDARG still reports
    // E_FAIL.
    if (SUCCEEDED(failure)) failure = hr;
  }
  // A failed write outranks a refusal. S_FALSE passes the SUCCEEDED test, so a caller that checks
  // FAILED alone will not notice a refused value.
  HRESULT Result() const { return FAILED(failure) ? failure : refused ? S_FALSE : S_OK; }
};


// The frame both handlers' Set run in: the list checked, each attribute handed to `one` except
// quota values, which are checked, laid over the current quotas (read before the first one) and
// written together at the end.
struct QuotaAccess {
  const char16_t* handler;                    // for the lines
  bool storeNames;                            // "WarningLimit" ... or "Warning" ...
  std::function<HRESULT(LONG (&)[3])> read;   // the current quotas
  const char16_t* writeProcedure;             // for the lines
  std::function<HRESULT(const LONG (&)[3])> write;
};

using OneAttribute = std::function<void(const WCHAR* name, VARTYPE type, const VARIANT& value, const std::u16string& text,
                                        SetOutcome& outcome)>;

// Callers must run ValidateSet first, because names and values are indexed here without further
// checks. Attributes are applied in list order and a failure does not stop the loop. Nothing here
// rolls back an earlier write, so a call that returns a failure may still have changed some
// attributes.
HRESULT SetEach(CZyMalAttributeHandler& handler, LONG count, const WCHAR* const* names, const VARIANT& values,
                const QuotaAccess& quota, const OneAttribute& one) {
  SetOutcome outcome;
  LONG quotas[3] = {};
  // haveQuotas means the current values were read; quotaTaken means at least one new value was
  // accepted. If all quota values are refused, nothing is written back.
  bool haveQuotas = false, quotaTaken = false;
  for (LONG i = 0; i < count; ++i) {
    const WCHAR* name = names[i];
    const VARIANT& value = zy::mal::At(values, i);
    const std::u16string text = zy::mal::VariantText(value);
    const VARTYPE type = handler.GetType(name);
    // VT_I4 in the table is what marks an attribute as a quota, so any other type goes straight to
    // the callback and is written before the quotas are.
    if (type != VT_I4) {
      one(name, type, value, text, outcome);
      continue;
    }
    // The type must match exactly; a VT_I2 holding 5 is refused, not widened.
    if (value.vt != VT_I4) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"%s::SetQuotaValue(%s,%s) failed.", quota.handler, name, text.c_str());
      outcome.refused = true;
      continue;
    }
    // The lowest accepted value is -2, so -3 is refused while -2, -1 and 0 go through.
    if (value.lVal < -2) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"SetQuotaValue(%s,%d) failed.  ZYMAL_QUOTA_DEFAULT not allowed", name,
                  static_cast<int>(value.lVal));
      outcome.refused = true;
      continue;
    }
    // The read waits for the first quota value that passes the checks. If it fails, haveQuotas
    // stays false and the next quota attribute tries again; no accepted value can be overwritten
    // by that retry, since values are stored only after a successful read.
    if (!haveQuotas) {
      const HRESULT hr = quota.read(quotas);
      if (FAILED(hr)) {
        outcome.Failed(hr);
        continue;
      }
      haveQuotas = true;
    }
    const int slot = QuotaSlot(name, quota.storeNames);
    // A writable VT_I4 row added to a table without a name in QuotaSlot is refused here, so a new
    // number attribute that is not a quota needs its own path.
    if (slot < 0) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"GetQuotaValue(%s) passed invalid quota value.", name);
      outcome.refused = true;
      continue;
    }
    // With current quotas 100, 200, 300 and Send set to 250, the record becomes 100, 250, 300. If
    // a name appears twice, the later value wins.
    quotas[slot] = value.lVal;
    quotaTaken = true;
  }
  if (quotaTaken) {
    // The procedures take all three quotas at once, which is why the ones the caller did not name
    // had to be read beforehand.
    const HRESULT hr = quota.write(quotas);
    if (FAILED(hr)) {
      const int w = static_cast<int>(quotas[0]), sd = static_cast<int>(quotas[1]), r = static_cast<int>(quotas[2]);
      ZYMAL_ERROR(kFlagMailbox, hr, u"%s(%d,%d,%d) failed.", quota.writeProcedure, w, sd, r);
      ZYMAL_ERROR(kFlagMailbox, hr, u"SetQuotas(%d,%d,%d) failed.", w, sd, r);
      return hr;
    }
  }
  return outcome.Result();
}

}  // namespace

// Adds to the table without clearing it, and a repeated name replaces the earlier row. A null name
// stops the load and returns false, with the rows before it already in place.
bool CZyMalAttributeHandler::Initialize(LONG count, const ZyMalAttributeRow* rows) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::Initialize");
  for (LONG i = 0; i < count; ++i) {
    if (rows[i].name == nullptr) return false;
    // The name is copied into the map key, but extra stays a bare pointer, so the strings behind
    // it must outlive the handler. The constant tables above satisfy that.
    m_table[rows[i].name] = {rows[i].type, rows[i].writable, rows[i].extra};
  }
  return true;
}

VARTYPE CZyMalAttributeHandler::GetType(const WCHAR* name) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::GetType");
  // A null name must be caught before find, which builds a string from it. It gives VT_EMPTY
  // without a log line, whereas an unknown name gives VT_ERROR; no table row has either type, so
  // both differ from a real answer.
  if (name == nullptr) return VT_EMPTY;
  const auto it = m_table.find(name);
  if (it == m_table.end()) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"GetType(%s) not found.", name);
    return VT_ERROR;
  }
  return it->second.type;
}

// An unknown name gives the same false as a read-only one; the log line is what tells them apart.
bool CZyMalAttributeHandler::IsReadWrite(const WCHAR* name) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::IsReadWrite");
  if (name == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"IsReadWrite passed NULL");
    return false;
  }
  const auto it = m_table.find(name);
  if (it == m_table.end()) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"IsReadWrite(%s) not found.", name);
    return false;
  }
  return it->second.writable;
}

// Null can mean a null name, an unknown name or a row that has no extra string. The result points
// at the row's own string and is not to be freed.
const WCHAR* CZyMalAttributeHandler::GetInfo(const WCHAR* name) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::GetInfo");
  if (name == nullptr) return nullptr;
  const auto it = m_table.find(name);
  if (it == m_table.end()) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"GetInfo(%s) not found.", name);
    return nullptr;
  }
  return it->second.extra;
}

// Checks the whole list before any database work, so one unknown name fails the request. An empty
// list is rejected too, and Get can then rely on a count of at least 1.
bool CZyMalAttributeHandler::ValidateGet(LONG count, const WCHAR* const* names) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::ValidateGet");
  if (count <= 0 || names == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"ValidateGet(%d,%x) pass bad parameters", static_cast<int>(count),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)));
    return false;
  }
  for (LONG i = 0; i < count; ++i) {
    if (names[i] == nullptr || m_table.find(names[i]) == m_table.end()) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"ValidateGet(%d,%s) pass bad parameters", static_cast<int>(i),
                  names[i] != nullptr ? names[i] : u"<NULL>");
      return false;
    }
  }
  return true;
}

// Runs over all names before Set writes anything, so a read-only name in last place leaves the
// earlier attributes unchanged. Value types and ranges are not looked at here; those are judged
// during the writes and lead to S_FALSE.
bool CZyMalAttributeHandler::ValidateSet(LONG count, const WCHAR* const* names, const VARIANT& values) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::ValidateSet");
  // More values than names is allowed and the surplus is ignored: 2 names with 3 values pass, 3
  // names with 2 values do not.
  if (count <= 0 || names == nullptr || !zy::mal::IsVariantArray(values) || zy::mal::Count(values) < count) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"ValidateSet(%d,%s) pass bad parameters", static_cast<int>(count), u"<NULL>");
    return false;
  }
  for (LONG i = 0; i < count; ++i) {
    const auto it = names[i] != nullptr ? m_table.find(names[i]) : m_table.end();
    if (it == m_table.end()) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"ValidateSet(%d,%s) pass bad parameters", static_cast<int>(i),
                  names[i] != nullptr ? names[i] : u"<NULL>");
      return false;
    }
    if (!it->second.writable) return false;
  }
  return true;
}

CZyMalMailboxAttributeHandler::CZyMalMailboxAttributeHandler() {
  // The failure is thrown as a plain HRESULT, so a handler must catch that type. The call runs
  // inside the constructor, where a virtual call does not reach an override in a further derived
  // class.
  if (!Initialize(static_cast<LONG>(std::size(kMailboxRows)), kMailboxRows)) throw static_cast<HRESULT>(E_UNEXPECTED);
}

// On failure values is left as the caller passed it, because it is replaced only after the whole
// row has arrived.
HRESULT CZyMalMailboxAttributeHandler::Get(CZyMalDb& db, const VARIANT& mailboxId, LONG count, const WCHAR* const* names,
                                           VARIANT& values) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::Get");
  if (!ValidateGet(count, names)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxAttributeHandler::Get passed invalid parameters(%d,%x)",
                static_cast<int>(count), static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)));
    return E_INVALIDARG;
  }
  std::u16string sql;
  // ValidateGet has to come first, as the names become part of the statement; the mailbox id is
  // bound to the question mark.
  if (FAILED(CZyMalQueries::MakeAttributeQuery(count, names, u"vw_Mailbox", u"MailboxObjectId = (?)", sql))) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"MakeAttributeQuery failed.");
    return E_INVALIDARG;
  }
  CQeVariant row;
  // Exactly one row must match: none gives E_ZYMAL_NOT_FOUND and a second one gives E_ZYMAL_AMBIG.
  // Cells come back in the order of names.
  HRESULT hr = db.DoAdHocManyOne(sql.c_str(), zy::mal::Params({&mailboxId}), count, names, &row);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"DoAdHocManyOne(%s) failed.", sql.c_str());
    return hr;
  }
  // These two are declared VT_BOOL in the table but may arrive as shorts. NotificationType is left
  // out on purpose of its type, VT_I2.
  CZyMalDb::ConvertShortColumnsToBool(count, names, row, {u"Mounted", u"Notify"});
  zy::mal::Replace(values, row);
  return S_OK;
}

HRESULT CZyMalMailboxAttributeHandler::Set(CZyMalDb& db, const VARIANT& mailboxId, LONG count, const WCHAR* const* names,
                                           VARIANT& values) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::Set");
  if (!ValidateSet(count, names, values)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxAttributeHandler::Set passed invalid parameters(%d,%x,%x)",
                static_cast<int>(count), static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(&values)));
    return E_INVALIDARG;
  }
  QuotaAccess quota;
  quota.handler = u"CZyMalMailboxAttributeHandler";
  quota.storeNames = false;
  quota.read = [&](LONG (&quotas)[3]) {
    // This order must match the slots in QuotaSlot, because cell k is stored straight into
    // quotas[k]. The names pass through ValidateGet again and so must remain in kMailboxRows.
    const WCHAR* quotaNames[] = {u"Warning", u"Send", u"Receive"};
    CQeVariant current;
    const HRESULT hr = Get(db, mailboxId, 3, quotaNames, current);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Get() to obtain mailbox quotas failed.");
      return hr;
    }
    for (int k = 0; k < 3; ++k) {
      if (!ToLong(zy::mal::At(current, k), quotas[k])) {
        ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"GetQuotaValue(%s) failed.", quotaNames[k]);
        // A cell that cannot become a number counts as -1 and is written back as such: with no
        // usable warning, 200 and 300, setting Send to 250 writes -1, 250, 300.
        quotas[k] = -1;
      }
    }
    return S_OK;
  };
  quota.writeProcedure = u"zyp_MailboxSetQuota";
  quota.write = [&](const LONG (&quotas)[3]) {
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    // The id is passed as a byte array with the fixed size of a GUID, 16 bytes.
    p.In(u"@MailboxObjectId", VT_ARRAY | VT_UI1, mailboxId, 16);
    p.Long(u"@warning", quotas[0]);
    p.Long(u"@send", quotas[1]);
    p.Long(u"@receive", quotas[2]);
    return db.DoStoredProc(u"zyp_MailboxSetQuota", p.count(), p.data());
  };
  // The callback receives what SetEach does not treat as a quota and makes one zyp_MailboxModify
  // call for each accepted attribute.
  return SetEach(*this, count, names, values, quota,
                 [&](const WCHAR* name, VARTYPE type, const VARIANT& value, const std::u16string& text, SetOutcome& outcome) {
    // A row of a new type added to kMailboxRows is refused here until this callback learns to send
    // it.
    if (type != VT_I2 && type != VT_BOOL) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxAttributeHandler::Set(%s) not supported.", name);
      outcome.refused = true;
      return;
    }
    SHORT number = 0;
    if (type == VT_I2) {
      if (value.vt != VT_I2) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxAttributeHandler::SetShortValue(%s,%s) failed.", name, text.c_str());
        outcome.refused = true;
        return;
      }
      number = value.iVal;
    } else {
      if (value.vt != VT_BOOL)
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxAttributeHandler::SetBoolValue(%s,%s) failed.", name, text.c_str());
      LONG n = 0;
      // VARIANT_TRUE converts to the long -1, so the test is for nonzero, and the procedure
      // receives 1 or 0 as a short.
      number = ToLong(value, n) && n != 0 ? 1 : 0;
    }
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    p.In(u"@MailboxObjectId", VT_ARRAY | VT_UI1, mailboxId, 16);
    // GetInfo turns the attribute into its parameter, for example Notify into @notify, so this
    // call changes that one setting.
    p.Short(GetInfo(name), number);
    const HRESULT hr = db.DoStoredProc(u"zyp_MailboxModify", p.count(), p.data());
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"zyp_MailboxModify(%s) failed.", name);
      outcome.Failed(hr);
    }
  });
}

CZyMalMailDatabaseAttributeHandler::CZyMalMailDatabaseAttributeHandler() {
  if (!Initialize(static_cast<LONG>(std::size(kStoreRows)), kStoreRows)) throw static_cast<HRESULT>(E_UNEXPECTED);
}

// Opens its own directory connection instead of using the caller's database. The caller's variant
// must be initialised, since it is reset before anything else.
HRESULT GetStoreValue(const WCHAR* store, const WCHAR* column, VARIANT& value) {
  zy::mal::Reset(value);
  // The column name is pasted into the statement, so it is limited to these two; the store name is
  // bound as a parameter.
  const bool known = column != nullptr && (zy::EqualNoCase(column, u"Mounted") || zy::EqualNoCase(column, u"ObjectId"));
  if (store == nullptr || !known) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"GetStoreValue(%s,%s) passed invalid parameters", store != nullptr ? store : u"<NULL>",
                column != nullptr ? column : u"<NULL>");
    CQeVariant error = ErrorValue(E_INVALIDARG);
    // Detach hands the content over to value, which the reset above has already emptied, so
    // nothing is left behind or freed twice.
    value = error.Detach();
    return E_INVALIDARG;
  }
  const std::u16string sql = u"SELECT " + std::u16string(column) + u" from vw_MailboxStoreMap where MailDatabase = (?)";
  CQeVariant name(store);
  CQeVariant result;
  HRESULT hr;
  try {
    // This constructor throws a HRESULT when the configuration cannot be read; the catch turns
    // that into an ordinary result.
    CZyMalDb directory(kFlagMailbox);
    hr = directory.DoAdHocOne(sql.c_str(), zy::mal::Params({&name}), column, &result);
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  if (SUCCEEDED(hr) && zy::EqualNoCase(column, u"ObjectId")) {
    CQeVariant bytes;
    // The id arrives as GUID text and has to become bytes for zyp_MailboxStoreMapModify. A result
    // that is not a string, such as a null column, gives E_UNEXPECTED.
    hr = zy::mal::IsString(result) ? CZyMalDb::StrGuidToVarGuid(result.bstrVal, kFlagMailbox, &bytes) : E_UNEXPECTED;
    if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"StrGuidToVarGuid(%s) failed", zy::mal::VariantText(result).c_str());
    result = bytes;
  }
  // Connection, query and conversion failures all meet here, so the value and the returned code
  // agree.
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"SELECT %s from vw_MailboxStoreMap where MailDatabase = (%s) failed", column, store);
    result = ErrorValue(hr);
  }
  value = result.Detach();
  return hr;
}

namespace {

// The store's default quotas, read once per call.
HRESULT ReadDefaults(CZyMalDb& db, LONG (&quotas)[3]) {
  CZyMalSpParams p;
  p.Text(u"@auditname", zy::mal::AuditName().c_str());
  p.Out(u"@warning", VT_I4, 4);
  p.Out(u"@send", VT_I4, 4);
  p.Out(u"@receive", VT_I4, 4);
  const HRESULT hr = db.DoStoredProc(u"zyp_QuotaGetDefault", p.count(), p.data());
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"zyp_QuotaGetDefault() failed.");
    return hr;
  }
  // The input @auditname is record 0, so the outputs begin at 1: k = 0 reads @warning and k = 2
  // reads @receive. Adding a parameter ahead of them would shift this. An output that does not
  // convert becomes -1.
  for (int k = 0; k < 3; ++k)
    if (!ToLong(p.value(k + 1), quotas[k])) quotas[k] = -1;
  return S_OK;
}

}  // namespace

// Once the names are valid this returns S_OK even if single attributes failed, so callers must
// look at the type of each value. The array follows the order of names.
HRESULT CZyMalMailDatabaseAttributeHandler::Get(CZyMalDb& db, const WCHAR* store, LONG count, const WCHAR* const* names,
                                                VARIANT& values) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::Get");
  if (!ValidateGet(count, names)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailDatabaseAttributeHandler::Get passed invalid parameters(%d,%x)",
                static_cast<int>(count), static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)));
    return E_INVALIDARG;
  }
  std::vector<CQeVariant> out(static_cast<size_t>(count));
  LONG quotas[3] = {};
  // ReadDefaults returns S_OK or a failure, so S_FALSE can stand for "not read". A failure is
  // remembered as well: asking for three limits makes one procedure call, and all three then carry
  // the same error.
  HRESULT quotaResult = S_FALSE;  // not read yet
  for (LONG i = 0; i < count; ++i) {
    const WCHAR* name = names[i];
    CQeVariant& value = out[static_cast<size_t>(i)];
    const VARTYPE type = GetType(name);
    // Mounted and OverDiskThreshold are tested by name before type, because as VT_BOOL rows they
    // would otherwise be looked up as stored parameters.
    if (zy::WcsCmp(name, u"Mounted") == 0) {
      // The returned code can be dropped, since on failure the value already holds it as VT_ERROR.
      GetStoreValue(store, u"Mounted", value);
    } else if (zy::WcsCmp(name, u"OverDiskThreshold") == 0) {
      bool above = false;
      if (SUCCEEDED(IsStoreAboveDiskThreshold(kFlagMailbox, store, &above))) value = CQeVariant(above);
    } else if (type == VT_I4) {
      if (quotaResult == S_FALSE) quotaResult = ReadDefaults(db, quotas);
      const int slot = QuotaSlot(name, true);
      if (FAILED(quotaResult)) {
        value = ErrorValue(quotaResult);
      } else if (slot < 0) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Attribute(%s) is not valid", name);
        value = ErrorValue(E_INVALIDARG);
      } else {
        value = zy::mal::LongValue(quotas[slot]);
      }
    } else if (type == VT_BSTR || type == VT_BOOL) {
      CZyMalSpParams p;
      p.Text(u"@auditname", zy::mal::AuditName().c_str());
      p.Text(u"@name", name);
      // An output starts without a value from which a size could be worked out, so one is stated
      // for both types.
      p.Out(u"@value", type, type == VT_BSTR ? 260 : 2);
      const WCHAR* procedure = type == VT_BSTR ? u"zyp_ParameterGetStr" : u"zyp_ParameterGetBool";
      const HRESULT hr = db.DoStoredProc(procedure, p.count(), p.data());
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagMailbox, hr, type == VT_BSTR ? u"zyp_ParameterGetStr(%s) failed." : u"zyp_ParameterGetBool(%s) failed.", name);
        value = ErrorValue(hr);
      } else if (type == VT_BOOL) {
        LONG n = 0;
        // Record 2 is @value, after @auditname and @name. The value is rebuilt as a bool whatever
        // numeric form came back, and one that does not convert reads as false.
        value = CQeVariant(ToLong(p.value(2), n) && n != 0);
      } else {
        value = p.value(2);
      }
    } else {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailDatabaseAttributeHandler::Get(%s) not supported.", name);
      value = ErrorValue(E_INVALIDARG);
    }
  }
  CQeVariant all;
  zy::mal::MakeArray(out, all);
  // The caller's values change only now, when the complete array is ready.
  zy::mal::Replace(values, all);
  return S_OK;
}

// The limits changed here are the defaults held in db and are not tied to the store argument,
// which is used for Mounted alone.
HRESULT CZyMalMailDatabaseAttributeHandler::Set(const WCHAR* store, CZyMalDb& db, LONG count, const WCHAR* const* names,
                                                VARIANT& values) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttributeHandler::Set");
  if (!ValidateSet(count, names, values)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailDatabaseAttributeHandler::Set passed invalid parameters(%d,%x,%x)",
                static_cast<int>(count), static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(&values)));
    return E_INVALIDARG;
  }
  QuotaAccess quota;
  quota.handler = u"CZyMalMailDatabaseAttributeHandler";
  quota.storeNames = true;
  quota.read = [&](LONG (&quotas)[3]) { return ReadDefaults(db, quotas); };
  quota.writeProcedure = u"zyp_QuotaSetDefault";
  quota.write = [&](const LONG (&quotas)[3]) {
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    p.Long(u"@warning", quotas[0]);
    p.Long(u"@send", quotas[1]);
    p.Long(u"@receive", quotas[2]);
    return db.DoStoredProc(u"zyp_QuotaSetDefault", p.count(), p.data());
  };
  return SetEach(*this, count, names, values, quota,
                 [&](const WCHAR* name, VARTYPE type, const VARIANT& value, const std::u16string& text, SetOutcome& outcome) {
    // Mounted is handled ahead of the type checks because it lives in the directory's store map,
    // not among the stored parameters.
    if (zy::WcsCmp(name, u"Mounted") == 0) {
      CQeVariant id;
      // The modifying procedure identifies the store by id, so the name is resolved first. An
      // unknown store is therefore reported as a failure even when the value also has the wrong
      // type.
      HRESULT hr = GetStoreValue(store, u"ObjectId", id);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"GetStoreValue(%s,ObjectId) failed", store);
        outcome.Failed(hr);
        return;
      }
      if (value.vt != VT_BOOL) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailDatabaseAttributeHandler::SetBoolValue(%s,%s) failed.", name, text.c_str());
        outcome.refused = true;
        return;
      }
      CZyMalSpParams p;
      p.Text(u"@auditalias", zy::mal::AuditName().c_str());
      p.Text(u"@auditcomponent", u"ZYMAL");
      p.In(u"@ObjectId", VT_ARRAY | VT_UI1, id, 16);
      p.In(u"@mounted", VT_BOOL, value, 2);
      try {
        // An exception from this constructor must not leave the callback: it would end the loop in
        // SetEach and skip the remaining attributes and the pending quota write.
        CZyMalDb directory(kFlagMailbox);
        hr = directory.DoStoredProc(u"zyp_MailboxStoreMapModify", p.count(), p.data());
      } catch (HRESULT thrown) {
        hr = thrown;
      }
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"zyp_MailboxStoreMapModify(%s,%s) failed", store, text.c_str());
        outcome.Failed(hr);
      }
      return;
    }
    if (type != VT_BSTR && type != VT_BOOL) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailDatabaseAttributeHandler::Set(%s) not supported.", name);
      outcome.refused = true;
      return;
    }
    // The value must already have the table's type; the text "1" is not accepted for a VT_BOOL
    // attribute.
    if (value.vt != type) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG,
                  type == VT_BSTR ? u"CZyMalMailDatabaseAttributeHandler::SetStringValue(%s,%s) failed."
                                  : u"CZyMalMailDatabaseAttributeHandler::SetBoolValue(%s,%s) failed.",
                  name, text.c_str());
      outcome.refused = true;
      return;
    }
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    p.Text(u"@name", name);
    // Size 0 lets CZyMalSpParams::In work it out from the string, so "abc" is sent with size 4.
    p.In(u"@value", type, value, type == VT_BOOL ? 2 : 0);
    const WCHAR* procedure = type == VT_BSTR ? u"zyp_ParameterSetStr" : u"zyp_ParameterSetBool";
    const HRESULT hr = db.DoStoredProc(procedure, p.count(), p.data());
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, type == VT_BSTR ? u"zyp_ParameterSetStr(%s) failed." : u"zyp_ParameterSetBool(%s) failed.", name);
      outcome.Failed(hr);
    }
  });
}

CZyMalMailboxAttributeHandler& zy::mal::MailboxAttributes() {
  // Built on the first call, with the language guarding against two threads doing it at once. It
  // is never deleted, so it stays usable during process exit. If the constructor throws, the next
  // call tries again.
  static CZyMalMailboxAttributeHandler* const handler = new CZyMalMailboxAttributeHandler;
  return *handler;
}

CZyMalMailDatabaseAttributeHandler& zy::mal::MailDatabaseAttributes() {
  // Same lifetime as the mailbox handler: created on first use and kept until the process ends.
  static CZyMalMailDatabaseAttributeHandler* const handler = new CZyMalMailDatabaseAttributeHandler;
  return *handler;
}
