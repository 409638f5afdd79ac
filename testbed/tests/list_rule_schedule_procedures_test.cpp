// The write procedures of lists, contacts, personal groups and voice-mail lists, notification
// devices, personal rules and destinations and schedules, called as the directory layer calls
// them (a stored-procedure command, named parameters, "@AuditComponent"), and checked through the
// views that the readers use.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/machine.h"
#include "platform/base/text.h"
#include "testbed/temp_server.h"

namespace zy::testbed {
namespace {

using Row = std::map<std::u16string, std::u16string>;

// One input parameter, bound with the types the directory layer uses.
struct Arg {
  std::u16string name;  // with "@"
  // Says which of the fields below holds the value; with VT_NULL none does and the parameter is
  // sent as NULL.
  VARTYPE vt = VT_NULL;
  std::u16string text;  // VT_BSTR
  LONG number = 0;      // VT_I4 (bools too, as 1 or 0)
  double date = 0;      // VT_DATE
  // The value the view shows afterwards.
  std::u16string Shown() const {
    // Must give the same text as VariantText does for the value read back. Both go through
    // std::to_string, so a date sent as 46387.75 is "46387.750000" on either side.
    if (vt == VT_BSTR) return text;
    if (vt == VT_I4) return ToU16(std::to_string(number));
    if (vt == VT_DATE) return ToU16(std::to_string(date));
    return u"NULL";
  }
};
// These four build an Arg with only the field of its type filled in.
Arg Text(std::u16string name, std::u16string v) { return {std::move(name), VT_BSTR, std::move(v), 0, 0}; }
Arg Int(std::u16string name, LONG v) { return {std::move(name), VT_I4, {}, v, 0}; }
Arg Date(std::u16string name, double v) { return {std::move(name), VT_DATE, {}, 0, v}; }
Arg Null(std::u16string name) { return {std::move(name), VT_NULL, {}, 0, 0}; }

// The result of one call. The zeros stand for success; after a refusal hr, native and description
// come from the ComError and objectId is empty.
struct Outcome {
  HRESULT hr = 0;
  LONG native = 0;
  std::u16string description;
  std::u16string objectId;  // the "@ObjectId" output of a create
};

// Turns a value into text so that whole rows can be compared as maps. NULL becomes "NULL", and so
// does a type without a case here, so a view column of a new type needs its own case.
std::u16string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR: return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
    // A true VARIANT_BOOL is -1, so it is mapped to "1" to match a flag that was sent as the
    // integer 1.
    case VT_BOOL: return v.boolVal ? u"1" : u"0";
    case VT_I2: return ToU16(std::to_string(v.iVal));
    case VT_I4: return ToU16(std::to_string(v.lVal));
    case VT_DATE: return ToU16(std::to_string(v.date));
    default: return u"NULL";
  }
}

// One server and one connection serve all tests of the suite, so rows that a test leaves behind
// are still there for the next one. The tests therefore look rows up by the ids they got
// themselves, or compare counts taken before and after.
class WriteProcedures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.emplace(ServerOptions{.users = 4});
    // Comes before Open, because the connection text names a computer and an instance but not this
    // server's folder.
    server_->SetAsMachineRoot();
    conn_ = ado::Connection::Create();
    conn_->Open(u"Driver={SQL Server};server=" + ado::LocalComputerName() + u"\\QUORVELORVANE;database=OrvaneDirDb");
    // Existing rows that the tests use as owners, members and targets. A template is left out as
    // the user, and the list and the contact already have a recorded name, so that a modify
    // replaces a value.
    user_ = First(u"select ObjectId from vw_Subscriber where IsTemplate = 0 and DisplayName is not null");
    location_ = First(u"select ObjectId from vw_LocationVms");
    list_ = First(u"select ObjectId from vw_DistributionList where VoiceName is not null");
    contact_ = First(u"select ObjectId from vw_Contact where VoiceName is not null");
  }
  static void TearDownTestSuite() {
    // The connection goes first, while the folder of the server it is connected to still exists.
    conn_.reset();
    server_.reset();
  }

  // Reads a whole result into memory, each row as a map from column name to text. Two columns of
  // the same name would leave only the last one, so a joined query must name its columns apart.
  static std::vector<Row> Rows(const std::u16string& sql) {
    auto rs = ado::Recordset::Create();
    rs->CursorLocation = ado::adUseClient;
    rs->Open(sql, conn_, ado::adOpenKeyset, ado::adLockReadOnly);
    std::vector<Row> rows;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      Row r;
      for (LONG i = 0; i < rs->Fields().Count(); ++i) r[rs->Fields().Item(i).Name()] = VariantText(rs->Fields().Item(i).Value());
      rows.push_back(std::move(r));
    }
    return rows;
  }
  // The value of a query for one column. The map is ordered by name, so with several columns
  // begin() would give the alphabetically first, not the first selected. Without a row the test is
  // marked as failed and goes on with an empty string.
  static std::u16string First(const std::u16string& sql) {
    auto rows = Rows(sql);
    EXPECT_FALSE(rows.empty()) << ToU8(sql);
    return rows.empty() ? std::u16string() : rows[0].begin()->second;
  }
  // The row with this id, or nullopt when the view has none, which is how the tests see that a
  // delete worked.
  static std::optional<Row> RowOf(const std::u16string& view, const std::u16string& id) {
    auto rows = Rows(u"select * from OrvaneDirDb.dbo." + view + u" where [ObjectId] = '" + id + u"'");
    if (rows.empty()) return std::nullopt;
    return rows[0];
  }

  // Runs a procedure; `create` asks for the "@ObjectId" output.
  static Outcome Call(const std::u16string& name, const std::vector<Arg>& args, bool create = false) {
    auto cmd = ado::Command::Create();
    cmd->ActiveConnection = conn_;
    cmd->CommandText = u"OrvaneDirDb.dbo." + name;
    cmd->CommandType = ado::adCmdStoredProc;
    // Binds by name, so the arguments may come in any order and a procedure can tell a parameter
    // left out from one sent as NULL.
    cmd->NamedParameters = true;
    // The return value is appended ahead of all other parameters, the place ADO expects it in.
    cmd->Parameters().Append(cmd->CreateParameter(u"Return", ado::adInteger, ado::adParamReturnValue, -1));
    if (create) cmd->Parameters().Append(cmd->CreateParameter(u"@ObjectId", ado::adBSTR, ado::adParamOutput, -1));
    auto bind = [&](const Arg& a) {
      VARIANT v;
      VariantInit(&v);
      v.vt = a.vt;
      // Stays adInteger for a NULL too, even when the column holds text, as with "@VoiceName".
      ado::DataTypeEnum type = ado::adInteger;
      if (a.vt == VT_BSTR) {
        v.bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
        type = ado::adBSTR;
      } else if (a.vt == VT_I4) {
        v.lVal = a.number;
      } else if (a.vt == VT_DATE) {
        v.date = a.date;
        type = ado::adDate;
      }
      cmd->Parameters().Append(cmd->CreateParameter(a.name, type, ado::adParamInput, -1, &v));
      // Frees the string allocated above; for a number, a date or NULL it only resets the type.
      VariantClear(&v);
    };
    for (const auto& a : args) bind(a);
    // Added to every call here, so the argument lists of the tests leave it out.
    bind(Text(u"@AuditComponent", u"Vrel"));
    Outcome out;
    try {
      // A refusal by the server arrives as a ComError and is turned into an Outcome, so that tests
      // can check its number. Other exceptions pass through and fail the test.
      cmd->Execute(nullptr, ado::adCmdStoredProc | ado::adExecuteNoRecords);
      // Reached only when Execute did not throw, so an objectId that is filled in belongs to a row
      // that was created.
      if (create) out.objectId = VariantText(cmd->Parameters().Item(u"@ObjectId")->Value());
    } catch (const ado::ComError& e) {
      out = {e.Error(), e.NativeError(), e.Description(), {}};
    }
    return out;
  }

  static std::optional<TempServer> server_;
  static std::shared_ptr<ado::Connection> conn_;
  static std::u16string user_, location_, list_, contact_;
};
std::optional<TempServer> WriteProcedures::server_;
std::shared_ptr<ado::Connection> WriteProcedures::conn_;
std::u16string WriteProcedures::user_, WriteProcedures::location_, WriteProcedures::list_, WriteProcedures::contact_;

// Checks just the columns named in args and ignores the rest of the row. A failed ASSERT_TRUE
// leaves this function but not the test that called it.
void ExpectShown(const Row& row, const std::vector<Arg>& args) {
  for (const auto& a : args) {
    // "@VoiceName" becomes "VoiceName". The lookup is sensitive to case, so a parameter must be
    // spelled as the view spells its column.
    const std::u16string column = a.name.substr(1);
    ASSERT_TRUE(row.count(column)) << ToU8(column);
    EXPECT_EQ(ToU8(row.at(column)), ToU8(a.Shown())) << ToU8(column);
  }
}

// Every writable type: a create with every parameter set shows each in the view; a modify that
// sends one parameter changes that column alone; NULL clears a column; the delete removes the row
// and a second delete is refused.
TEST_F(WriteProcedures, CreateModifyClearAndDeleteEveryType) {
  // Rows that the cases below refer to by id. They are made first because the argument lists copy
  // the ids when the table is built.
  const std::u16string ruleSet = Call(u"zyp_PersonalRuleSetCreate", {Text(u"@Name", u"Base set"), Text(u"@SubscriberObjectId", user_)}, true).objectId;
  const std::u16string schedule = Call(u"zyp_ScheduleCreate", {Text(u"@DisplayName", u"Base schedule")}, true).objectId;
  const std::u16string scheduleSet = Call(u"zyp_ScheduleSetCreate", {Text(u"@DisplayName", u"Base set")}, true).objectId;
  const std::u16string group = Call(u"zyp_PersonalGroupCreate", {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"Base"),
                                                                  Text(u"@NumericId", u"7")}, true).objectId;
  // A create that was refused leaves its id empty, and the cases would then fail for a reason that
  // is hard to see.
  ASSERT_FALSE(ruleSet.empty() || schedule.empty() || scheduleSet.empty() || group.empty());

  struct Case {
    // The procedures' names are made from it: "Schedule" gives zyp_ScheduleCreate,
    // zyp_ScheduleModify and zyp_ScheduleDelete.
    const char16_t* base;
    const char16_t* view;
    std::vector<Arg> create;
    Arg change;  // one parameter sent alone
    Arg clear;   // sent as NULL
  };
  // Values are chosen so that a mix-up shows. The six "@Dest..." ids of a rule all differ, though
  // they name rows of other kinds, and the weekday flags alternate between 1 and 0. Dates count
  // days from 1899-12-30, with the time as a fraction: 46387.75 is 2026-12-31 at 18:00. Quarters
  // and halves are exact in a double, so comparing them as text is exact too.
  const Case cases[] = {
      {u"PersonalGroup", u"vw_PersonalGroup",
       {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"Golf"), Int(u"@IsVoiceMailList", 0), Text(u"@NumericId", u"12"),
        Text(u"@VoiceName", u"golf.wav")},
       Int(u"@IsVoiceMailList", 1), Null(u"@VoiceName")},
      {u"PersonalVoiceMailList", u"vw_PersonalVoiceMailList",
       {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"Family"), Text(u"@NumericId", u"3"), Text(u"@VoiceName", u"fam.wav")},
       Text(u"@NumericId", u"4"), Null(u"@VoiceName")},
      {u"PersonalRuleSet", u"vw_PersonalRuleSet",
       {Int(u"@IsEnabled", 1), Text(u"@Name", u"Meetings"), Text(u"@ScheduleSetObjectId", scheduleSet), Text(u"@VoiceName", u"m.wav"),
        Text(u"@SubscriberObjectId", user_)},
       Int(u"@IsEnabled", 0), Null(u"@ScheduleSetObjectId")},
      {u"PersonalRule", u"vw_PersonalRule",
       {Int(u"@AlwaysTriggerPage", 1), Text(u"@ClientMatterCode", u"cm-1"), Text(u"@DestCallActionObjectId", group),
        Text(u"@DestDtmfAccessIdObjectId", schedule), Text(u"@DestNotificationDeviceObjectId", scheduleSet),
        Text(u"@DestPersonalDestinationGroupObjectId", ruleSet), Text(u"@DestPersonalDestinationObjectId", user_),
        Text(u"@DestPhoneNumberObjectId", location_), Int(u"@InMeeting", 1), Int(u"@IsInclusive", 0), Int(u"@IsInternal", 1),
        Int(u"@RingAllDestinationsAtOnce", 1), Int(u"@RuleIndex", 0), Int(u"@ScreenCall", 1), Int(u"@TimeRangeEnd", 1020),
        Int(u"@TimeRangeIndicatesActiveHours", 1), Int(u"@TimeRangeStart", 480), Text(u"@PersonalRuleSetObjectId", ruleSet),
        Text(u"@SubscriberObjectId", user_)},
       Int(u"@RuleIndex", 3), Null(u"@DestCallActionObjectId")},
      {u"PersonalDestination", u"vw_PersonalDestination",
       {Int(u"@CallPickupTimeout", 20), Int(u"@DetectTransferLoop", 1), Text(u"@Name", u"Mobile"), Text(u"@PhoneNumber", u"5551234"),
        Int(u"@TransmitForcedAuthorizationCode", 1), Text(u"@SubscriberObjectId", user_)},
       Text(u"@PhoneNumber", u"5559999"), Null(u"@CallPickupTimeout")},
      {u"Schedule", u"vw_Schedule",
       {Text(u"@DisplayName", u"Holidays"), Date(u"@EndDate", 46387.75), Int(u"@IsHoliday", 1), Date(u"@LastModified", 46001.5),
        Text(u"@Owner_LocationObjectId", location_), Text(u"@Owner_PersonalRuleSetObjectId", ruleSet),
        Text(u"@Owner_SubscriberObjectId", user_), Date(u"@StartDate", 46023.0)},
       Date(u"@StartDate", 46024.25), Null(u"@EndDate")},
      {u"ScheduleDetail", u"vw_ScheduleDetail",
       {Date(u"@EndDate", 46387.0), Int(u"@EndTime", 1020), Int(u"@IsActiveFriday", 1), Int(u"@IsActiveMonday", 0),
        Int(u"@IsActiveSaturday", 1), Int(u"@IsActiveSunday", 0), Int(u"@IsActiveThursday", 1), Int(u"@IsActiveTuesday", 0),
        Int(u"@IsActiveWednesday", 1), Date(u"@LastModified", 46001.5), Text(u"@ScheduleObjectId", schedule), Date(u"@StartDate", 46023.0),
        Int(u"@StartTime", 480)},
       Int(u"@IsActiveMonday", 1), Null(u"@EndTime")},
      {u"ScheduleSet", u"vw_ScheduleSet",
       {Text(u"@DisplayName", u"Office hours"), Text(u"@Owner_LocationObjectId", location_),
        Text(u"@Owner_PersonalRuleSetObjectId", ruleSet), Text(u"@Owner_SubscriberObjectId", user_)},
       Text(u"@DisplayName", u"Opening hours"), Null(u"@Owner_PersonalRuleSetObjectId")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToU8(c.base));
    const std::u16string base = c.base;
    Outcome created = Call(u"zyp_" + base + u"Create", c.create, true);
    // A failed ASSERT ends the whole test, not just this case, so the types after it are not
    // tried.
    ASSERT_EQ(created.hr, 0) << ToU8(created.description);
    auto row = RowOf(c.view, created.objectId);
    ASSERT_TRUE(row);
    ExpectShown(*row, c.create);

    Outcome changed = Call(u"zyp_" + base + u"Modify", {Text(u"@ObjectId", created.objectId), c.change});
    ASSERT_EQ(changed.hr, 0) << ToU8(changed.description);
    auto after = RowOf(c.view, created.objectId);
    ASSERT_TRUE(after);
    // Starts from the full row as created and replaces one column, so the comparison also catches
    // a change to a column that was not sent. For PersonalRule, RuleIndex goes from "0" to "3" and
    // everything else must stay.
    Row expected = *row;
    expected[c.change.name.substr(1)] = c.change.Shown();
    EXPECT_EQ(*after, expected);

    ASSERT_EQ(Call(u"zyp_" + base + u"Modify", {Text(u"@ObjectId", created.objectId), c.clear}).hr, 0);
    // Builds on the row after the first modify, so the clear must also keep the value changed
    // before it.
    expected[c.clear.name.substr(1)] = u"NULL";
    EXPECT_EQ(*RowOf(c.view, created.objectId), expected);

    ASSERT_EQ(Call(u"zyp_" + base + u"Delete", {Text(u"@ObjectId", created.objectId)}).hr, 0);
    EXPECT_FALSE(RowOf(c.view, created.objectId));
    Outcome again = Call(u"zyp_" + base + u"Delete", {Text(u"@ObjectId", created.objectId)});
    // The id named a row a moment ago, so 50004 shows that the delete took the row away and that a
    // delete without a row is an error, not a silent success.
    EXPECT_EQ(again.native, 50004);
  }
}

// The types whose only write is a modify: the recorded name of a list and of a contact, and a
// notification device's Active and PhoneNumber through the procedure of its Type.
TEST_F(WriteProcedures, ModifyOnlyTypes) {
  // Both tuples must have the same type for the braced list to compile; the literals decay to
  // pointers and the ids are copied as strings.
  for (const auto& [proc, view, id] : {std::tuple{u"zyp_DistributionListModify", u"vw_DistributionList", list_},
                                       std::tuple{u"zyp_ContactModify", u"vw_Contact", contact_}}) {
    SCOPED_TRACE(ToU8(proc));
    // Holds the expected row: each write below is repeated in it, and the view must then equal it
    // in full.
    Row before = *RowOf(view, id);
    ASSERT_EQ(Call(proc, {Text(u"@ObjectId", id), Text(u"@VoiceName", u"new.wav")}).hr, 0);
    before[u"VoiceName"] = u"new.wav";
    EXPECT_EQ(*RowOf(view, id), before);
    // Without "@VoiceName" nothing changes.
    ASSERT_EQ(Call(proc, {Text(u"@ObjectId", id)}).hr, 0);
    EXPECT_EQ(*RowOf(view, id), before);
  }
  // The value of the view's Type column, with the part of the procedure's name that goes with it.
  const std::pair<LONG, const char16_t*> types[] = {{1, u"Conversation"}, {2, u"Pager"}, {4, u"SMTP"}, {5, u"SMS"}};
  for (const auto& [type, name] : types) {
    SCOPED_TRACE(ToU8(name));
    const std::u16string proc = u"zyp_NotificationDevice" + std::u16string(name) + u"Modify";
    const std::u16string id = First(u"select ObjectId from vw_NotificationDevice where Type = " + ToU16(std::to_string(type)));
    Row before = *RowOf(u"vw_NotificationDevice", id);
    // The opposite of the present value, so the write is a visible change whatever the server was
    // made with.
    const std::u16string active = before[u"Active"] == u"1" ? u"0" : u"1";
    ASSERT_EQ(Call(proc, {Text(u"@ObjectId", id), Int(u"@Active", active == u"1")}).hr, 0);
    before[u"Active"] = active;
    EXPECT_EQ(*RowOf(u"vw_NotificationDevice", id), before);
    // Sent without "@Active", so the flag that was just flipped must stay.
    ASSERT_EQ(Call(proc, {Text(u"@ObjectId", id), Text(u"@PhoneNumber", u"8005550100")}).hr, 0);
    before[u"PhoneNumber"] = u"8005550100";
    EXPECT_EQ(*RowOf(u"vw_NotificationDevice", id), before);
    // The procedure of another type does not find the device.
    const std::u16string other = type == 1 ? u"zyp_NotificationDevicePagerModify" : u"zyp_NotificationDeviceConversationModify";
    Outcome wrong = Call(other, {Text(u"@ObjectId", id), Int(u"@Active", 1)});
    EXPECT_EQ(wrong.native, 50004);
    // Beyond the error number, the refused call must have left the row as it was.
    EXPECT_EQ(*RowOf(u"vw_NotificationDevice", id), before);
  }
}

// Members of personal groups and voice-mail lists, and the member map of a schedule set: created
// into their views, removed with their delete or with the row they hang on; a deleted rule set's
// rules go with it and its schedules lose their owner.
TEST_F(WriteProcedures, MembersAndMemberMaps) {
  const std::u16string group = Call(u"zyp_PersonalGroupCreate", {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"Club"),
                                                                  Text(u"@NumericId", u"5")}, true).objectId;
  Outcome member = Call(u"zyp_PersonalGroupMemberCreate", {Text(u"@PersonalGroupObjectId", group), Text(u"@MemberContactObjectId", contact_)}, true);
  ASSERT_EQ(member.hr, 0) << ToU8(member.description);
  // The member was given as a contact, so the column for a user must be NULL.
  ExpectShown(*RowOf(u"vw_PersonalGroupMember", member.objectId),
              {Text(u"@PersonalGroupObjectId", group), Text(u"@MemberContactObjectId", contact_), Null(u"@MemberUserObjectId")});
  // The same row seen as a voice-mail list member, under that view's names.
  Outcome vm = Call(u"zyp_PersonalVoiceMailListMemberCreate",
                    {Text(u"@PersonalVoiceMailListObjectId", group), Text(u"@MemberSubscriberObjectId", user_)}, true);
  ASSERT_EQ(vm.hr, 0) << ToU8(vm.description);
  ExpectShown(*RowOf(u"vw_PersonalVoiceMailListMember", vm.objectId),
              {Text(u"@PersonalVoiceMailListObjectId", group), Text(u"@MemberSubscriberObjectId", user_)});
  // Read back through the group's view, the id sent as "@MemberSubscriberObjectId" stands under
  // MemberUserObjectId.
  EXPECT_EQ(RowOf(u"vw_PersonalGroupMember", vm.objectId)->at(u"MemberUserObjectId"), user_);
  ASSERT_EQ(Call(u"zyp_PersonalVoiceMailListMemberDelete", {Text(u"@ObjectId", vm.objectId)}).hr, 0);
  EXPECT_FALSE(RowOf(u"vw_PersonalVoiceMailListMember", vm.objectId));
  // Deleting the group takes its members along.
  ASSERT_EQ(Call(u"zyp_PersonalGroupDelete", {Text(u"@ObjectId", group)}).hr, 0);
  // The voice-mail list member is deleted already, so the contact made first is the one that shows
  // the group's delete reaching its members.
  EXPECT_FALSE(RowOf(u"vw_PersonalGroupMember", member.objectId));

  const std::u16string set = Call(u"zyp_ScheduleSetCreate", {Text(u"@DisplayName", u"Map set")}, true).objectId;
  const std::u16string schedule = Call(u"zyp_ScheduleCreate", {Text(u"@DisplayName", u"Map schedule")}, true).objectId;
  // The two ids together are the key of a map row. Its create returns no id of its own, so it is
  // called without the output and the row is found through the set.
  const std::vector<Arg> pair = {Text(u"@ScheduleObjectId", schedule), Text(u"@ScheduleSetObjectId", set)};
  std::vector<Arg> withExclude = pair;
  withExclude.push_back(Int(u"@Exclude", 1));
  ASSERT_EQ(Call(u"zyp_ScheduleSetMemberMapCreate", withExclude).hr, 0);
  const std::u16string maps = u"select * from vw_ScheduleSetMemberMap where ScheduleSetObjectId = '" + set + u"'";
  ASSERT_EQ(Rows(maps).size(), 1u);
  ExpectShown(Rows(maps)[0], withExclude);
  // Refused although "@Exclude" is left out this time: the two ids alone decide whether a pair is
  // taken.
  EXPECT_EQ(Call(u"zyp_ScheduleSetMemberMapCreate", pair).native, 50002);  // the pair is there already
  ASSERT_EQ(Call(u"zyp_ScheduleSetMemberMapDelete", pair).hr, 0);
  EXPECT_TRUE(Rows(maps).empty());
  // Puts the pair back so that deleting the schedule has a row to take along; it also shows that a
  // deleted pair can be made again.
  ASSERT_EQ(Call(u"zyp_ScheduleSetMemberMapCreate", pair).hr, 0);
  ASSERT_EQ(Call(u"zyp_ScheduleDelete", {Text(u"@ObjectId", schedule)}).hr, 0);
  EXPECT_TRUE(Rows(maps).empty());

  // A rule set takes its rules along, and the schedules it owned lose their owner.
  const std::u16string ruleSet = Call(u"zyp_PersonalRuleSetCreate", {Text(u"@Name", u"Gone"), Text(u"@SubscriberObjectId", user_)}, true).objectId;
  const std::u16string rule = Call(u"zyp_PersonalRuleCreate", {Int(u"@RuleIndex", 0), Text(u"@SubscriberObjectId", user_),
                                                                Text(u"@PersonalRuleSetObjectId", ruleSet)}, true).objectId;
  const std::u16string owned = Call(u"zyp_ScheduleCreate", {Text(u"@DisplayName", u"Owned"), Text(u"@Owner_PersonalRuleSetObjectId", ruleSet)}, true).objectId;
  // Makes sure that the rule was there, as its absence after the delete would otherwise prove
  // nothing.
  ASSERT_TRUE(RowOf(u"vw_PersonalRule", rule));
  ASSERT_EQ(Call(u"zyp_PersonalRuleSetDelete", {Text(u"@ObjectId", ruleSet)}).hr, 0);
  EXPECT_FALSE(RowOf(u"vw_PersonalRule", rule));
  // Unlike the rule, the schedule itself stays and only its owner column is cleared.
  EXPECT_EQ(RowOf(u"vw_Schedule", owned)->at(u"Owner_PersonalRuleSetObjectId"), u"NULL");
}

// Refusals: server errors numbered by their cause (50001 a required parameter missing or wrong,
// 50002 taken already, 50004 no such row), and nothing is written.
TEST_F(WriteProcedures, RefusalsAreNumberedByTheirCause) {
  // Well formed as an id, but it names no row, so the calls fail on the lookup and not on the id's
  // shape.
  const std::u16string nobody = u"{0BADF00D-0000-4000-8000-000000000001}";
  struct Case {
    const char16_t* proc;
    std::vector<Arg> args;
    bool create;
    LONG native;
    const char* why;
  };
  // Some cases have two faults and fix which one is reported. The rule without "@RuleIndex" also
  // names an unknown rule set and gives 50001, so a missing parameter comes before a missing row.
  // A modify without an id is different: it finds no row and gives 50004.
  const std::vector<Case> cases = {
      {u"zyp_PersonalGroupCreate", {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"No number")}, true, 50001, "no NumericId"},
      {u"zyp_PersonalGroupCreate", {Text(u"@UserObjectId", nobody), Text(u"@DisplayName", u"x"), Text(u"@NumericId", u"1")}, true, 50004, "no user"},
      {u"zyp_PersonalRuleCreate", {Text(u"@SubscriberObjectId", user_), Text(u"@PersonalRuleSetObjectId", nobody)}, true,
       50001, "no RuleIndex"},
      {u"zyp_PersonalRuleCreate", {Int(u"@RuleIndex", 0), Text(u"@SubscriberObjectId", user_), Text(u"@PersonalRuleSetObjectId", nobody)},
       true, 50004, "no rule set"},
      {u"zyp_PersonalDestinationCreate", {Text(u"@SubscriberObjectId", user_), Text(u"@Name", u"Home")}, true, 50001, "no PhoneNumber"},
      {u"zyp_ScheduleDetailCreate", {Text(u"@ScheduleObjectId", nobody)}, true, 50004, "no schedule"},
      {u"zyp_PersonalGroupMemberCreate",
       {Text(u"@PersonalGroupObjectId", nobody), Text(u"@MemberUserObjectId", user_)}, true, 50004, "no group"},
      {u"zyp_ScheduleSetMemberMapCreate", {Text(u"@ScheduleSetObjectId", nobody)}, false, 50001, "no schedule id"},
      {u"zyp_ScheduleSetMemberMapDelete", {Text(u"@ScheduleSetObjectId", nobody), Text(u"@ScheduleObjectId", nobody)}, false, 50004, "no such pair"},
      {u"zyp_ScheduleModify", {Text(u"@DisplayName", u"no id")}, false, 50004, "no id"},
      {u"zyp_ContactModify", {Text(u"@ObjectId", nobody), Text(u"@VoiceName", u"x.wav")}, false, 50004, "no contact"},
  };
  // Counted before and after the refused calls, to show that none of them added or removed a
  // schedule.
  const size_t schedules = Rows(u"select * from vw_Schedule").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(ToU8(c.proc) + ": " + c.why);
    // An accepted call leaves native at 0, so it fails here as well. EXPECT lets the remaining
    // cases run.
    EXPECT_EQ(Call(c.proc, c.args, c.create).native, c.native);
  }
  EXPECT_EQ(Rows(u"select * from vw_Schedule").size(), schedules);

  // A member needs exactly one member id.
  const std::u16string group = Call(u"zyp_PersonalGroupCreate", {Text(u"@UserObjectId", user_), Text(u"@DisplayName", u"Two"),
                                                                  Text(u"@NumericId", u"9")}, true).objectId;
  // The two ways to break the rule: no member id at all, and a user together with a contact.
  for (const auto& members : {std::vector<Arg>{}, std::vector<Arg>{Text(u"@MemberUserObjectId", user_), Text(u"@MemberContactObjectId", contact_)}}) {
    // The loop's lists are const, so the group's id is added to a copy.
    std::vector<Arg> args = members;
    args.push_back(Text(u"@PersonalGroupObjectId", group));
    EXPECT_EQ(Call(u"zyp_PersonalGroupMemberCreate", args, true).native, 50001);
  }
  // Neither attempt may leave a member behind in the new group.
  EXPECT_TRUE(Rows(u"select * from vw_PersonalGroupMember where PersonalGroupObjectId = '" + group + u"'").empty());
  // A plain group is no voice-mail list.
  ASSERT_EQ(Call(u"zyp_PersonalGroupModify", {Text(u"@ObjectId", group), Int(u"@IsVoiceMailList", 0)}).hr, 0);
  // The group exists, but with the flag at 0 the voice-mail list procedure treats its id like one
  // that names no row.
  EXPECT_EQ(Call(u"zyp_PersonalVoiceMailListModify", {Text(u"@ObjectId", group), Text(u"@VoiceName", u"x.wav")}).native, 50004);
}

}  // namespace
}  // namespace zy::testbed
