// The mailbox helper's listing: GetMessageInfo (chosen columns of the messages of one query kind, in
// pages) and GetMessageCountInfo (one count per kind), both over the INBOX's rows of vw_Message.
#include <vector>

#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagArgs;
using zy::mal::kFlagExports;
using zy::mal::kFlagMailbox;

// A null name is simply no match, so both calls can hand their argument straight in; "inbox"
// passes as well as "INBOX".
bool IsInbox(const WCHAR* folder) { return folder != nullptr && zy::EqualNoCase(folder, u"INBOX"); }

// The parameters of a listing or count, in the order of their markers: the kind's message types,
// its criteria values, the folder id and the deleted flag (and, for a page, the start uid).
CQeVariant Bind(LONG kind, const CQeVariant& criteria, const VARIANT& folderId, const LONG* startUid) {
  // The values carry no names, so their order has to follow the (?) markers in the SQL made for
  // the same kind. Take a kind with one message type, base SENDER, three criteria values, the
  // deleted flag set and a start uid of 41: the array is the type, the first criteria value, the
  // folder id, 1 and 41.
  std::vector<CQeVariant> all;
  // Room for two types; TypeParameters returns how many of them are to be bound.
  LONG types[2] = {};
  const int n = CZyMalQueries::TypeParameters(kind, types);
  for (int i = 0; i < n; ++i) all.push_back(zy::mal::LongValue(types[i]));
  // The deleted flag is taken off before the kind is compared, so a kind follows the same criteria
  // rule with and without it.
  const LONG base = static_cast<LONG>(static_cast<uint32_t>(kind) & ~ZYMAL_QUERY_FLAGS_DELETED);
  if (zy::mal::IsVariantArray(criteria)) {
    // Two kinds bind at most one value however long the array is, two bind all of it, and the rest
    // bind none even if criteria came along. A value without a marker would shift the folder id
    // and what follows it.
    const LONG count = base == ZYMAL_QUERY_CALLER_ANI || base == ZYMAL_QUERY_SENDER ? std::min<LONG>(1, zy::mal::Count(criteria))
                       : base == ZYMAL_QUERY_SEARCH || base == ZYMAL_QUERY_SENDER_CALLER_ANI ? zy::mal::Count(criteria)
                                                                                            : 0;
    for (LONG i = 0; i < count; ++i) all.emplace_back(zy::mal::At(criteria, i));
  }
  all.emplace_back(folderId);
  // The flag travels as a bound 1 or 0. That is why the query builders get the kind without it,
  // while this function needs the full kind.
  all.push_back(zy::mal::ShortValue((static_cast<uint32_t>(kind) & ZYMAL_QUERY_FLAGS_DELETED) != 0 ? 1 : 0));
  if (startUid != nullptr) all.push_back(zy::mal::LongValue(*startUid));
  CQeVariant params;
  zy::mal::MakeArray(all, params);
  return params;
}

constexpr std::initializer_list<const char16_t*> kListFlags = {u"Recent", u"Seen", u"Deleted", u"Answered", u"Secure"};

}  // namespace

// The login is checked before the arguments, so a caller who is not logged in gets that error even
// with bad arguments. The caller's rows are replaced only at the very end; an earlier return
// leaves them as they were.
HRESULT CZyMalMailboxHelper::GetMessageInfo(const WCHAR* folder, LONG kind, VARIANT& criteria, LONG sort,
                                            const VARIANT& startId, LONG maxRows, LONG columnCount,
                                            const WCHAR* const* columns, VARIANT& rows) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalMailboxHelper::GetMessageInfo()");
    HRESULT hr = checkLogin(u"GetMessageInfo called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || maxRows <= 0 || columnCount == 0 || columns == nullptr) {
      zy::mal::DumpAttributes(kFlagArgs, columnCount > 0 && columns != nullptr ? columnCount : 0, columns, nullptr,
                            u"CZyMalMailboxHelper::GetMessageInfo() passed invalid parameters");
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, true))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    LONG startUid = 0;
    // Only a byte array names a message to continue from; with any other type of startId the start
    // uid stays 0.
    if (zy::mal::IsByteArray(startId)) {
      if (zy::mal::ByteCount(startId) != 16) return E_INVALIDARG;
      CQeVariant uid;
      // The folder is part of the condition, so the id of a message in another folder finds no uid
      // and ends as E_INVALIDARG, like the id of a message that is gone.
      hr = Db().DoAdHocOne(u"SELECT Uid FROM vw_Message WHERE MessageObjectId = (?) AND FolderObjectId = (?)",
                           zy::mal::Params({&startId, &folderId}), u"Uid", &uid);
      if (FAILED(hr) || FAILED(VariantChangeType(&uid, &uid, 0, VT_I4))) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG,
                    u"DoAdHoc(SELECT Uid FROM vw_Message WHERE MessageObjectId = %s AND FolderObjectId = %s failed.",
                    zy::mal::VariantText(startId).c_str(), folderId.bstrVal);
        return E_INVALIDARG;
      }
      // One past the named message: uid 40 gives a start of 41.
      startUid = uid.lVal + 1;
    }
    std::u16string sql;
    CQeVariant criteriaParams;
    const LONG base = static_cast<LONG>(static_cast<uint32_t>(kind) & ~ZYMAL_QUERY_FLAGS_DELETED);
    // The values to bind come back in criteriaParams; Bind works from these and not from the
    // caller's criteria.
    hr = zy::mal::ProcessQueries().MakeMsgInfoQuery(base, sql, columnCount, columns, sort, startUid, maxRows, criteria, criteriaParams);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"MakeMsgInfoQuery(%s,%s,%s,%d) failed.", zy::mal::QueryKindName(kind).c_str(), sql.c_str(),
                  zy::mal::SortName(sort).c_str(), static_cast<int>(startUid));
      return hr;
    }
    // The start uid is bound even when it is 0, so the first page has the same parameters as later
    // ones.
    const CQeVariant params = Bind(kind, criteriaParams, folderId, &startUid);
    CQeVariant result;
    if (FAILED(hr = Db().DoAdHocMany(sql.c_str(), &params, columnCount, columns, &result))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"DoAdHocMany(%s) failed.", sql.c_str());
      return hr;
    }
    for (LONG r = 0; r < zy::mal::Count(result); ++r)
      CZyMalDb::ConvertShortColumnsToBool(columnCount, columns, zy::mal::At(result, r), kListFlags);
    zy::mal::DumpMessageInfo(kFlagArgs, u"CZyMalMailboxHelper::GetMessageInfo()", folder, kind, sort, &result);
    zy::mal::Replace(rows, result);
    return S_OK;
  });
}

// Once the arguments and the folder id are accepted the call returns S_OK, even if single counts
// fail: a failure is stored as its HRESULT in that kind's slot. The caller has to read a negative
// slot as an error code, so {3, E_FAIL, 0} means three messages, a failed query and no messages.
HRESULT CZyMalMailboxHelper::GetMessageCountInfo(const WCHAR* folder, LONG count, const LONG* kinds, VARIANT& criteria,
                                                 LONG* counts) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalMailboxHelper::GetMessageCountInfo()");
    HRESULT hr = checkLogin(u"GetMessageCountInfo called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || count <= 0 || kinds == nullptr || counts == nullptr ||
        !zy::mal::ProcessQueries().AreValidQueries(count, kinds, criteria)) {
      zy::mal::DumpQueryCounts(kFlagMailbox, u"CZyMalMailboxHelper::GetMessageCountInfo() passed invalid parameters",
                             count > 0 ? count : 0, kinds, counts);
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, true))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    // Reached only after the arguments and the folder are accepted; an earlier return leaves the
    // caller's array untouched.
    for (LONG i = 0; i < count; ++i) counts[i] = 0;
    // The two new-voice kinds are answered from counters in the folder's row. It is read at the
    // first such kind and kept, so asking for both takes one query.
    CQeVariant folderCounts;
    bool haveFolderCounts = false;
    for (LONG i = 0; i < count; ++i) {
      const LONG kind = kinds[i];
      // The full kind is compared: with the deleted flag set, neither of these matches and the
      // count is made by a query of its own further down.
      if (kind == ZYMAL_QUERY_NEW_NORMAL_VOICE || kind == ZYMAL_QUERY_NEW_URGENT_VOICE) {
        if (!haveFolderCounts) {
          const WCHAR* names[] = {u"UnseenNDRCnt", u"UnseenUrgVoiceCnt", u"UnseenVoiceCnt"};
          hr = Db().DoAdHocManyOne(u"Select UnseenNDRCnt, UnseenUrgVoiceCnt, UnseenVoiceCnt FROM vw_Folder where FolderObjectId= (?)",
                                   zy::mal::Params({&folderId}), 3, names, &folderCounts);
          // A count that could not be read is no count of 0: its failure takes its place, as for
          // every other kind (the next such kind tries again).
          if (FAILED(hr)) {
            counts[i] = hr;
            zy::mal::DumpQueryCounts(kFlagMailbox, u"CZyMalMailboxHelper::GetMessageCountInfo() Get Mailbox Counts failed", count,
                                   kinds, counts);
            continue;
          }
          haveFolderCounts = true;
        }
        // The index follows the names array above, where 2 is UnseenVoiceCnt and 1 is
        // UnseenUrgVoiceCnt.
        CQeVariant value(zy::mal::At(folderCounts, kind == ZYMAL_QUERY_NEW_NORMAL_VOICE ? 2 : 1));
        const HRESULT number = VariantChangeType(&value, &value, 0, VT_I4);
        counts[i] = SUCCEEDED(number) ? value.lVal : number;  // a counter that holds no number, likewise
        continue;
      }
      CQeVariant own;
      // Element i of criteria belongs to kinds[i]. If the array is shorter, or there is none, the
      // remaining kinds go on with an empty value.
      if (zy::mal::IsVariantArray(criteria) && i < zy::mal::Count(criteria)) own = zy::mal::At(criteria, i);
      std::u16string sql;
      CQeVariant criteriaParams;
      const LONG base = static_cast<LONG>(static_cast<uint32_t>(kind) & ~ZYMAL_QUERY_FLAGS_DELETED);
      if (FAILED(hr = zy::mal::ProcessQueries().MakeCountInfoQuery(base, sql, own, criteriaParams))) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"MakeCountInfoQuery(%s) failed.", zy::mal::QueryKindName(kind).c_str());
        counts[i] = hr;
        continue;
      }
      // A count has no start uid, so the deleted flag is the last value bound.
      const CQeVariant params = Bind(kind, criteriaParams, folderId, nullptr);
      LONG value = 0;
      if (FAILED(hr = Db().DoQueryCount(sql.c_str(), zy::mal::Count(params), &params, &value))) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"DoQueryCount(%s) failed.", sql.c_str());
        counts[i] = hr;
        continue;
      }
      counts[i] = value;
    }
    zy::mal::DumpQueryCounts(kFlagArgs, u"CZyMalMailboxHelper::GetMessageCountInfo()", count, kinds, counts);
    return S_OK;
  });
}
