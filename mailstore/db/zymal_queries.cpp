/*
 * Builds the SQL texts for listing and counting messages. A query kind, with its deleted flag
 * masked off, picks a WHERE text from m_rows; PrepareQueryInfo fills that text's operator places
 * from the caller's criteria and hands the values to bind back in params. MakeMsgInfoQuery and
 * MakeCountInfoQuery then put a select list in front of the result. Callers can check a batch of
 * kinds and criteria with AreValidQueries first. The two static builders for attributes and
 * attachments use no table and share just the column name check.
 */
#include "mailstore/db/zymal_queries.h"

#include <vector>

#include "mailstore/zymal_codes.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/format.h"
#include "platform/base/wcase.h"

namespace {

// The position in this array is the query kind: Initialize copies kRows[k] under key k for 0 to
// 12, and TypeParameters lists the same numbers. Moving or inserting a row changes the meaning of
// the kinds after it, and the types bound for them.
constexpr ZyMalQueryRow kRows[] = {
    {u" From vw_Message WHERE FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND Priority=2 AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND Priority=0 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND Priority=2 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND Type >= (?) AND Type <= (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=0 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND Priority=2 AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND Priority=0 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND Priority=2 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND Type >= (?) AND Type <= (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
    {u" From vw_Message WHERE Seen=1 AND Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0},
};
constexpr ZyMalQueryRow kCallerAni = {u" From vw_Message WHERE CallerAni %s AND FolderObjectId = (?) AND Deleted = (?)", 1, 1};
// One criterion but no operator place: the comparison is fixed as "=", so PrepareQueryInfo passes
// the criteria through unread and a trailing "*" has no special meaning for this kind.
constexpr ZyMalQueryRow kSender = {u" From vw_Message WHERE Sender=(?) AND FolderObjectId = (?) AND Deleted = (?)", 1, 0};
constexpr ZyMalQueryRow kVoice = {u" From vw_Message WHERE Type = (?) AND FolderObjectId = (?) AND Deleted = (?)", 0, 0};
constexpr ZyMalQueryRow kSearch = {
    u" From vw_Message WHERE Priority %s AND Sensitivity %s AND Type %s AND SEEN %s AND SENDER %s AND FolderObjectId = (?) AND "
    u"Deleted = (?)",
    5, 5};
constexpr ZyMalQueryRow kSenderAni = {
    u" From vw_Message WHERE Sender %s AND CallerAni %s AND FolderObjectId = (?) AND Deleted = (?)", 2, 2};

// Deleted is a bound parameter in the table's texts, so a kind with and without the deleted flag
// shares one row and must be looked up without it.
LONG Base(LONG kind) { return static_cast<LONG>(static_cast<uint32_t>(kind) & ~ZYMAL_QUERY_FLAGS_DELETED); }

}  // namespace

CZyMalQueries::CZyMalQueries() {
  const HRESULT hr = Initialize();
  if (FAILED(hr)) throw hr;
}

HRESULT CZyMalQueries::Initialize() {
  // The lock covers filling only; lookups read m_rows without it. That holds because the
  // constructor fills the map before the object can be shared, and later calls return at the check
  // below.
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_rows.empty()) return S_OK;
  for (LONG k = 0; k <= 12; ++k) m_rows[k] = kRows[k];
  m_rows[ZYMAL_QUERY_CALLER_ANI] = kCallerAni;
  m_rows[ZYMAL_QUERY_SENDER] = kSender;
  m_rows[ZYMAL_QUERY_VOICE] = kVoice;
  m_rows[ZYMAL_QUERY_SEARCH] = kSearch;
  m_rows[ZYMAL_QUERY_SENDER_CALLER_ANI] = kSenderAni;
  return S_OK;
}

bool CZyMalQueries::IsValidColumn(const WCHAR* name) {
  if (name == nullptr || *name == 0) return false;
  for (const WCHAR* p = name; *p != 0; ++p) {
    // Column names cannot be bound as parameters and are written into the SQL, so blanks, quotes,
    // commas, brackets and underscores are refused here.
    const bool ok = (*p >= u'a' && *p <= u'z') || (*p >= u'A' && *p <= u'Z') || (*p >= u'0' && *p <= u'9');
    if (!ok) return false;
  }
  return true;
}

// values must have room for two entries. Kinds 5 and 11 fill both, the lower and upper end of
// their "Type >= (?) AND Type <= (?)" range; the other listed kinds fill one.
int CZyMalQueries::TypeParameters(LONG kind, LONG* values) {
  switch (Base(kind)) {
    case 3: case 4: case 6: case 9: case 10: case 12: case 16:
      values[0] = ZYMAL_MSGTYPE_VM;
      return 1;
    case 5: case 11:
      values[0] = ZYMAL_MSGTYPE_NDR;
      values[1] = ZYMAL_MSGTYPE_RR;
      return 2;
    default:
      return 0;
  }
}

HRESULT CZyMalQueries::PrepareQueryInfo(LONG kind, std::u16string& where, const VARIANT& criteria, CQeVariant& params) {
  where.clear();
  params = CQeVariant();
  const auto it = m_rows.find(Base(kind));
  if (it == m_rows.end()) return E_INVALIDARG;
  const ZyMalQueryRow& row = it->second;
  if (row.operators == 0) {
    where = row.where;
    params = criteria;
    return S_OK;
  }
  if (!zy::mal::IsVariantArray(criteria)) return E_INVALIDARG;
  std::vector<std::u16string> ops;
  std::vector<CQeVariant> bound;
  const LONG n = zy::mal::Count(criteria);
  for (LONG i = 0; i < n; ++i) {
    const VARIANT& v = zy::mal::At(criteria, i);
    // A lone "*" matches whatever is set and binds nothing, so bound can end up shorter than ops.
    // A text such as "ab*" becomes LIKE with "ab%" bound; other values are compared with "=".
    if (v.vt == VT_BSTR && v.bstrVal != nullptr && std::u16string_view(v.bstrVal) == u"*") {
      ops.emplace_back(u"IS NOT NULL");
    } else if (v.vt == VT_BSTR && v.bstrVal != nullptr && *v.bstrVal != 0 && std::u16string_view(v.bstrVal).back() == u'*') {
      std::u16string pattern(v.bstrVal);
      pattern.back() = u'%';
      ops.emplace_back(u"LIKE (?)");
      bound.emplace_back(pattern.c_str());
    } else if (v.vt == VT_BOOL) {
      ops.emplace_back(u"= (?)");
      bound.push_back(zy::mal::ShortValue(v.boolVal != 0 ? 1 : 0));
    } else {
      ops.emplace_back(u"= (?)");
      bound.emplace_back(v);
    }
  }
  if (static_cast<int>(ops.size()) < row.operators) return E_UNEXPECTED;
  std::u16string text = row.where;
  // The search starts from the front each time, which works because no operator text contains
  // "%s": the first one found is the next unfilled place, so criterion k lands in place k.
  for (int k = 0; k < row.operators; ++k) {
    const auto at = text.find(u"%s");
    text.replace(at, 2, ops[static_cast<size_t>(k)]);
  }
  where = text;
  zy::mal::MakeArray(bound, params);
  return S_OK;
}

HRESULT CZyMalQueries::MakeMsgInfoQuery(LONG kind, std::u16string& sql, LONG columnCount, const WCHAR* const* columns,
                                        LONG sort, LONG startUid, LONG maxRows, const VARIANT& criteria,
                                        CQeVariant& params) {
  (void)startUid;
  sql = zy::FormatW(u"SELECT TOP %d ", static_cast<int>(maxRows));
  if (columnCount <= 0 || columns == nullptr) return E_INVALIDARG;
  for (LONG i = 0; i < columnCount; ++i) {
    if (!IsValidColumn(columns[i])) return E_INVALIDARG;
    if (i > 0) sql += u",";
    sql += columns[i];
  }
  std::u16string where;
  HRESULT hr = PrepareQueryInfo(kind, where, criteria, params);
  if (FAILED(hr)) return hr;
  sql += where;
  // The Uid place comes last in the text, after those for types, criteria, folder and deleted.
  // params carries the criteria alone, so the start uid has to be bound separately.
  sql += u" AND Uid >= (?)";
  if (sort == ZYMAL_SORT_ARRIVAL_ASC)
    sql += u" ORDER BY ArrivalTime ASC";
  else if (sort == ZYMAL_SORT_ARRIVAL_DESC)
    sql += u" ORDER BY ArrivalTime DESC";
  else
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CZyMalQueries::MakeCountInfoQuery(LONG kind, std::u16string& sql, const VARIANT& criteria, CQeVariant& params) {
  std::u16string where;
  HRESULT hr = PrepareQueryInfo(kind, where, criteria, params);
  if (FAILED(hr)) return hr;
  sql = u"SELECT COUNT(1) AS cnt" + where;
  return S_OK;
}

bool CZyMalQueries::AreValidQueries(LONG count, const LONG* kinds, const VARIANT& criteria) {
  if (count <= 0 || kinds == nullptr) return false;
  for (LONG i = 0; i < count; ++i) {
    const LONG k = Base(kinds[i]);
    if ((k >= 0 && k <= 13) || k == 16) continue;
    const auto it = m_rows.find(k);
    if (it == m_rows.end()) return false;
    // Criteria are matched by position in the batch: with a plain kind at 0 and a criteria kind at
    // 1, criteria[1] must be an array of exactly the row's count, and criteria[0] is not looked
    // at.
    if (!zy::mal::IsVariantArray(criteria) || i >= zy::mal::Count(criteria)) return false;
    const VARIANT& own = zy::mal::At(criteria, i);
    if (!zy::mal::IsVariantArray(own) || zy::mal::Count(own) != it->second.criteria) return false;
  }
  return true;
}

HRESULT CZyMalQueries::MakeAttributeQuery(LONG count, const WCHAR* const* names, const WCHAR* view,
                                          const WCHAR* condition, std::u16string& sql) {
  sql = u"SELECT ";
  if (count <= 0 || names == nullptr) return E_INVALIDARG;
  for (LONG i = 0; i < count; ++i) {
    if (!IsValidColumn(names[i])) return E_INVALIDARG;
    if (i > 0) sql += u", ";
    sql += names[i];
  }
  sql += zy::FormatW(u"%s FROM %s WHERE %s", u"", view, condition);
  return S_OK;
}

HRESULT CZyMalQueries::MakeAttachInfoQuery(LONG count, const WCHAR* const* names, std::u16string& sql,
                                           std::vector<const WCHAR*>& columns) {
  sql = u"SELECT ";
  columns.clear();
  if (count <= 0 || names == nullptr) return E_INVALIDARG;
  for (LONG i = 0; i < count; ++i) {
    if (names[i] == nullptr || !IsValidColumn(names[i])) return E_INVALIDARG;
    // The result is either a literal or the caller's own pointer, and columns stores it without a
    // copy. The strings in names must therefore outlive columns.
    const WCHAR* column = zy::EqualNoCase(names[i], u"AttType")           ? u"Type"
                          : zy::EqualNoCase(names[i], u"MessageObjectId") ? u"Position"
                          : zy::EqualNoCase(names[i], u"URI")             ? u"FileName"
                                                                          : names[i];
    columns.push_back(column);
    sql += std::u16string(column) + u",";
  }
  // Type is added whatever was asked for, so columns has count + 1 entries. Asking for AttType and
  // URI gives "SELECT Type,FileName,Type".
  columns.push_back(u"Type");
  sql += u"Type";
  return S_OK;
}

CZyMalQueries& zy::mal::ProcessQueries() {
  // The language runs this initialization once even when threads race for it; if the constructor
  // throws, the next call tries again.
  static CZyMalQueries* const queries = new CZyMalQueries;  // lives to the end of the process
  return *queries;
}
