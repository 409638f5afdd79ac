// The special operations against the testbed's procedures and views, each on a small set of rows of
// its own: the answers, the "not found" and refused ones, what each procedure received, and the
// inputs refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_write_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using SUB = CZyVrelSubscriber;
using ::testing::ElementsAre;

// The number is OR-ed into the low half of a fixed result code, so it must fit in 16 bits: 50001
// is 0xC351 and gives 0x8CCCC351, 50004 is 0xC354 and gives 0x8CCCC354.
HRESULT Native(uint32_t number) { return static_cast<HRESULT>(0x8CCC0000u | number); }

// Seconds and milliseconds stay zero from the initializer. A DATE counts days, with the time of
// day as the fraction, so 12:00 adds 0.5 to the day's number.
DATE At(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// A fresh id for the rows a test adds (upper case and braced, as the testbed keeps ids).
std::string NewId() {
  // The counter is shared by every test in the process, so no two calls give the same id and the
  // rows of one test cannot meet those of another. The text takes 38 characters and the
  // terminator, which fits the 40 bytes.
  static int next = 0;
  char text[40];
  std::snprintf(text, sizeof text, "{5EC1A100-0000-4000-8000-%012X}", ++next);
  return text;
}
CZyVrelID Id(const std::string& text) { return CZyVrelID(ToU16(text)); }

// The server is brought up once for the suite, while the recorded procedure calls are emptied
// before each test. That is why a test may read Calls(...)[0] as its own first call.
class VrelSpecialOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  void SetUp() override { ClearCalls(); }
};

TEST_F(VrelSpecialOps, PhoneNumberLookUp) {
  // One number is planted in each of three places: 70001 on a personal contact of userA, 70002 as
  // an access id of a handler, and 70003 on a phone owned by userB. 70009 is left out of all of
  // them.
  const std::string userA = NewId(), userB = NewId(), contact = NewId(), handler = NewId();
  Exec("insert into tbl_PersonalContact (ObjectId, UserObjectId, DisplayName) values ('" + contact + "', '" + userA +
       "', 'Plumber')");
  Exec("insert into tbl_PersonalContactPhone (ObjectId, PersonalContactObjectId, SearchablePhoneNumber) values ('" +
       NewId() + "', '" + contact + "', '70001')");
  Exec("insert into tbl_DtmfAccessId (ObjectId, DtmfAccessId, Parent_HandlerObjectId) values ('" + NewId() +
       "', '70002', '" + handler + "')");
  Exec("insert into tbl_PhoneNumber (ObjectId, SearchablePhoneNumber, Owner_UserObjectId) values ('" + NewId() +
       "', '70003', '" + userB + "')");
  // An empty object text means that a null id is expected, and it goes with type -1.
  struct Case {
    const char* name;
    std::string user;
    std::u16string number;
    std::string object;
    int16_t type;
  };
  // Only the personal contact depends on who asks: userB gets nothing for 70001, while userA finds
  // userB's own phone through 70003.
  const Case cases[] = {
      {"own personal contact", userA, u"70001", contact, 102},
      {"another's personal contact", userB, u"70001", "", -1},
      {"an extension", userA, u"70002", handler, 3},
      {"a user's phone", userA, u"70003", userB, 1},
      {"nothing", userA, u"70009", "", -1},
  };
  for (const Case& c : cases) {
    // The outputs start as an unrelated id and 55, so a look-up that finds nothing passes only if
    // it really writes the null id and -1 while still returning S_OK.
    CZyVrelID object = Id(NewId());
    int16_t type = 55;
    ASSERT_EQ(DA::FindObjectBySubscriberIdAndPhoneNumber(Id(c.user), c.number, object, type), S_OK) << c.name;
    EXPECT_EQ(object, c.object.empty() ? CZyVrelID() : Id(c.object)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // Each recorded call is the list of its parameter names in order, which pins the procedure's
  // signature without looking at the values.
  EXPECT_EQ(Calls("zyp_GetObjectByPhoneNumber")[0], "@PhoneNumber,@UserObjectId,@ObjectId,@ObjectType,@AuditComponent");

  // No number: the procedure refuses, the outputs keep what the caller had.
  CZyVrelID object = Id(userA);
  int16_t type = 55;
  EXPECT_EQ(DA::FindObjectBySubscriberIdAndPhoneNumber(Id(userA), u"", object, type), Native(50001));
  EXPECT_EQ(object, Id(userA));
  EXPECT_EQ(type, 55);
}

TEST_F(VrelSpecialOps, AccessCheckAsksAsAnOwnerFirstForGreetings) {
  const std::string user = NewId(), owned = NewId(), greetings = NewId(), none = NewId(), agency = NewId(),
                    location = NewId(), atLocation = NewId();
  // The column decides what the privilege is tied to: a single handler, an agency, or a location
  // whose handlers are then covered as well.
  auto privilege = [&](int type, const std::string& column, const std::string& target) {
    Exec("insert into tbl_Privilege (ObjectId, UserObjectId, ResourceType, " + column + ") values ('" + NewId() + "', '" +
         user + "', " + std::to_string(type) + ", '" + target + "')");
  };
  privilege(19, "TargetHandlerObjectId", owned);
  privilege(33, "TargetHandlerObjectId", greetings);
  privilege(34, "TargetAgencyObjectId", agency);
  privilege(19, "TargetVmsObjectId", location);
  // This handler has no privilege row of its own. Access to it can come only from the type 19
  // privilege on its location.
  Exec("insert into tbl_CallHandler (ObjectId, LocationObjectId, IsPrimary, ObjectType) values ('" + atLocation + "', '" +
       location + "', 0, 3)");
  struct Case {
    const char* name;
    int32_t type;
    std::string target;
    int16_t access;
    // How many times the procedure must run. A type 33 question is first put as ownership: for the
    // owned handler that already answers 1, so one call is enough; for the greetings handler it
    // answers 0 and a second call is needed. With no privilege at all, both calls run and the
    // answer is 0.
    size_t calls;
  };
  const Case cases[] = {
      {"owner", 19, owned, 1, 1},
      {"greetings of an owned handler", 33, owned, 1, 1},
      {"greetings administrator", 33, greetings, 1, 2},
      {"no privilege", 33, none, 0, 2},
      {"handler at a location of the user", 19, atLocation, 1, 1},
      {"agency", 34, agency, 1, 1},
      {"another type", 9, owned, 0, 1},
  };
  for (const Case& c : cases) {
    // Clearing inside the loop makes the count below belong to this case alone.
    ClearCalls();
    int16_t access = -5;
    ASSERT_EQ(DA::CheckSubscriberAccessToUpdateResource(Id(user), Id(c.target),
                                                        static_cast<OrvaneDirDb::eResourceType>(c.type), access),
              S_OK)
        << c.name;
    EXPECT_EQ(access, c.access) << c.name;
    EXPECT_EQ(Calls("zyp_CheckAccessToResource").size(), c.calls) << c.name;
  }
  EXPECT_EQ(Calls("zyp_CheckAccessToResource")[0],
            "@TargetHandlerObjectId,@UserObjectId,@ResourceType,@UpdateAccess,@AuditComponent");
  // The last case of the table was a handler target, so the record is cleared and an agency asked
  // for again, to show that the first parameter changes its name with the resource type.
  ClearCalls();
  int16_t agencyAccess = -5;
  ASSERT_EQ(DA::CheckSubscriberAccessToUpdateResource(Id(user), Id(agency), static_cast<OrvaneDirDb::eResourceType>(34),
                                                      agencyAccess),
            S_OK);
  EXPECT_EQ(Calls("zyp_CheckAccessToResource")[0],
            "@TargetAgencyObjectId,@UserObjectId,@ResourceType,@UpdateAccess,@AuditComponent");

  CaptureSink sink({11});
  ClearCalls();
  int16_t access = -5;
  // These types are turned down before the procedure is called, unlike type 9 above, which is
  // passed on and answered with 0. The output keeps its -5 and the call record stays empty.
  for (int32_t refused : {0, 5, 20, 35}) {
    EXPECT_EQ(DA::CheckSubscriberAccessToUpdateResource(Id(user), Id(owned),
                                                        static_cast<OrvaneDirDb::eResourceType>(refused), access),
              E_VREL_INVALID_INPUT_DATA);
  }
  EXPECT_EQ(access, -5);
  EXPECT_TRUE(Calls("zyp_CheckAccessToResource").empty());
  EXPECT_TRUE(sink.Has("CZyVrelDataAccess::CheckSubscriberAccessToUpdateResource: Invalid Resource Type: 35"));
}

TEST_F(VrelSpecialOps, PersonalGroupMembershipAndCounts) {
  // Both groups belong to the user, but only the first gets a member. The second separates "not a
  // member" from "no such group", and must be left out of the non-empty counts.
  const std::string user = NewId(), group = NewId(), empty = NewId(), member = NewId();
  Exec("insert into tbl_PersonalGroup (ObjectId, UserObjectId, IsVoiceMailList, DisplayName) values ('" + group + "', '" +
       user + "', 1, 'Team'), ('" + empty + "', '" + user + "', 1, 'Nobody')");
  Exec("insert into tbl_PersonalGroupMember (ObjectId, PersonalGroupObjectId, MemberUserObjectId) values ('" + NewId() +
       "', '" + group + "', '" + member + "')");
  int16_t isMember = -1;
  EXPECT_EQ(DA::CheckPersonalGroupMembership(Id(group), Id(member), isMember), S_OK);
  EXPECT_EQ(isMember, 1);
  EXPECT_EQ(DA::CheckPersonalGroupMembership(Id(empty), Id(member), isMember), S_OK);
  EXPECT_EQ(isMember, 0);
  // Set back to -1 because the previous call left 0. An unknown group is an error, not a "no", and
  // the output must stay as it was.
  isMember = -1;
  EXPECT_EQ(DA::CheckPersonalGroupMembership(Id(NewId()), Id(member), isMember), Native(50004));
  EXPECT_EQ(isMember, -1);
  EXPECT_EQ(Calls("zyp_CheckPersonalGroupMembership")[0], "@PersonalGroupObjectId,@MemberObjectId,@IsMember");

  // Starting at 99 shows that a count of zero is written for a user without groups, not just left
  // in place.
  uint32_t groups = 99, lists = 99, none = 99;
  EXPECT_EQ(DA::GetNonEmptyPersonalGroupCountBySubscriberObjectId(Id(user), groups), S_OK);
  EXPECT_EQ(DA::GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId(Id(user), lists), S_OK);
  EXPECT_EQ(DA::GetNonEmptyPersonalGroupCountBySubscriberObjectId(Id(NewId()), none), S_OK);
  EXPECT_EQ(groups, 1u);
  EXPECT_EQ(lists, 1u);
  EXPECT_EQ(none, 0u);

  // The handlers a user owns (19) or administers the greetings of (33), directly or by location.
  const std::string location = NewId();
  // All three handlers share one location. The user owns the first directly and administers
  // greetings for the whole location, so the owner count is 1. The greetings count is 3, with the
  // first handler counted once although two privileges touch it.
  std::string handlers[3];
  for (auto& h : handlers) {
    h = NewId();
    Exec("insert into tbl_CallHandler (ObjectId, LocationObjectId, IsPrimary, ObjectType) values ('" + h + "', '" +
         location + "', 0, 3)");
  }
  Exec("insert into tbl_Privilege (ObjectId, UserObjectId, ResourceType, TargetHandlerObjectId) values ('" + NewId() +
       "', '" + user + "', 19, '" + handlers[0] + "')");
  Exec("insert into tbl_Privilege (ObjectId, UserObjectId, ResourceType, TargetVmsObjectId) values ('" + NewId() + "', '" +
       user + "', 33, '" + location + "')");
  uint32_t owned = 0, administered = 0;
  EXPECT_EQ(DA::GetApplicationCallHandlerCountBySubscriberObjectId(Id(user), owned), S_OK);
  EXPECT_EQ(DA::GetApplicationCallHandlerCountByGreetingsAdminObjectId(Id(user), administered), S_OK);
  EXPECT_EQ(owned, 1u);
  EXPECT_EQ(administered, 3u);
}

TEST_F(VrelSpecialOps, ScheduleSetState) {
  const std::string set = NewId(), work = NewId(), lunch = NewId(), holiday = NewId();
  Exec("insert into tbl_ScheduleSet (ObjectId, DisplayName) values ('" + set + "', 'Office')");
  Exec("insert into tbl_Schedule (ObjectId, DisplayName, IsHoliday) values ('" + work + "', 'Weekdays', 0), ('" + lunch +
       "', 'Wednesday lunch', 0)");
  // The holiday starts and ends at the same midnight, yet the case at 10:00 that day expects it to
  // apply: the end date covers its whole day.
  Exec("insert into tbl_Schedule (ObjectId, DisplayName, IsHoliday, StartDate, EndDate) values ('" + holiday +
       "', 'Christmas', 1, '2026-12-25 00:00:00.000', '2026-12-25 00:00:00.000')");
  Exec("insert into tbl_ScheduleSetMemberMap (ScheduleSetObjectId, ScheduleObjectId, Exclude) values ('" + set + "', '" +
       work + "', 0), ('" + set + "', '" + lunch + "', 1), ('" + set + "', '" + holiday + "', 0)");
  // Times are minutes after midnight: work runs from 480 (8:00) to 1020 (17:00) on Monday to
  // Friday, lunch from 720 (12:00) to 780 (13:00) on Wednesday.
  Exec("insert into tbl_ScheduleDetail (ObjectId, ScheduleObjectId, StartTime, EndTime, IsActiveMonday, IsActiveTuesday, "
       "IsActiveWednesday, IsActiveThursday, IsActiveFriday, IsActiveSaturday, IsActiveSunday) values ('" +
       NewId() + "', '" + work + "', 480, 1020, 1, 1, 1, 1, 1, 0, 0), ('" + NewId() + "', '" + lunch +
       "', 720, 780, 0, 0, 1, 0, 0, 0, 0)");
  struct Case {
    const char* name;
    DATE at;
    int16_t active, holiday;
  };
  // Wednesday 12:30 is minute 750, inside both work and the excluded lunch, and the exclusion
  // wins; 11:59 is minute 719 and still active. Christmas falls on a Friday within working hours,
  // so its 0 shows that a holiday overrides the weekday schedule.
  const Case cases[] = {
      {"Tuesday morning", At(2026, 12, 15, 10, 0), 1, 0},
      {"Tuesday evening", At(2026, 12, 15, 18, 0), 0, 0},
      {"Wednesday lunch, excluded", At(2026, 12, 16, 12, 30), 0, 0},
      {"Wednesday before lunch", At(2026, 12, 16, 11, 59), 1, 0},
      {"Saturday", At(2026, 12, 19, 10, 0), 0, 0},
      {"Christmas, a Friday", At(2026, 12, 25, 10, 0), 0, 1},
  };
  for (const Case& c : cases) {
    int16_t active = -1, isHoliday = -1;
    ASSERT_EQ(DA::CheckScheduleSetIsActive(Id(set), active, isHoliday, c.at), S_OK) << c.name;
    EXPECT_EQ(active, c.active) << c.name;
    EXPECT_EQ(isHoliday, c.holiday) << c.name;
    // The overload without the holiday output must agree with the full one for the same moment.
    int16_t alone = -1;
    ASSERT_EQ(DA::CheckScheduleSetIsActive(Id(set), alone, c.at), S_OK) << c.name;
    EXPECT_EQ(alone, c.active) << c.name;
  }
  ClearCalls();
  int16_t active = -1, isHoliday = -1;
  // A time of 0.0 is not sent at all, as the parameter list below shows. The answer then depends
  // on the clock, so only the result code is checked.
  EXPECT_EQ(DA::CheckScheduleSetIsActive(Id(set), active, isHoliday, 0.0), S_OK);  // now, the procedure's moment
  EXPECT_THAT(Calls("zyp_ScheduleSetIsActive"), ElementsAre("@ScheduleSetObjectId,@IsActive,@IsHoliday,@AuditComponent"));
  EXPECT_EQ(DA::CheckScheduleSetIsActive(Id(NewId()), active, isHoliday, At(2026, 12, 15, 10, 0)), Native(50004));
}

TEST_F(VrelSpecialOps, TimeConversionsFollowEachZonesRules) {
  // Daylight rules for two zones of the testbed (the third keeps standard time all year).
  Exec("update tbl_TimeZone set DaylightBias = -60, DaylightStartMonth = 3, DaylightStartWeek = 2, "
       "DaylightStartDayOfWeek = 0, DaylightStartHour = 2, DaylightEndMonth = 11, DaylightEndWeek = 1, "
       "DaylightEndDayOfWeek = 0, DaylightEndHour = 2 where TimeZoneId = 4");
  // Week 5 stands for the last such weekday of the month, even when there are only four: October
  // 2026 has Sundays on 4, 11, 18 and 25, and the change comes on the 25th.
  Exec("update tbl_TimeZone set DaylightBias = -60, DaylightStartMonth = 3, DaylightStartWeek = 5, "
       "DaylightStartDayOfWeek = 0, DaylightStartHour = 2, DaylightEndMonth = 10, DaylightEndWeek = 5, "
       "DaylightEndDayOfWeek = 0, DaylightEndHour = 3 where TimeZoneId = 110");
  struct Case {
    const char* name;
    int32_t zone;
    DATE local, utc;
  };
  // Each pair is checked in both directions, so the local times avoid the hour skipped in spring
  // and the one repeated in autumn, where a local time has no single UTC value. Pacific noon is
  // 20:00 UTC in winter and 19:00 in summer, the -60 minutes of daylight bias.
  const Case cases[] = {
      {"Pacific winter", 4, At(2026, 1, 15, 12, 0), At(2026, 1, 15, 20, 0)},
      {"Pacific summer", 4, At(2026, 7, 1, 12, 0), At(2026, 7, 1, 19, 0)},
      {"Pacific before the second Sunday of March", 4, At(2026, 3, 8, 1, 30), At(2026, 3, 8, 9, 30)},
      {"Pacific after it", 4, At(2026, 3, 8, 3, 30), At(2026, 3, 8, 10, 30)},
      {"Pacific before the first Sunday of November", 4, At(2026, 11, 1, 0, 30), At(2026, 11, 1, 7, 30)},
      {"Pacific after it", 4, At(2026, 11, 1, 2, 30), At(2026, 11, 1, 10, 30)},
      {"Berlin before the last Sunday of March", 110, At(2026, 3, 29, 1, 30), At(2026, 3, 29, 0, 30)},
      {"Berlin after it", 110, At(2026, 3, 29, 3, 30), At(2026, 3, 29, 1, 30)},
      {"Berlin before the last Sunday of October", 110, At(2026, 10, 25, 1, 30), At(2026, 10, 24, 23, 30)},
      {"Tokyo, no daylight time", 235, At(2026, 7, 1, 9, 0), At(2026, 7, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    DATE utc = 0, local = 0;
    ASSERT_EQ(DA::ConvertLocalToUtcTime(c.zone, c.local, utc), S_OK) << c.name;
    // The tolerance is in days, about 0.09 seconds. It absorbs rounding of the fraction, while an
    // error of one minute, about 0.0007, would still fail.
    EXPECT_NEAR(utc, c.utc, 1e-6) << c.name;
    ASSERT_EQ(DA::ConvertUtcToLocalTime(c.zone, c.utc, local), S_OK) << c.name;
    EXPECT_NEAR(local, c.local, 1e-6) << c.name;
  }
  EXPECT_EQ(Calls("zyp_TimeZoneLocalUtc")[0], "@LocalDateTime,@TimeZoneId,@UtcDateTime");
  EXPECT_EQ(Calls("zyp_TimeZoneUtcLocal")[0], "@UtcDateTime,@TimeZoneId,@LocalDateTime");

  // The same variable goes through both failing calls, so the 1.5 at the end proves that neither
  // wrote to it.
  DATE out = 1.5;
  EXPECT_EQ(DA::ConvertLocalToUtcTime(9999, At(2026, 1, 1, 0, 0), out), Native(50004));
  EXPECT_EQ(DA::ConvertUtcToLocalTime(4, 0.0, out), Native(50001));  // 0.0 goes as NULL
  EXPECT_EQ(out, 1.5);
}

TEST_F(VrelSpecialOps, SingleValueReads) {
  const std::string handler = NewId();
  Exec("insert into tbl_CallHandler (ObjectId, IsPrimary, ObjectType) values ('" + handler + "', 0, 7)");
  int16_t type = 0;
  EXPECT_EQ(DA::GetHandlerObjectTypeByObjectId(Id(handler), type), S_OK);
  EXPECT_EQ(type, 7);
  // For these reads a missing row is no error: the call succeeds and overwrites the output, here
  // with -1 in place of the 7 just read.
  EXPECT_EQ(DA::GetHandlerObjectTypeByObjectId(Id(NewId()), type), S_OK);
  EXPECT_EQ(type, -1);

  const std::string alias = Scalar("select Alias from tbl_MailboxStore where Server is not null limit 1");
  ASSERT_FALSE(alias.empty());
  std::u16string server = u"old";
  EXPECT_EQ(DA::FindServerNameByAlias(ToU16(alias), server), S_OK);
  EXPECT_EQ(ToU8(server), Scalar("select Server from tbl_MailboxStore where Alias = '" + alias + "'"));
  // Put back to a non-empty text so that the unknown alias is seen to clear it.
  server = u"old";
  EXPECT_EQ(DA::FindServerNameByAlias(u"no such store", server), S_OK);
  EXPECT_EQ(server, u"");
}

TEST_F(VrelSpecialOps, DtmfNamePrefixSearchWithItsModesAndLimit) {
  // Five subscribers whose spelled names begin 9990, the first three with a recorded name.
  std::vector<SUB> made;
  for (int i = 0; i < 5; ++i) {
    SUB s;
    s.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, u"dtmf.user" + ToU16(std::to_string(i)));
    s.SetStringAttribute(SUB::SUB_MOD_STR_FIRST_NAME, u"Dtmf" + ToU16(std::to_string(i)));
    ASSERT_EQ(s.Create(), S_OK);
    const std::string id = ToU8(ZyVrelIDAccess::Text(s.GetIdAttribute(SUB::SUB_ID_OBJECT_ID)));
    // The spelled name is set straight in the table after Create, giving 99900 to 99904 in a known
    // order. Only the first three get a recorded name.
    Exec("update tbl_User set DtmfNameFirstLast = '9990" + std::to_string(i) + "', VoiceName = " +
         (i < 3 ? "'v.wav'" : "NULL") + " where ObjectId = '" + id + "'");
    made.push_back(s);
  }
  // The mode is taken as a plain int so that the refused values 8 and -1 can be passed through the
  // same helper.
  auto find = [](int mode, int32_t limit, std::vector<SUB>& out) {
    return DA::FindSubscriberByDtmfNamePrefix(static_cast<SUB::SUB_DTMF_NAME_MODE>(mode), u"9990", out, limit);
  };
  std::vector<SUB> found;
  ASSERT_EQ(find(SUB::SUB_DTMF_FIRST_LAST, 2, found), S_OK);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].GetStringAttribute(SUB::SUB_STR_FIRST_NAME), u"Dtmf0");
  EXPECT_EQ(found[1].GetStringAttribute(SUB::SUB_STR_FIRST_NAME), u"Dtmf1");
  // A negative limit means no limit, and a limit above the number of matches returns them all.
  for (int32_t all : {-1, -5, 10}) {
    ASSERT_EQ(find(SUB::SUB_DTMF_FIRST_LAST, all, found), S_OK);
    EXPECT_EQ(found.size(), 5u) << all;
  }
  // Zero is a real limit, not "no limit". The vector still holds five entries from the loop, so
  // this also shows that a search replaces its contents.
  ASSERT_EQ(find(SUB::SUB_DTMF_FIRST_LAST, 0, found), S_OK);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(find(SUB::SUB_DTMF_FIRST_LAST_RECORDED, -1, found), S_OK);
  EXPECT_EQ(found.size(), 3u);
  ASSERT_EQ(find(SUB::SUB_DTMF_LAST_FIRST, -1, found), S_OK);
  EXPECT_TRUE(found.empty());  // the other spelled name
  // The prefix is bound as given: a wildcard in it stays a wildcard.
  ASSERT_EQ(DA::FindSubscriberByDtmfNamePrefix(SUB::SUB_DTMF_FIRST_LAST, u"99_0", found, -1), S_OK);
  // An underscore matches any single character in a LIKE pattern, so 99_0 finds all five names
  // that begin with 9990.
  EXPECT_EQ(found.size(), 5u);

  CaptureSink sink({10, 11});
  // One entry is left in the vector to show that a refused mode returns before the output is
  // touched, and the sink shows that no query was run.
  found.resize(1);
  for (int refused : {8, -1}) EXPECT_EQ(find(refused, -1, found), E_VREL_INVALID_INPUT_DATA);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(sink.Has("CZyVrelDataAccess::FindSubscriberByDtmfNamePrefix: Invalid Subscriber DTMF Mode: 8"));
  EXPECT_FALSE(sink.Has("Executed query"));
  for (SUB& s : made) EXPECT_EQ(s.Delete(), S_OK);
}

}  // namespace
}  // namespace zy::vreltest
