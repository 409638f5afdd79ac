// Writes of lists, contacts, personal groups and voice-mail lists, notification devices, personal
// rules and destinations and schedules against the testbed's procedures: the parameters each
// procedure received, what the query interface reads back, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_write_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using vrel::AttributeDef;
using vrel::ClassDef;
using vrel::Kind;
using vrel::Record;

// Takes the id straight from the database through Scalar, so a test can name a row without first
// relying on the Find functions it is about to check.
CZyVrelID IdOf(const std::string& sql) { return CZyVrelID(ToU16(Scalar(sql))); }

// The parameters of each call of a procedure since the last ClearCalls, each list sorted (the
// parameters are bound by name, so their order carries nothing).
std::vector<std::vector<std::string>> Received(const std::string& procedure) {
  std::vector<std::vector<std::string>> out;
  for (const auto& call : Calls(procedure)) {
    std::vector<std::string> names;
    // For "@A,@B" the first round finds the comma at 2 and takes "A", the second takes the end, 5,
    // as its comma and takes "B", and at becomes 6, which ends the loop. An empty list runs one
    // round and adds no name, but its empty entry is still pushed below, so a call without
    // parameters counts as a call.
    for (size_t at = 0; at <= call.size();) {
      size_t comma = call.find(',', at);
      if (comma == std::string::npos) comma = call.size();
      if (comma > at) names.push_back(call.substr(at + 1, comma - at - 1));  // without "@"
      at = comma + 1;
    }
    std::sort(names.begin(), names.end());
    out.push_back(std::move(names));
  }
  return out;
}
// Builds the expectation "exactly one call, with these names" in the form Received returns. A
// missing call or a second one changes the outer size and fails the comparison, and the sort here
// matches the sort there, so callers may list names in whatever order reads best.
std::vector<std::vector<std::string>> One(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return {names};
}

// "zyp_PersonalGroupCreate" for CZyVrelPersonalGroup and "Create".
std::string ProcedureOf(const ClassDef& def, const std::string& op) {
  // The prefix CZyVrel is seven characters long, so the class name must begin with it. A name
  // shorter than seven characters would make substr throw.
  return "zyp_" + ToU8(def.name).substr(7) + op;
}

// Gives a pointer into the class's own attribute table, not a copy; RoundTrip relies on this when
// it recognises the changed attribute by its address. Attributes without a column are passed over,
// and the result is null when no column matches, so callers assert on it before use.
const AttributeDef* ByColumn(const ClassDef& def, const std::u16string& column) {
  for (uint16_t i = 0; i < def.count; ++i)
    if (def.attributes[i].column != nullptr && def.attributes[i].column == column) return &def.attributes[i];
  return nullptr;
}

// Sets every settable attribute of `rec` to a value of its own (`ids` gives the id columns that must
// name real rows), or, with `bump`, to another value.
void FillAll(Record& rec, const void* self, const std::map<std::u16string, CZyVrelID>& ids, int bump = 0) {
  const ClassDef& def = rec.Def();
  for (uint16_t i = 0; i < def.count; ++i) {
    const AttributeDef& a = def.attributes[i];
    // A setId below 500 is taken to mean that the attribute cannot be set, and an attribute
    // without a column could not be compared with a row later. Both keep the value a new record
    // gives them.
    if (a.setId < 500 || a.column == nullptr) continue;
    switch (a.kind) {
      // A setId of 612 gives "v612", and "v613" with a bump of 1. The bumped value may equal a
      // neighbour's unbumped one; it has to differ just from the same attribute's earlier value.
      case Kind::kString: rec.SetString(a.setId, u"v" + ToU16(std::to_string(a.setId + bump)), self); break;
      case Kind::kId: {
        // A column listed in ids gets the same id whatever the bump is, because it has to name a
        // real row. Such a column therefore cannot serve as the changed column of RoundTrip: the
        // value to change to would equal the value already there.
        auto it = ids.find(a.column);
        uint32_t number = static_cast<uint32_t>(a.setId + bump);  // a valid id that names nothing
        rec.SetId(a.setId, it != ids.end() ? it->second : CZyVrelID(number), self);
        break;
      }
      // With two values to choose from, an unbumped record gets true and a bumped one false, so
      // the two still differ.
      case Kind::kBool: rec.SetBool(a.setId, bump == 0, self); break;
      case Kind::kLong:
      // The remainder keeps the number small enough for a short as well: a setId of 801 gives 1,
      // or 2 with a bump of 1.
      case Kind::kShort: rec.SetLong(a.setId, a.setId % 100 + bump, self); break;
      // Works like the numbers, with a quarter added so that a lost fraction shows up. A setId
      // ending in 03 gives 46003.25. A quarter is exact in binary floating point, which lets Same
      // compare dates with plain equality.
      case Kind::kDate: rec.SetDate(a.setId, 46000.25 + a.setId % 100 + bump, self); break;
    }
  }
}

// Whether two records hold the same value of an attribute.
bool Same(const Record& x, const Record& y, const AttributeDef& a) {
  switch (a.kind) {
    case Kind::kString: return x.GetString(a.getId, &x) == y.GetString(a.getId, &y);
    case Kind::kId: return x.GetId(a.getId, &x) == y.GetId(a.getId, &y);
    case Kind::kBool: return x.GetBool(a.getId, &x) == y.GetBool(a.getId, &y);
    case Kind::kLong:
    case Kind::kShort: return x.GetLong(a.getId, &x) == y.GetLong(a.getId, &y);
    case Kind::kDate: return x.GetDate(a.getId, &x) == y.GetDate(a.getId, &y);
  }
  // Reached for a kind the switch does not list. Answering false makes RoundTrip fail for an
  // attribute of a new kind, where FillAll would pass over it silently.
  return false;
}

// Holds the two existing rows that the tests hang their own rows on, and helpers that create
// further owners. The ids are static, so they are looked up once for the suite and the captureless
// lambdas of the refusal table can use them. The helpers do not remove what they create, so tests
// find their rows by id instead of counting a table.
class VrelWritesPersonal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes before the two lookups, which read the testbed's database.
    Server();
    // The query has no order, so it may return whichever subscriber qualifies. Tests may rely on
    // the user being real and no template, but not on which one it is.
    user_ = IdOf("select ObjectId from vw_Subscriber where IsTemplate = 0 and DisplayName is not null limit 1");
    location_ = IdOf("select ObjectId from vw_LocationVms limit 1");
  }
  // Rows that others hang on, made through the layer.
  static CZyVrelPersonalRuleSet NewRuleSet(const char16_t* name) {
    CZyVrelPersonalRuleSet set;
    set.SetStringAttribute(CZyVrelPersonalRuleSet::PRS_MOD_STR_NAME, name);
    set.SetIdAttribute(CZyVrelPersonalRuleSet::PRS_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
    // Google Test allows ASSERT macros just in functions that return void, so the helpers use
    // EXPECT. After a failed create the test carries on with the record returned here, and later
    // failures may be mere consequences of this one.
    EXPECT_EQ(set.Create(), S_OK);
    return set;
  }
  // Sets the user, name and number, which a create needs; the refusal test shows it failing
  // without the number. IsVoiceMailList is deliberately not among them:
  // OwnerChangesAloneFollowEachTypesRule checks its initial value on a group made here.
  static CZyVrelPersonalGroup NewGroup(const char16_t* name, const char16_t* number) {
    CZyVrelPersonalGroup group;
    group.SetIdAttribute(CZyVrelPersonalGroup::PGRP_MOD_ID_USER_OBJECT_ID, user_);
    group.SetStringAttribute(CZyVrelPersonalGroup::PGRP_MOD_STR_DISPLAY_NAME, name);
    group.SetStringAttribute(CZyVrelPersonalGroup::PGRP_MOD_STR_NUMERIC_ID, number);
    EXPECT_EQ(group.Create(), S_OK);
    return group;
  }
  // Needs no more than a display name; the three owner columns stay unset. The record itself is
  // dropped and callers keep the id alone.
  static CZyVrelID NewScheduleSet(const char16_t* name) {
    CZyVrelScheduleSet set;
    set.SetStringAttribute(CZyVrelScheduleSet::SCST_MOD_STR_DISPLAY_NAME, name);
    EXPECT_EQ(set.Create(), S_OK);
    return set.GetIdAttribute(CZyVrelScheduleSet::SCST_ID_OBJECT_ID);
  }
  static CZyVrelID NewSchedule(const char16_t* name) {
    CZyVrelSchedule schedule;
    schedule.SetStringAttribute(CZyVrelSchedule::SKED_MOD_STR_DISPLAY_NAME, name);
    EXPECT_EQ(schedule.Create(), S_OK);
    return schedule.GetIdAttribute(CZyVrelSchedule::SKED_ID_OBJECT_ID);
  }
  static CZyVrelID user_, location_;
};
CZyVrelID VrelWritesPersonal::user_, VrelWritesPersonal::location_;

// One type's round trip: a create with every attribute set sends exactly `createParams` (and the id
// output) and reads back through the query interface; an update of one attribute sends that
// parameter (with those the type sends always) and changes nothing else; a delete removes the row
// and empties the record's ObjectId.
template <class T>
void RoundTrip(HRESULT (*find)(const CZyVrelID&, std::vector<T>&), const std::map<std::u16string, CZyVrelID>& ids,
               const std::vector<std::string>& createParams, const std::u16string& changed,
               const std::vector<std::string>& updateAlways = {}) {
  const ClassDef& def = T::VrelClass();
  SCOPED_TRACE(ToU8(def.name));
  // Every type passed in needs an ObjectId attribute, since the lookups below go by it. A failed
  // ASSERT returns from RoundTrip but not from the calling test, so the types after this one are
  // still tried.
  const AttributeDef* key = ByColumn(def, u"ObjectId");
  ASSERT_NE(key, nullptr);
  T rec;
  FillAll(rec.VrelRecord(), &rec, ids);
  // The owner rows made by the calling test have already logged creates. Without clearing, the
  // call of NewRuleSet would appear beside this one for CZyVrelPersonalRuleSet, and One would not
  // match.
  ClearCalls();
  ASSERT_EQ(rec.Create(), S_OK);
  std::vector<std::string> expected = createParams;
  expected.push_back("ObjectId");  // the id output
  EXPECT_EQ(Received(ProcedureOf(def, "Create")), One(expected));
  // Kept as a copy because the lookup after the delete needs the id once the record has lost its
  // own.
  const CZyVrelID id = rec.VrelRecord().GetId(key->getId, &rec);
  ASSERT_TRUE(id.IsValid());
  // A successful create must leave nothing pending, or a following Update would send the same
  // values again.
  EXPECT_FALSE(rec.CheckAttributeChanges());
  std::vector<T> found;
  ASSERT_EQ(find(id, found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  for (uint16_t i = 0; i < def.count; ++i) {
    const AttributeDef& a = def.attributes[i];
    // An attribute without a column or with a negative getId cannot be read back. Those that
    // FillAll skipped are compared here too, so the record after Create must agree with the row
    // even on columns nobody set.
    if (a.column != nullptr && a.getId >= 0) {
      EXPECT_TRUE(Same(rec.VrelRecord(), found[0].VrelRecord(), a)) << ToU8(a.column);
    }
  }

  T other;
  // This record is never written to the database. It supplies a second set of values, one of which
  // is copied into the loaded record below.
  FillAll(other.VrelRecord(), &other, ids, 1);  // the values to change to
  const AttributeDef* c = ByColumn(def, changed);
  ASSERT_NE(c, nullptr);
  // The update starts from a record that was read, not from the one that was created, so it also
  // shows that a loaded record begins with no pending changes that would add parameters.
  T loaded = found[0];
  switch (c->kind) {
    case Kind::kString: loaded.VrelRecord().SetString(c->setId, other.VrelRecord().GetString(c->getId, &other), &loaded); break;
    case Kind::kId: loaded.VrelRecord().SetId(c->setId, other.VrelRecord().GetId(c->getId, &other), &loaded); break;
    case Kind::kBool: loaded.VrelRecord().SetBool(c->setId, other.VrelRecord().GetBool(c->getId, &other), &loaded); break;
    case Kind::kLong:
    case Kind::kShort: loaded.VrelRecord().SetLong(c->setId, other.VrelRecord().GetLong(c->getId, &other), &loaded); break;
    case Kind::kDate: loaded.VrelRecord().SetDate(c->setId, other.VrelRecord().GetDate(c->getId, &other), &loaded); break;
  }
  ClearCalls();
  ASSERT_EQ(loaded.Update(), S_OK);
  // For the personal group, changing NumericId gives ObjectId, NumericId and AuditComponent, plus
  // IsVoiceMailList from updateAlways. An attribute sent without having been changed would
  // lengthen the logged list and fail the comparison.
  std::vector<std::string> updated = {"ObjectId", ToU8(changed), "AuditComponent"};
  updated.insert(updated.end(), updateAlways.begin(), updateAlways.end());
  EXPECT_EQ(Received(ProcedureOf(def, "Modify")), One(updated));
  ASSERT_EQ(find(id, found), S_OK);
  // The vector still held the row of the first read, so a size of 1 also requires the lookup to
  // replace its contents instead of appending.
  ASSERT_EQ(found.size(), 1u);
  for (uint16_t i = 0; i < def.count; ++i) {
    const AttributeDef& a = def.attributes[i];
    if (a.column == nullptr || a.getId < 0) continue;
    // The changed attribute is expected to have the value from other, the rest the values from
    // rec. Comparing addresses works because both pointers lead into def.attributes.
    EXPECT_TRUE(Same(&a == c ? other.VrelRecord() : rec.VrelRecord(), found[0].VrelRecord(), a)) << ToU8(a.column);
  }

  ClearCalls();
  ASSERT_EQ(loaded.Delete(), S_OK);
  EXPECT_EQ(Received(ProcedureOf(def, "Delete")), One({"ObjectId", "AuditComponent"}));
  // An empty id is what marks a record as deleted: the refusal test and
  // MembersAreCreatedOnceAndDeleted expect E_VREL_INVALID_OBJECT from such a record.
  EXPECT_FALSE(loaded.VrelRecord().GetId(key->getId, &loaded).IsValid());
  // Looking up an id that has no row is a success with an empty vector, so the result code alone
  // does not tell whether the row exists.
  ASSERT_EQ(find(id, found), S_OK);
  EXPECT_TRUE(found.empty());
}

TEST_F(VrelWritesPersonal, EveryCreatableTypeRoundTrips) {
  // The rows that other rows must hang on.
  const CZyVrelID setId = NewRuleSet(u"Owner set").GetIdAttribute(CZyVrelPersonalRuleSet::PRS_ID_OBJECT_ID);
  // These owners are separate from the rule set, schedule and schedule set that the round trips
  // create, because each round trip deletes its own row at the end.
  const CZyVrelID scheduleSetId = NewScheduleSet(u"Owner schedule set");
  const CZyVrelID scheduleId = NewSchedule(u"Owner schedule");

  // NumericId is the changed column, yet Modify also carries IsVoiceMailList, which is why it is
  // passed as updateAlways.
  RoundTrip<CZyVrelPersonalGroup>(&DA::FindPersonalGroupByObjectId, {{u"UserObjectId", user_}},
                                  {"UserObjectId", "DisplayName", "IsVoiceMailList", "NumericId", "VoiceName", "AuditComponent"},
                                  u"NumericId", {"IsVoiceMailList"});
  // Unlike the personal group, this type has no IsVoiceMailList among its parameters and adds
  // nothing of its own to an update.
  RoundTrip<CZyVrelPersonalVoiceMailList>(&DA::FindPersonalVoiceMailListByObjectId, {{u"UserObjectId", user_}},
                                          {"UserObjectId", "DisplayName", "NumericId", "VoiceName", "AuditComponent"}, u"VoiceName");
  RoundTrip<CZyVrelPersonalRuleSet>(
      &DA::FindPersonalRuleSetByObjectId,
      {{u"SubscriberObjectId", user_}, {u"ScheduleSetObjectId", scheduleSetId}},
      {"IsEnabled", "Name", "ScheduleSetObjectId", "VoiceName", "SubscriberObjectId", "AuditComponent"}, u"IsEnabled");
  // Just the subscriber and the rule set must be real here. The destination ids, such as
  // DestCallActionObjectId, get made-up numbers from FillAll and are still expected to be stored
  // and read back.
  RoundTrip<CZyVrelPersonalRule>(
      &DA::FindPersonalRuleByObjectId, {{u"SubscriberObjectId", user_}, {u"PersonalRuleSetObjectId", setId}},
      {"AlwaysTriggerPage", "ClientMatterCode", "DestCallActionObjectId", "DestDtmfAccessIdObjectId", "DestNotificationDeviceObjectId",
       "DestPersonalDestinationGroupObjectId", "DestPersonalDestinationObjectId", "DestPhoneNumberObjectId", "InMeeting", "IsInclusive",
       "IsInternal", "RingAllDestinationsAtOnce", "RuleIndex", "ScreenCall", "TimeRangeEnd", "TimeRangeIndicatesActiveHours",
       "TimeRangeStart", "PersonalRuleSetObjectId", "SubscriberObjectId", "AuditComponent"},
      u"TimeRangeEnd");
  RoundTrip<CZyVrelPersonalDestination>(
      &DA::FindPersonalDestinationByObjectId, {{u"SubscriberObjectId", user_}},
      {"CallPickupTimeout", "DetectTransferLoop", "Name", "PhoneNumber", "TransmitForcedAuthorizationCode", "SubscriberObjectId",
       "AuditComponent"},
      u"PhoneNumber");
  // Shared by the schedule and the schedule set, which have the same three owner columns. All
  // three are set at once so that each is seen to arrive as a parameter.
  const std::map<std::u16string, CZyVrelID> owners = {
      {u"Owner_LocationObjectId", location_}, {u"Owner_PersonalRuleSetObjectId", setId}, {u"Owner_SubscriberObjectId", user_}};
  // LastModified is an ordinary parameter here: the create sends the value FillAll gave it, and
  // the update of EndDate must leave that value in the row.
  RoundTrip<CZyVrelSchedule>(&DA::FindScheduleByObjectId, owners,
                             {"DisplayName", "EndDate", "IsHoliday", "LastModified", "Owner_LocationObjectId",
                              "Owner_PersonalRuleSetObjectId", "Owner_SubscriberObjectId", "StartDate", "AuditComponent"},
                             u"EndDate");
  RoundTrip<CZyVrelScheduleDetail>(
      &DA::FindScheduleDetailByObjectId, {{u"ScheduleObjectId", scheduleId}},
      {"EndDate", "EndTime", "IsActiveFriday", "IsActiveMonday", "IsActiveSaturday", "IsActiveSunday", "IsActiveThursday",
       "IsActiveTuesday", "IsActiveWednesday", "LastModified", "ScheduleObjectId", "StartDate", "StartTime", "AuditComponent"},
      u"IsActiveSunday");
  RoundTrip<CZyVrelScheduleSet>(&DA::FindScheduleSetByObjectId, owners,
                                {"DisplayName", "Owner_LocationObjectId", "Owner_PersonalRuleSetObjectId", "Owner_SubscriberObjectId",
                                 "AuditComponent"},
                                u"DisplayName");
}

// A state that refuses sends nothing and names the class; a procedure that refuses comes back as
// its own failure, with the record as it was.
TEST_F(VrelWritesPersonal, RefusalsSendNothingAndKeepTheRecord) {
  CaptureSink sink({13});
  ClearCalls();
  // One text serves as the trace label and as the diagnostic line to look for. Each call builds
  // its own record, so no case depends on what an earlier one left behind.
  struct Refusal {
    const char* line;
    std::function<HRESULT()> call;
    HRESULT hr;
  };
  // The distribution list is refused with nothing changed, while
  // ListAndContactWriteTheirRecordedName gets S_OK for a loaded list with nothing changed. A
  // record without an id is therefore turned away before the question of changes arises.
  const Refusal cases[] = {
      {"CZyVrelContact::Update: Cannot update deleted/uninitialized CZyVrelContact data",
       [] { CZyVrelContact c; c.SetStringAttribute(CZyVrelContact::MOD_CTCT_STR_VOICE_NAME, u"x.wav"); return c.Update(); },
       E_VREL_INVALID_OBJECT},
      {"CZyVrelDistributionList::Update: Cannot update deleted/uninitialized CZyVrelDistributionList data",
       [] { return CZyVrelDistributionList().Update(); }, E_VREL_INVALID_OBJECT},
      {"CZyVrelNotificationDevice::Update: Cannot update deleted/uninitialized CZyVrelNotificationDevice data",
       [] { CZyVrelNotificationDevice d; d.SetStringAttribute(CZyVrelNotificationDevice::NTDV_MOD_STR_PHONE_NUMBER, u"1"); return d.Update(); },
       E_VREL_INVALID_OBJECT},
      {"CZyVrelPersonalGroup::Delete: Cannot delete deleted/uninitialized CZyVrelPersonalGroup data",
       [] { return CZyVrelPersonalGroup().Delete(); }, E_VREL_INVALID_OBJECT},
      {"CZyVrelPersonalGroupMember::Delete: Cannot delete deleted/uninitialized CZyVrelPersonalGroupMember data",
       [] { return CZyVrelPersonalGroupMember().Delete(); }, E_VREL_INVALID_OBJECT},
      {"CZyVrelPersonalRule::Update: Cannot update deleted/uninitialized CZyVrelPersonalRule data",
       [] { CZyVrelPersonalRule r; r.SetLongAttribute(CZyVrelPersonalRule::PRL_MOD_LONG_RULE_INDEX, 1); return r.Update(); },
       E_VREL_INVALID_OBJECT},
      {"CZyVrelSchedule::Delete: Cannot delete deleted/uninitialized CZyVrelSchedule data", [] { return CZyVrelSchedule().Delete(); },
       E_VREL_INVALID_OBJECT},
      {"CZyVrelScheduleSetMemberMap::Delete: Cannot delete deleted/uninitialized CZyVrelScheduleSetMemberMap data",
       [] {
         // With a schedule but no set, the map counts as uninitialized and nothing is sent. The
         // opposite half, a set without its schedule, is tried in
         // MemberMapIsCreatedOnceAndDeletedByItsPair.
         CZyVrelScheduleSetMemberMap m;
         uint32_t n = 7;
         m.SetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_ID_SCHEDULE_OBJECT_ID, CZyVrelID(n));
         return m.Delete();
       },
       E_VREL_INVALID_OBJECT},
      {"CZyVrelPersonalGroup::Create: Required parameter(s) are not set. Cannot create CZyVrelPersonalGroup data",
       [] {
         // The user and the name are present, so the missing NumericId alone causes the refusal.
         CZyVrelPersonalGroup g;
         g.SetIdAttribute(CZyVrelPersonalGroup::PGRP_MOD_ID_USER_OBJECT_ID, user_);
         g.SetStringAttribute(CZyVrelPersonalGroup::PGRP_MOD_STR_DISPLAY_NAME, u"No number");
         return g.Create();
       },
       E_VREL_MISSING_REQ_DATA},
      {"CZyVrelPersonalRule::Create: Required parameter(s) are not set. Cannot create CZyVrelPersonalRule data",
       [] {  // RuleIndex still -1
         // An index of -1 counts as not set, whereas 0 is accepted in
         // OwnerChangesAloneFollowEachTypesRule. The user's id given as the rule set is no rule
         // set's, which does not matter because the create stops before a procedure could look at
         // it.
         CZyVrelPersonalRule r;
         r.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
         r.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_PERSONAL_RULE_SET_OBJECT_ID, user_);
         return r.Create();
       },
       E_VREL_MISSING_REQ_DATA},
      {"CZyVrelPersonalDestination::Create: Required parameter(s) are not set. Cannot create CZyVrelPersonalDestination data",
       [] {  // no PhoneNumber
         CZyVrelPersonalDestination d;
         d.SetIdAttribute(CZyVrelPersonalDestination::PRD_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
         d.SetStringAttribute(CZyVrelPersonalDestination::PRD_MOD_STR_NAME, u"Home");
         return d.Create();
       },
       E_VREL_MISSING_REQ_DATA},
      {"CZyVrelScheduleSetMemberMap::Create: Required parameter(s) are not set. Cannot create CZyVrelScheduleSetMemberMap data",
       [] {
         // Exclude is set so that the record has a change; without one, Create could report
         // success with nothing to do, as the member test shows for another type.
         CZyVrelScheduleSetMemberMap m;
         m.SetBoolAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_BOOL_EXCLUDE, true);
         return m.Create();
       },
       E_VREL_MISSING_REQ_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.call(), c.hr);
    // The sink gathers lines over the whole loop. The expected texts all differ, so a line left by
    // an earlier case cannot satisfy a later one.
    EXPECT_TRUE(sink.Has(c.line));
  }
  // Counts the whole log instead of asking Calls for one name, so a call to an unexpected
  // procedure would be noticed as well.
  EXPECT_EQ(Scalar("select count(*) from zy_procedure_calls"), "0");

  // A rule set created twice; a group whose user the procedure does not know.
  CZyVrelPersonalRuleSet set = NewRuleSet(u"Twice");
  // The record already has its id from the first create, and that is reported as an error. A
  // member map created twice behaves differently and returns S_OK without a call.
  EXPECT_EQ(set.Create(), E_VREL_DATA_ALREADY_EXISTS);
  EXPECT_TRUE(sink.Has("CZyVrelPersonalRuleSet::Create: CZyVrelPersonalRuleSet record already created. Object Id: " +
                       ToU8(ZyVrelIDAccess::Text(set.GetIdAttribute(CZyVrelPersonalRuleSet::PRS_ID_OBJECT_ID)))));
  CZyVrelPersonalGroup g;
  // The id is well formed, so the check for required data passes and the refusal has to come from
  // the procedure itself.
  uint32_t nobody = 0x0BAD;
  g.SetIdAttribute(CZyVrelPersonalGroup::PGRP_MOD_ID_USER_OBJECT_ID, CZyVrelID(nobody));
  g.SetStringAttribute(CZyVrelPersonalGroup::PGRP_MOD_STR_DISPLAY_NAME, u"Orphan");
  g.SetStringAttribute(CZyVrelPersonalGroup::PGRP_MOD_STR_NUMERIC_ID, u"1");
  const HRESULT hr = g.Create();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(sink.Has("Error in executing SProc OrvaneDirDb.dbo.zyp_PersonalGroupCreate; Description: Error 50004 raised.; "
                       "SP Return Code: C354"));  // no such user
  EXPECT_FALSE(g.GetIdAttribute(CZyVrelPersonalGroup::PGRP_ID_OBJECT_ID).IsValid());
  // After the failure the record has no id and its changes are still pending, so the caller can
  // correct it and call Create again.
  EXPECT_TRUE(g.CheckAttributeChanges());

  // A create procedure that gives no id back fails the create.
  CZyVrelScheduleSet noId;
  noId.SetStringAttribute(CZyVrelScheduleSet::SCST_MOD_STR_DISPLAY_NAME, u"No id");
  {
    // This version returns 0 but never assigns @ObjectId, so the return code says success while
    // the output stays NULL. The enclosing block ends the swap before the last create, which has
    // to meet the testbed's own procedure.
    ProcedureSwap swap("zyp_ScheduleSetCreate",
                       "CREATE PROCEDURE dbo.zyp_ScheduleSetCreate @DisplayName nvarchar(64) = NULL, "
                       "@ObjectId uniqueidentifier = NULL OUTPUT, @AuditComponent nvarchar(64) = NULL AS RETURN 0");
    EXPECT_EQ(noId.Create(), E_VREL_SP_EXEC_FAILURE);
  }
  EXPECT_TRUE(sink.Has("SProc OrvaneDirDb.dbo.zyp_ScheduleSetCreate execution failed. Output Param: ObjectId has null value."));
  EXPECT_TRUE(noId.CheckAttributeChanges());
  // The same record succeeds without setting its name again, because the failed attempt kept the
  // change pending.
  EXPECT_EQ(noId.Create(), S_OK);
}

// The recorded name of a list and of a contact: the one attribute that can be written.
TEST_F(VrelWritesPersonal, ListAndContactWriteTheirRecordedName) {
  std::vector<CZyVrelDistributionList> lists;
  ASSERT_EQ(DA::FindDistributionListByObjectId(IdOf("select ObjectId from vw_DistributionList where VoiceName is not null limit 1"), lists),
            S_OK);
  ASSERT_EQ(lists.size(), 1u);
  CZyVrelDistributionList& list = lists[0];
  list.SetDateAttribute(static_cast<CZyVrelDistributionList::DLST_MOD_DATE_PROP>(401), 1.0);  // refused: no settable date
  ClearCalls();
  // Also shows that the refused date above left no change behind: had it done so, this call would
  // have added an entry to the log checked below.
  EXPECT_EQ(list.Update(), S_OK);  // nothing changed
  list.SetStringAttribute(CZyVrelDistributionList::DLST_MOD_STR_VOICE_NAME, u"list-new.wav");
  EXPECT_EQ(list.Update(), S_OK);
  EXPECT_EQ(list.Update(), S_OK);  // sent once
  // Three updates have run by now and One allows a single logged call, so the first and the last
  // must have sent nothing.
  EXPECT_EQ(Received("zyp_DistributionListModify"), One({"ObjectId", "VoiceName", "AuditComponent"}));
  // Read before the next lookup because list refers into lists, which that lookup refills.
  const CZyVrelID listId = list.GetIdAttribute(CZyVrelDistributionList::DLST_ID_OBJECT_ID);
  ASSERT_EQ(DA::FindDistributionListByObjectId(listId, lists), S_OK);
  EXPECT_EQ(lists.at(0).GetStringAttribute(CZyVrelDistributionList::DLST_STR_VOICE_NAME), u"list-new.wav");

  std::vector<CZyVrelContact> contacts;
  const CZyVrelID contactId = IdOf("select ObjectId from vw_Contact where VoiceName is not null limit 1");
  ASSERT_EQ(DA::FindContactByObjectId(contactId, contacts), S_OK);
  ASSERT_EQ(contacts.size(), 1u);
  contacts[0].SetStringAttribute(CZyVrelContact::MOD_CTCT_STR_VOICE_NAME, u"");  // cleared: sent as NULL
  ASSERT_EQ(contacts[0].Update(), S_OK);
  ASSERT_EQ(DA::FindContactByObjectId(contactId, contacts), S_OK);
  EXPECT_EQ(contacts.at(0).GetStringAttribute(CZyVrelContact::CTCT_STR_VOICE_NAME), u"");
  // The getter gives an empty string for the cleared name, which does not show how the row stores
  // it. The query asks for NULL explicitly.
  EXPECT_EQ(Scalar("select count(*) from vw_Contact where VoiceName is null and ObjectId = '" +
                   ToU8(ZyVrelIDAccess::Text(contactId)) + "'"),
            "1");
}

// A device's Update runs the modify procedure of its Type; a Type without one is refused.
TEST_F(VrelWritesPersonal, NotificationDeviceUpdatesThroughItsTypesProcedure) {
  // Pairs each Type that has a modify procedure with its name. Type 3 is absent, and the second
  // half of the test uses it for the refusal.
  const std::pair<int, const char*> types[] = {{1, "zyp_NotificationDeviceConversationModify"},
                                               {2, "zyp_NotificationDevicePagerModify"},
                                               {4, "zyp_NotificationDeviceSMTPModify"},
                                               {5, "zyp_NotificationDeviceSMSModify"}};
  for (const auto& [type, procedure] : types) {
    SCOPED_TRACE(procedure);
    const CZyVrelID id = IdOf("select ObjectId from vw_NotificationDevice where Type = " + std::to_string(type) + " limit 1");
    std::vector<CZyVrelNotificationDevice> found;
    ASSERT_EQ(DA::FindNotificationDeviceByObjectId(id, found), S_OK);
    ASSERT_EQ(found.size(), 1u);
    CZyVrelNotificationDevice device = found[0];
    // The new value is the opposite of whatever the row holds, so the update is a real change for
    // either starting state.
    const bool active = device.GetBoolAttribute(CZyVrelNotificationDevice::NTDV_BOOL_ACTIVE);
    ClearCalls();
    device.SetBoolAttribute(CZyVrelNotificationDevice::NTDV_MOD_BOOL_ACTIVE, !active);
    ASSERT_EQ(device.Update(), S_OK);
    device.SetStringAttribute(CZyVrelNotificationDevice::NTDV_MOD_STR_PHONE_NUMBER, u"8005550123");
    ASSERT_EQ(device.Update(), S_OK);
    // Calls is used instead of Received, so the order of the parameters is checked too. The second
    // entry has no @Active, which shows that the first update cleared its pending change.
    EXPECT_EQ(Calls(procedure), (std::vector<std::string>{"@ObjectId,@Active,@AuditComponent", "@ObjectId,@PhoneNumber,@AuditComponent"}));
    ASSERT_EQ(DA::FindNotificationDeviceByObjectId(id, found), S_OK);
    EXPECT_EQ(found.at(0).GetBoolAttribute(CZyVrelNotificationDevice::NTDV_BOOL_ACTIVE), !active);
    EXPECT_EQ(found.at(0).GetStringAttribute(CZyVrelNotificationDevice::NTDV_STR_PHONE_NUMBER), u"8005550123");
  }

  const std::string odd = "{0DDC0DE0-0000-4000-8000-000000000003}";
  // Inserted by SQL because the test needs a device whose Type has no modify procedure. The fixed
  // id lets the lookup below find exactly this row.
  Exec("insert into tbl_NotificationDevice (ObjectId, Type, Active) values ('" + odd + "', 3, 0)");
  std::vector<CZyVrelNotificationDevice> found;
  ASSERT_EQ(DA::FindNotificationDeviceByObjectId(CZyVrelID(ToU16(odd)), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  found[0].SetBoolAttribute(CZyVrelNotificationDevice::NTDV_MOD_BOOL_ACTIVE, true);
  found[0].SetLongAttribute(static_cast<CZyVrelNotificationDevice::NTDV_MOD_LONG_PROP>(309), 2);  // Type cannot be set
  CaptureSink sink({11});
  ClearCalls();
  EXPECT_EQ(found[0].Update(), E_VREL_INVALID_OBJECT);
  // The message still says 3, so the attempt to set Type to 2 had no effect. Had it been taken,
  // the update would have had a procedure to run, that of the pager.
  EXPECT_TRUE(sink.Has("CZyVrelNotificationDevice::Update: Invalid Notification Device Type: 3"));
  EXPECT_EQ(Scalar("select count(*) from zy_procedure_calls"), "0");
  // The refused update keeps the new Active value pending instead of dropping it.
  EXPECT_TRUE(found[0].CheckAttributeChanges());
}

// Owners fixed at creation: a change of a list's, a rule set's or a destination's owner alone is no
// change; a rule's owners count as changes but are never sent by Update.
TEST_F(VrelWritesPersonal, OwnerChangesAloneFollowEachTypesRule) {
  uint32_t n = 0x51;
  const CZyVrelID other(n);
  ClearCalls();
  // The log was cleared first because this create is itself checked. NewGroup sets neither
  // IsVoiceMailList nor VoiceName, yet the first is sent and the second is left out.
  CZyVrelPersonalGroup group = NewGroup(u"Owned", u"8");
  // A new group is a voice-mail list.
  EXPECT_EQ(Received("zyp_PersonalGroupCreate"),
            One({"UserObjectId", "DisplayName", "IsVoiceMailList", "NumericId", "AuditComponent", "ObjectId"}));
  EXPECT_TRUE(group.GetBoolAttribute(CZyVrelPersonalGroup::PGRP_BOOL_IS_VOICE_MAIL_LIST));
  group.SetIdAttribute(CZyVrelPersonalGroup::PGRP_MOD_ID_USER_OBJECT_ID, other);
  EXPECT_FALSE(group.CheckAttributeChanges());
  EXPECT_EQ(group.Update(), S_OK);
  group.SetBoolAttribute(CZyVrelPersonalGroup::PGRP_MOD_BOOL_IS_VOICE_MAIL_LIST, false);
  EXPECT_EQ(group.Update(), S_OK);
  // Of the two updates above just the second made a call, and that call leaves out UserObjectId
  // although the user had been changed on the record.
  EXPECT_EQ(Received("zyp_PersonalGroupModify"), One({"ObjectId", "IsVoiceMailList", "AuditComponent"}));
  EXPECT_EQ(Scalar("select IsVoiceMailList from vw_PersonalGroup where ObjectId = '" +
                   ToU8(ZyVrelIDAccess::Text(group.GetIdAttribute(CZyVrelPersonalGroup::PGRP_ID_OBJECT_ID))) + "'"),
            "0");

  CZyVrelPersonalRuleSet set = NewRuleSet(u"Owned set");
  // The owner is changed after the create, so the row already has its real owner and the later
  // Update has this one change to consider. The destination and the rule below are prepared the
  // same way.
  set.SetIdAttribute(CZyVrelPersonalRuleSet::PRS_MOD_ID_SUBSCRIBER_OBJECT_ID, other);
  CZyVrelPersonalDestination dest;
  dest.SetIdAttribute(CZyVrelPersonalDestination::PRD_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
  dest.SetStringAttribute(CZyVrelPersonalDestination::PRD_MOD_STR_NAME, u"Cabin");
  dest.SetStringAttribute(CZyVrelPersonalDestination::PRD_MOD_STR_PHONE_NUMBER, u"5550001");
  ASSERT_EQ(dest.Create(), S_OK);
  dest.SetIdAttribute(CZyVrelPersonalDestination::PRD_MOD_ID_SUBSCRIBER_OBJECT_ID, other);
  CZyVrelPersonalRule rule;
  rule.SetLongAttribute(CZyVrelPersonalRule::PRL_MOD_LONG_RULE_INDEX, 0);  // 0 is an index
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_PERSONAL_RULE_SET_OBJECT_ID, set.GetIdAttribute(CZyVrelPersonalRuleSet::PRS_ID_OBJECT_ID));
  ASSERT_EQ(rule.Create(), S_OK);
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_SUBSCRIBER_OBJECT_ID, other);
  ClearCalls();
  EXPECT_EQ(set.Update(), S_OK);
  EXPECT_EQ(dest.Update(), S_OK);
  EXPECT_EQ(rule.Update(), S_OK);
  EXPECT_TRUE(Calls("zyp_PersonalRuleSetModify").empty());
  EXPECT_TRUE(Calls("zyp_PersonalDestinationModify").empty());
  // The rule set and the destination send nothing, but the rule does make a call, which carries
  // its id and the audit name and leaves the owner out.
  EXPECT_EQ(Calls("zyp_PersonalRuleModify"), std::vector<std::string>{"@ObjectId,@AuditComponent"});
  // The update clears the pending mark even though the new owner was not sent, so a second Update
  // would have nothing to do.
  EXPECT_FALSE(rule.CheckAttributeChanges());
}

// Members of personal groups and voice-mail lists.
TEST_F(VrelWritesPersonal, MembersAreCreatedOnceAndDeleted) {
  const CZyVrelID groupId = NewGroup(u"Members", u"11").GetIdAttribute(CZyVrelPersonalGroup::PGRP_ID_OBJECT_ID);

  CZyVrelPersonalGroupMember member;
  {
    // The sink lives for this block alone, so it holds what the refused setter wrote. The refusal
    // is reported through the trace because the setter's result is not checked here.
    CaptureSink sink({12, 17});
    member.SetIdAttribute(static_cast<CZyVrelPersonalGroupMember::PGM_MOD_ID_PROP>(607), user_);  // no such id
    EXPECT_TRUE(sink.Has("CZyVrelPersonalGroupMember::SetIdAttribute: AttrId: 607, AttrValue: " + ToU8(ZyVrelIDAccess::Text(user_))));
    EXPECT_TRUE(sink.Has("CZyVrelPersonalGroupMember::SetIdAttribute: Cannot set invalid Id attribute: 607."));
  }
  member.SetIdAttribute(CZyVrelPersonalGroupMember::PGM_MOD_ID_PERSONAL_GROUP_OBJECT_ID, groupId);
  member.SetIdAttribute(CZyVrelPersonalGroupMember::PGM_MOD_ID_MEMBER_USER_OBJECT_ID, user_);
  ClearCalls();
  ASSERT_EQ(member.Create(), S_OK);
  EXPECT_EQ(Received("zyp_PersonalGroupMemberCreate"), One({"MemberUserObjectId", "PersonalGroupObjectId", "AuditComponent", "ObjectId"}));
  const CZyVrelID memberId = member.GetIdAttribute(CZyVrelPersonalGroupMember::PGM_ID_OBJECT_ID);
  std::vector<CZyVrelPersonalGroupMember> found;
  ASSERT_EQ(DA::FindPersonalGroupMemberByObjectId(memberId, found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetIdAttribute(CZyVrelPersonalGroupMember::PGM_ID_MEMBER_USER_OBJECT_ID), user_);
  EXPECT_EQ(found[0].GetIdAttribute(CZyVrelPersonalGroupMember::PGM_ID_PERSONAL_GROUP_OBJECT_ID), groupId);
  ASSERT_EQ(member.Delete(), S_OK);
  EXPECT_FALSE(member.GetIdAttribute(CZyVrelPersonalGroupMember::PGM_ID_OBJECT_ID).IsValid());
  // Delete empties the member's own id and leaves its other attributes, so the record still tells
  // which group it belonged to.
  EXPECT_EQ(member.GetIdAttribute(CZyVrelPersonalGroupMember::PGM_ID_PERSONAL_GROUP_OBJECT_ID), groupId);
  {
    // Nothing raised since the delete: nothing to create.
    CaptureSink sink({12});
    ClearCalls();
    // With its id gone the record is not treated as already created, and with no changes pending
    // there is nothing to send. The result is success, so S_OK from Create does not prove that a
    // row exists.
    EXPECT_EQ(member.Create(), S_OK);
    EXPECT_TRUE(sink.Has("CZyVrelPersonalGroupMember::Create: No changes in CZyVrelPersonalGroupMember to perform the Create"));
    EXPECT_TRUE(Calls("zyp_PersonalGroupMemberCreate").empty());
  }
  ASSERT_EQ(DA::FindPersonalGroupMemberByObjectId(memberId, found), S_OK);
  EXPECT_TRUE(found.empty());

  // The group seen as a voice-mail list takes a member of its own kind.
  CZyVrelPersonalVoiceMailListMember vm;
  // The personal group's id is used directly as the list's id, so both member types hang on the
  // same row.
  vm.SetIdAttribute(CZyVrelPersonalVoiceMailListMember::PVLM_MOD_ID_PERSONAL_VOICE_MAIL_LIST_OBJECT_ID, groupId);
  vm.SetIdAttribute(CZyVrelPersonalVoiceMailListMember::PVLM_MOD_ID_MEMBER_SUBSCRIBER_OBJECT_ID, user_);
  ASSERT_EQ(vm.Create(), S_OK);
  std::vector<CZyVrelPersonalVoiceMailListMember> vms;
  ASSERT_EQ(DA::FindPersonalVoiceMailListMemberByObjectId(vm.GetIdAttribute(CZyVrelPersonalVoiceMailListMember::PVLM_ID_OBJECT_ID), vms), S_OK);
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0].GetIdAttribute(CZyVrelPersonalVoiceMailListMember::PVLM_ID_MEMBER_SUBSCRIBER_OBJECT_ID), user_);
  ASSERT_EQ(vm.Delete(), S_OK);
  // The first delete emptied the id, so the second is refused as for a record that was never
  // created.
  EXPECT_EQ(vm.Delete(), E_VREL_INVALID_OBJECT);
}

// The member map is named by its set and schedule: created once, deleted by the pair.
TEST_F(VrelWritesPersonal, MemberMapIsCreatedOnceAndDeletedByItsPair) {
  const CZyVrelID setId = NewScheduleSet(u"Mapped");
  const CZyVrelID scheduleId = NewSchedule(u"Mapped schedule");

  CZyVrelScheduleSetMemberMap map;
  map.SetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_ID_SCHEDULE_OBJECT_ID, scheduleId);
  map.SetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_ID_SCHEDULE_SET_OBJECT_ID, setId);
  map.SetBoolAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_BOOL_EXCLUDE, true);
  ClearCalls();
  ASSERT_EQ(map.Create(), S_OK);
  EXPECT_EQ(map.Create(), S_OK);  // nothing raised: no second call
  // The list has no @ObjectId, unlike the creates of the other types, because the pair of ids
  // identifies the row. The single entry also covers the second Create above.
  EXPECT_EQ(Calls("zyp_ScheduleSetMemberMapCreate"), std::vector<std::string>{"@ScheduleObjectId,@ScheduleSetObjectId,@Exclude,@AuditComponent"});
  std::vector<CZyVrelScheduleSetMemberMap> rows;
  ASSERT_EQ(DA::FindScheduleSetMemberMapByScheduleSetObjectId(setId, rows), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_ID_SCHEDULE_OBJECT_ID), scheduleId);
  EXPECT_TRUE(rows[0].GetBoolAttribute(CZyVrelScheduleSetMemberMap::SCMP_BOOL_EXCLUDE));
  EXPECT_EQ(rows[0].Create(), S_OK);  // a row read is not created again
  // The log has not been cleared since the first create, so a size of 1 means that neither
  // repeated Create reached the procedure.
  EXPECT_EQ(Calls("zyp_ScheduleSetMemberMapCreate").size(), 1u);

  // Without its schedule the pair names no row: the procedure refuses rather than emptying the set.
  CZyVrelScheduleSetMemberMap half;
  half.SetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_MOD_ID_SCHEDULE_SET_OBJECT_ID, setId);
  EXPECT_TRUE(FAILED(half.Delete()));
  // The failed delete must leave the set id in place, as an emptied one would make the record look
  // deleted.
  EXPECT_EQ(half.GetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_ID_SCHEDULE_SET_OBJECT_ID), setId);
  // Clears what the failed delete may have logged under the same procedure name, so that the
  // comparison below sees one call.
  ClearCalls();
  ASSERT_EQ(rows[0].Delete(), S_OK);
  EXPECT_EQ(Calls("zyp_ScheduleSetMemberMapDelete"), std::vector<std::string>{"@ScheduleObjectId,@ScheduleSetObjectId,@AuditComponent"});
  EXPECT_EQ(rows[0].GetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_ID_SCHEDULE_OBJECT_ID), scheduleId);
  // The set id is emptied and the schedule id stays. That is the state in which the refusal test
  // expects Delete to return E_VREL_INVALID_OBJECT.
  EXPECT_FALSE(rows[0].GetIdAttribute(CZyVrelScheduleSetMemberMap::SCMP_ID_SCHEDULE_SET_OBJECT_ID).IsValid());
  ASSERT_EQ(DA::FindScheduleSetMemberMapByScheduleSetObjectId(setId, rows), S_OK);
  EXPECT_TRUE(rows.empty());
}

// A destination id cleared on a rule is cleared in the row; two processes writing different
// attributes of one rule set keep both changes.
TEST_F(VrelWritesPersonal, ClearedIdsAndTwoWriters) {
  const CZyVrelID setId = NewRuleSet(u"Shared").GetIdAttribute(CZyVrelPersonalRuleSet::PRS_ID_OBJECT_ID);
  CZyVrelPersonalRule rule;
  rule.SetLongAttribute(CZyVrelPersonalRule::PRL_MOD_LONG_RULE_INDEX, 1);
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_PERSONAL_RULE_SET_OBJECT_ID, setId);
  // The location's id serves as a valid value to clear later; the column accepts an id that
  // belongs to no phone number.
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_DEST_PHONE_NUMBER_OBJECT_ID, location_);
  ASSERT_EQ(rule.Create(), S_OK);
  // An empty id is a change like another one. Update has to send it so that the column is cleared;
  // if it were skipped as having no value, the old id would remain in the row.
  rule.SetIdAttribute(CZyVrelPersonalRule::PRL_MOD_ID_DEST_PHONE_NUMBER_OBJECT_ID, CZyVrelID());
  ASSERT_EQ(rule.Update(), S_OK);
  std::vector<CZyVrelPersonalRule> rules;
  ASSERT_EQ(DA::FindPersonalRuleByObjectId(rule.GetIdAttribute(CZyVrelPersonalRule::PRL_ID_OBJECT_ID), rules), S_OK);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_FALSE(rules[0].GetIdAttribute(CZyVrelPersonalRule::PRL_ID_DEST_PHONE_NUMBER_OBJECT_ID).IsValid());
  EXPECT_EQ(rules[0].GetLongAttribute(CZyVrelPersonalRule::PRL_LONG_RULE_INDEX), 1);

  // Both processes load the rule set first; each then sends only its own change.
  std::vector<CZyVrelPersonalRuleSet> mine;
  // Has to happen before the child runs, so that this copy still holds the old recording name.
  // Loaded afterwards, it would already contain the child's change and the test would prove
  // nothing.
  ASSERT_EQ(DA::FindPersonalRuleSetByObjectId(setId, mine), S_OK);
  ASSERT_EQ(mine.size(), 1u);
  // The filter selects the child's suite alone, so the child does not start this test again.
  // Google Test also exits with 0 when a test is skipped, so this check alone does not show that
  // the child wrote; the recorded name compared at the end does.
  ASSERT_EQ(RunChild("VrelWritesPersonalChild.*", {"ZY_VREL_CHILD_RULE_SET=" + ToU8(ZyVrelIDAccess::Text(setId))}), 0);
  mine[0].SetStringAttribute(CZyVrelPersonalRuleSet::PRS_MOD_STR_NAME, u"Renamed");
  ASSERT_EQ(mine[0].Update(), S_OK);
  ASSERT_EQ(DA::FindPersonalRuleSetByObjectId(setId, mine), S_OK);
  EXPECT_EQ(mine.at(0).GetStringAttribute(CZyVrelPersonalRuleSet::PRS_STR_NAME), u"Renamed");
  // Were Update to send the whole record, the recording name loaded before the child ran would
  // replace "renamed.wav" here.
  EXPECT_EQ(mine.at(0).GetStringAttribute(CZyVrelPersonalRuleSet::PRS_STR_VOICE_NAME), u"renamed.wav");
}

// The other process of the test above: this program again, with the rule set in its environment.
TEST(VrelWritesPersonalChild, RenamesTheRecording) {
  // Missing in an ordinary run of the whole program, where this test then shows as skipped instead
  // of failed.
  const char* set = getenv("ZY_VREL_CHILD_RULE_SET");
  if (set == nullptr) GTEST_SKIP() << "run by ClearedIdsAndTwoWriters";
  std::vector<CZyVrelPersonalRuleSet> found;
  ASSERT_EQ(DA::FindPersonalRuleSetByObjectId(CZyVrelID(ToU16(set)), found), S_OK);
  // A failed assertion gives the process a nonzero exit status, which is how the parent test
  // learns of it.
  ASSERT_EQ(found.size(), 1u);
  found[0].SetStringAttribute(CZyVrelPersonalRuleSet::PRS_MOD_STR_VOICE_NAME, u"renamed.wav");
  ASSERT_EQ(found[0].Update(), S_OK);
}

// A personal destination's setters trace the id and value first, also for an id they refuse.
TEST_F(VrelWritesPersonal, DestinationSettersTraceFirst) {
  CaptureSink sink({12, 17});
  CZyVrelPersonalDestination d;
  // 799 is cast into the enum to get an id the setter refuses. The valid call after it shows that
  // tracing works the same way for an accepted id.
  d.SetBoolAttribute(static_cast<CZyVrelPersonalDestination::PRD_MOD_BOOL_PROP>(799), true);
  d.SetLongAttribute(CZyVrelPersonalDestination::PRD_MOD_LONG_CALL_PICKUP_TIMEOUT, 25);
  const auto lines = sink.Lines();
  // Stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_GE(lines.size(), 3u);
  // Searching backwards from position 0 can match just at the start, so this is a test for a
  // prefix. The refusal on the next line may have text in front of it and is therefore searched
  // for anywhere.
  EXPECT_EQ(lines[0].rfind("CZyVrelPersonalDestination::SetBoolAttribute: AttrId: 799, AttrValue: True", 0), 0u);
  EXPECT_NE(lines[1].find("CZyVrelPersonalDestination::SetBoolAttribute: Cannot set invalid Boolean attribute: 799."), std::string::npos);
  EXPECT_EQ(lines[2].rfind("CZyVrelPersonalDestination::SetLongAttribute: AttrId: 801, AttrValue: 25", 0), 0u);
  // The refused setter was given true, so false here shows that the value did not land in the
  // destination's boolean attribute.
  EXPECT_FALSE(d.GetBoolAttribute(CZyVrelPersonalDestination::PRD_BOOL_DETECT_TRANSFER_LOOP));
  EXPECT_EQ(d.GetLongAttribute(CZyVrelPersonalDestination::PRD_LONG_CALL_PICKUP_TIMEOUT), 25);
}

}  // namespace
}  // namespace zy::vreltest
