// The members of CZyVrelDataAccess that do more than run one fixed statement into records: the
// DTMF-name search with its row limit, the entry to authentication, the calls of procedures that
// answer through outputs, and the single-value reads (counts, a handler's type, a server name).
// Every call opens its own connection; an output is written only when its procedure ran and gave it.
#include <functional>

#include "diagnostics/result_codes_named.h"
#include "directory/vrel_common.h"
#include "directory/vrel_dataaccess_impl.h"
#include "directory/vrel_records.h"

using namespace zy::vrel;

namespace {

constexpr const char16_t* kSource = u".\\ZyVrelDataAccess";

// One typed output parameter of a procedure. `target` is an untyped pointer, so `type` must fit
// the variable behind it: VT_I2 for an int16_t, VT_DATE for a DATE. A default Output, with its
// null name, stands for an output that is not wanted.
struct Output {
  const char16_t* name = nullptr;
  void* target = nullptr;
  int type = 0;
};

// Binds through `bind` and runs the procedure with up to two typed outputs (and an id output).
HRESULT RunProcedure(const char16_t* procedure, const std::function<void(CZyDbHelper&)>& bind, bool audit,
                     const char16_t* idName, CZyVrelID* idOut, Output second, Output third = {}) {
  // The try spans the connection, the binding and the run, so an exception from any of them
  // becomes a logged line and a failure code for the caller.
  try {
    CZyDbHelper db;
    bind(db);
    return CZyVrelCommon::ExecuteStoredProc(procedure, db, idName, idOut, second.name, second.target, second.type,
                                            third.name, third.target, third.type, audit);
  } catch (...) {
    WriteError(kFlagProcError, E_VREL_CAUGHT_EXCEPTION, kSource, __LINE__,
               u"CZyVrelDataAccess: Caught exception while binding the parameters of %s.", procedure);
    return E_VREL_SP_EXEC_FAILURE;
  }
}

// Runs a select of one key (bound `keys` times) and hands the open rows to `read`.
HRESULT RunSingle(const std::u16string& statement, const Key& key, int keys,
                  const std::function<HRESULT(int32_t count, ZyRecordsetPtr& rs)>& read) {
  try {
    CZyDbHelper db;
    ZyRecordsetPtr rs;
    int32_t count = 0;
    Key none;
    // A statement that uses its key twice gets the same value in the first two places; the places
    // left over take the value of a default Key.
    HRESULT hr = CZyVrelCommon::DbQuery(statement, db, rs, count, key.value, keys > 1 ? key.value : none.value, none.value);
    // The code from `read` replaces that of the query, so a column that cannot be read reaches the
    // caller as a failure. `read` has to cope with zero rows and a null record set, because only
    // the query's success is checked here.
    if (SUCCEEDED(hr)) hr = read(count, rs);
    // Closes the rows whether `read` succeeded or failed. This has to come after `read`, which
    // works on the open record set.
    if (rs && rs->State() == zy::ado::adStateOpen) rs->Close();
    return hr;
  } catch (...) {
    WriteError(kFlagQueryError, E_VREL_CAUGHT_EXCEPTION, kSource, __LINE__,
               u"CZyVrelDataAccess: Error in executing query %s.", statement.c_str());
    return E_VREL_DB_QUERY_FAILURE;
  }
}

// `slot` is a zero-based index that must lie within the table chosen by the letter; the size that
// StatementTable reports is not consulted.
const std::u16string& Statement(char table, size_t slot) {
  size_t count = 0;
  return StatementTable(table, &count)[slot];
}

// The answer is the number of rows the select reports, not a value taken from a column. A negative
// number becomes 0 before the cast, since -1 would turn into 4294967295. When the query fails the
// lambda never runs and `count` keeps the caller's value.
HRESULT CountRows(size_t slot, const CZyVrelID& userId, int keys, uint32_t& count) {
  return RunSingle(Statement('M', slot), IdKey(userId), keys, [&](int32_t rows, ZyRecordsetPtr&) {
    count = static_cast<uint32_t>(rows < 0 ? 0 : rows);
    return S_OK;
  });
}

}  // namespace

HRESULT CZyVrelDataAccess::FindSubscriberByDtmfNamePrefix(const CZyVrelSubscriber::SUB_DTMF_NAME_MODE& mode,
                                                          const std::u16string& prefix,
                                                          std::vector<CZyVrelSubscriber>& records, int32_t maxRecords) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindSubscriberByDtmfNamePrefix");
  const int32_t m = static_cast<int32_t>(mode);
  if (m < 0 || m > 7)
    return RefuseType(u"CZyVrelDataAccess::FindSubscriberByDtmfNamePrefix: Invalid Subscriber DTMF Mode: %d", __LINE__, m);
  // Compared as unsigned: every negative limit keeps all rows.
  const int32_t limit = maxRecords < 0 ? -1 : maxRecords;
  Key key = TextKey(prefix, true), none;
  // FindMatchingData is called on an object, so this one exists just for the call; the results go
  // to `records`.
  CZyVrelSubscriber probe;
  // The eight modes map to consecutive slots of table S: mode 0 takes slot 8 and mode 7 takes slot
  // 15. The range check above keeps the index inside that block, so a new mode needs both its
  // statement in sequence and a wider check.
  return probe.FindMatchingData(Statement('S', 8 + static_cast<size_t>(m)), records, key.value, none.value, none.value,
                                limit);
}

// The subscriber must already hold its alias and object id: Authenticate binds the alias and
// compares the id the procedure returns with the record's own. `result` may be null and is written
// only on success.
HRESULT CZyVrelDataAccess::AuthenticateSubscriber(CZyVrelSubscriber& subscriber, const std::u16string& credentials,
                                                  const OrvaneDirDb::eCredentialType& type,
                                                  const std::u16string& remoteClientAddress, int32_t* result) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::AuthenticateSubscriber");
  return subscriber.Authenticate(credentials, type, remoteClientAddress, result);
}

// The found object's id comes back through the id output and its type through a 16-bit typed
// output, so both come from one run of the procedure.
HRESULT CZyVrelDataAccess::FindObjectBySubscriberIdAndPhoneNumber(const CZyVrelID& subscriberId,
                                                                  const std::u16string& phoneNumber, CZyVrelID& objectId,
                                                                  int16_t& objectType) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindObjectBySubscriberIdAndPhoneNumber");
  return RunProcedure(
      u"OrvaneDirDb.dbo.zyp_GetObjectByPhoneNumber",
      [&](CZyDbHelper& db) {
        CZyVrelCommon::SetStringData(db, u"PhoneNumber", phoneNumber, true);
        CZyVrelCommon::SetIdData(db, u"UserObjectId", subscriberId, true);
      },
      true, u"ObjectId", &objectId, {u"ObjectType", &objectType, VT_I2});
}

HRESULT CZyVrelDataAccess::CheckSubscriberAccessToUpdateResource(const CZyVrelID& userId, const CZyVrelID& targetId,
                                                                 const OrvaneDirDb::eResourceType& type,
                                                                 int16_t& updateAccess) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::CheckSubscriberAccessToUpdateResource");
  const int32_t t = static_cast<int32_t>(type);
  // Other types are refused before a connection is opened, and `updateAccess` is then left as the
  // caller passed it.
  if (t != 9 && t != 19 && t != 33 && t != 34)
    return RefuseType(u"CZyVrelDataAccess::CheckSubscriberAccessToUpdateResource: Invalid Resource Type: %d", __LINE__, t);
  // The type is a parameter and not taken from `t`, because a request for type 33 may run the
  // procedure twice with different types.
  auto ask = [&](int32_t asType) {
    return RunProcedure(
        u"OrvaneDirDb.dbo.zyp_CheckAccessToResource",
        [&](CZyDbHelper& db) {
          // Exactly one target parameter is bound: the agency one for type 34, the handler one for
          // 9, 19 and 33.
          CZyVrelCommon::SetIdData(db, asType == 34 ? u"TargetAgencyObjectId" : u"TargetHandlerObjectId", targetId, true);
          CZyVrelCommon::SetIdData(db, u"UserObjectId", userId, true);
          CZyVrelCommon::SetIntData(db, u"ResourceType", asType, true);
        },
        true, nullptr, nullptr, {u"UpdateAccess", &updateAccess, VT_I2});
  };
  if (t == 33) {
    // A handler whose greetings the user administers: first asked as a handler the user owns.
    const HRESULT hr = ask(19);
    // A failure or a granted access ends the check here. With any other answer, such as 0, the
    // procedure is asked again with type 33 and that second result is returned.
    if (FAILED(hr) || updateAccess == 1) return hr;
  }
  return ask(t);
}

// The membership answer comes in `isMember`, while the returned code tells how the call went, so a
// caller has to look at both.
HRESULT CZyVrelDataAccess::CheckPersonalGroupMembership(const CZyVrelID& personalGroupId, const CZyVrelID& memberId,
                                                        int16_t& isMember) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::CheckPersonalGroupMembership");
  return RunProcedure(
      u"OrvaneDirDb.dbo.zyp_CheckPersonalGroupMembership",
      [&](CZyDbHelper& db) {
        CZyVrelCommon::SetIdData(db, u"PersonalGroupObjectId", personalGroupId, true);
        CZyVrelCommon::SetIdData(db, u"MemberObjectId", memberId, true);
      },
      false, nullptr, nullptr, {u"IsMember", &isMember, VT_I2});
}

// Uses both typed outputs of RunProcedure, so the active and the holiday flag come from the same
// run and the same moment. Because 0.0 means "not given", midnight of 30 December 1899 cannot be
// asked about.
HRESULT CZyVrelDataAccess::CheckScheduleSetIsActive(const CZyVrelID& scheduleSetId, int16_t& isActive, int16_t& isHoliday,
                                                    const DATE& referenceTime) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::CheckScheduleSetIsActive");
  return RunProcedure(
      u"OrvaneDirDb.dbo.zyp_ScheduleSetIsActive",
      [&](CZyDbHelper& db) {
        CZyVrelCommon::SetIdData(db, u"ScheduleSetObjectId", scheduleSetId, true);
        // 0.0 leaves the moment to the procedure.
        if (referenceTime != 0.0) CZyVrelCommon::SetDateData(db, u"ReferenceTime", referenceTime, true);
      },
      true, nullptr, nullptr, {u"IsActive", &isActive, VT_I2}, {u"IsHoliday", &isHoliday, VT_I2});
}

HRESULT CZyVrelDataAccess::CheckScheduleSetIsActive(const CZyVrelID& scheduleSetId, int16_t& isActive,
                                                    DATE referenceTime) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::CheckScheduleSetIsActive");
  int16_t holiday = 0;
  // Four arguments select the overload above, so this is no recursion. The holiday flag is
  // required there and dropped here; a call through this form opens two traces of the same name.
  return CheckScheduleSetIsActive(scheduleSetId, isActive, holiday, referenceTime);
}

namespace {

// Shared by both directions. The input and output names swap with the direction, so `procedure`,
// `inName` and `outName` have to be changed together. `out` is handed over by address as VT_DATE.
HRESULT ConvertTime(const char16_t* procedure, const char16_t* inName, const char16_t* outName, int32_t timeZoneId,
                    const DATE& in, DATE& out) {
  return RunProcedure(
      procedure,
      [&](CZyDbHelper& db) {
        CZyVrelCommon::SetDateData(db, inName, in, true);
        CZyVrelCommon::SetIntData(db, u"TimeZoneId", timeZoneId, true);
      },
      false, nullptr, nullptr, {outName, &out, VT_DATE});
}

}  // namespace

HRESULT CZyVrelDataAccess::ConvertLocalToUtcTime(int32_t timeZoneId, const DATE& localTime, DATE& utcTime) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::ConvertLocalToUtcTime");
  return ConvertTime(u"OrvaneDirDb.dbo.zyp_TimeZoneLocalUtc", u"LocalDateTime", u"UtcDateTime", timeZoneId, localTime,
                     utcTime);
}

HRESULT CZyVrelDataAccess::ConvertUtcToLocalTime(int32_t timeZoneId, const DATE& utcTime, DATE& localTime) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::ConvertUtcToLocalTime");
  return ConvertTime(u"OrvaneDirDb.dbo.zyp_TimeZoneUtcLocal", u"UtcDateTime", u"LocalDateTime", timeZoneId, utcTime,
                     localTime);
}

HRESULT CZyVrelDataAccess::GetApplicationCallHandlerCountBySubscriberObjectId(const CZyVrelID& userId, uint32_t& count) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::GetApplicationCallHandlerCountBySubscriberObjectId");
  // The user's id is bound twice for slots 2 and 3, but once for the group and list counts further
  // down. The number has to agree with the statement in the slot, so change the two together.
  return CountRows(2, userId, 2, count);
}

HRESULT CZyVrelDataAccess::GetApplicationCallHandlerCountByGreetingsAdminObjectId(const CZyVrelID& userId,
                                                                                  uint32_t& count) {
  Trace trace(kFlagStaticTrace, kStaticObject,
              u"CZyVrelDataAccess::GetApplicationCallHandlerCountByGreetingsAdminObjectId");
  return CountRows(3, userId, 2, count);
}

HRESULT CZyVrelDataAccess::GetNonEmptyPersonalGroupCountBySubscriberObjectId(const CZyVrelID& userId, uint32_t& count) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::GetNonEmptyPersonalGroupCountBySubscriberObjectId");
  // CountRows counts rows, so the statement in this slot has to return one row per group; one that
  // returned a single row holding a total would always count as 1.
  return CountRows(38, userId, 1, count);
}

HRESULT CZyVrelDataAccess::GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId(const CZyVrelID& userId,
                                                                                     uint32_t& count) {
  Trace trace(kFlagStaticTrace, kStaticObject,
              u"CZyVrelDataAccess::GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId");
  return CountRows(44, userId, 1, count);
}

HRESULT CZyVrelDataAccess::GetHandlerObjectTypeByObjectId(const CZyVrelID& handlerId, int16_t& objectType) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::GetHandlerObjectTypeByObjectId");
  // Set before the query, so -1 stands when no row matches as well as when the query fails. A
  // missing handler still returns a success code, so callers have to test for -1 too.
  objectType = -1;
  return RunSingle(Statement('U', 6), IdKey(handlerId), 1, [&](int32_t rows, ZyRecordsetPtr& rs) {
    // The null test must come before IsEOF, which needs a record set to ask.
    if (rows < 1 || !rs || rs->IsEOF()) return S_OK;
    return CZyVrelCommon::GetShortData(rs, u"ObjectType", objectType);
  });
}

HRESULT CZyVrelDataAccess::FindServerNameByAlias(const std::u16string& alias, std::u16string& server) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindServerNameByAlias");
  HRESULT hr = RunSingle(Statement('M', 158), TextKey(alias), 1, [&](int32_t rows, ZyRecordsetPtr& rs) {
    // Clears the caller's text once the query has succeeded, so an alias without a match gives an
    // empty name and S_OK.
    server.clear();
    if (rows < 1 || !rs || rs->IsEOF()) return S_OK;
    return CZyVrelCommon::GetStringData(rs, u"Server", server);
  });
  // Covers what the lambda cannot: a failed query never reaches it, and a failed column read comes
  // after its clear. `server` therefore holds a name only when the call succeeds.
  if (FAILED(hr)) server.clear();
  return hr;
}
