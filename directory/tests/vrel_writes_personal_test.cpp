// Writes of lists, contacts, personal groups and voice-mail lists, notification devices, personal
// rules and destinations and schedules against the testbed's procedures: the parameters each write
// sends (read from the binders' lines), what the query interface reads back, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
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

std::u16string Column(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Db(), sql.c_str(), -1, &st, nullptr);
  std::u16string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
    out = ToU16(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}
CZyVrelID IdOf(const std::string& sql) { return CZyVrelID(Column(sql)); }

// The parameters of each call of a procedure since the last ClearCalls, each list sorted (the
// parameters are bound by name, so their order carries nothing).
std::vector<std::vector<std::string>> Received(const std::string& procedure) {
  std::vector<std::vector<std::string>> out;
  for (const auto& call : Calls(procedure)) {
    std::vector<std::string> names;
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
std::vector<std::vector<std::string>> One(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return {names};
}

// "zyp_PersonalGroupCreate" for CZyVrelPersonalGroup and "Create".
std::string ProcedureOf(const ClassDef& def, const std::string& op) {
  return "zyp_" + ToU8(def.name).substr(7) + op;
}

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
    if (a.setId < 500 || a.column == nullptr) continue;
    switch (a.kind) {
      case Kind::kString: rec.SetString(a.setId, u"v" + ToU16(std::to_string(a.setId + bump)), self); break;
      case Kind::kId: {
        auto it = ids.find(a.column);
        uint32_t number = static_cast<uint32_t>(a.setId + bump);  // a valid id that names nothing
        rec.SetId(a.setId, it != ids.end() ? it->second : CZyVrelID(number), self);
        break;
      }
      case Kind::kBool: rec.SetBool(a.setId, bump == 0, self); break;
      case Kind::kLong:
      case Kind::kShort: rec.SetLong(a.setId, a.setId % 100 + bump, self); break;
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
  return false;
}

class VrelWritesPersonal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server();
    user_ = IdOf("select ObjectId from vw_Subscriber where IsTemplate = 0 and DisplayName is not null limit 1");
    location_ = IdOf("select ObjectId from vw_LocationVms limit 1");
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
  const AttributeDef* key = ByColumn(def, u"ObjectId");
  ASSERT_NE(key, nullptr);
  T rec;
  FillAll(rec.VrelRecord(), &rec, ids);
  ClearCalls();
  ASSERT_EQ(rec.Create(), S_OK);
  std::vector<std::string> expected = createParams;
  expected.push_back("ObjectId");  // the id output
  EXPECT_EQ(Received(ProcedureOf(def, "Create")), One(expected));
  const CZyVrelID id = rec.VrelRecord().GetId(key->getId, &rec);
  ASSERT_TRUE(id.IsValid());
  EXPECT_FALSE(rec.CheckAttributeChanges());
  std::vector<T> found;
  ASSERT_EQ(find(id, found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  for (uint16_t i = 0; i < def.count; ++i) {
    const AttributeDef& a = def.attributes[i];
    if (a.column != nullptr && a.getId >= 0) {
      EXPECT_TRUE(Same(rec.VrelRecord(), found[0].VrelRecord(), a)) << ToU8(a.column);
    }
  }

  T other;
  FillAll(other.VrelRecord(), &other, ids, 1);  // the values to change to
  const AttributeDef* c = ByColumn(def, changed);
  ASSERT_NE(c, nullptr);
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
  std::vector<std::string> updated = {"ObjectId", ToU8(changed), "AuditComponent"};
  updated.insert(updated.end(), updateAlways.begin(), updateAlways.end());
  EXPECT_EQ(Received(ProcedureOf(def, "Modify")), One(updated));
  ASSERT_EQ(find(id, found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  for (uint16_t i = 0; i < def.count; ++i) {
    const AttributeDef& a = def.attributes[i];
    if (a.column == nullptr || a.getId < 0) continue;
    EXPECT_TRUE(Same(&a == c ? other.VrelRecord() : rec.VrelRecord(), found[0].VrelRecord(), a)) << ToU8(a.column);
  }

  ClearCalls();
  ASSERT_EQ(loaded.Delete(), S_OK);
  EXPECT_EQ(Received(ProcedureOf(def, "Delete")), One({"ObjectId", "AuditComponent"}));
  EXPECT_FALSE(loaded.VrelRecord().GetId(key->getId, &loaded).IsValid());
  ASSERT_EQ(find(id, found), S_OK);
  EXPECT_TRUE(found.empty());
}

TEST_F(VrelWritesPersonal, EveryCreatableTypeRoundTrips) {
  // The rows that other rows must hang on.
  CZyVrelPersonalRuleSet set;
  set.SetStringAttribute(CZyVrelPersonalRuleSet::PRS_MOD_STR_NAME, u"Owner set");
  set.SetIdAttribute(CZyVrelPersonalRuleSet::PRS_MOD_ID_SUBSCRIBER_OBJECT_ID, user_);
  ASSERT_EQ(set.Create(), S_OK);
  const CZyVrelID setId = set.GetIdAttribute(CZyVrelPersonalRuleSet::PRS_ID_OBJECT_ID);
  CZyVrelScheduleSet scheduleSet;
  scheduleSet.SetStringAttribute(CZyVrelScheduleSet::SCST_MOD_STR_DISPLAY_NAME, u"Owner schedule set");
  ASSERT_EQ(scheduleSet.Create(), S_OK);
  CZyVrelSchedule schedule;
  schedule.SetStringAttribute(CZyVrelSchedule::SKED_MOD_STR_DISPLAY_NAME, u"Owner schedule");
  ASSERT_EQ(schedule.Create(), S_OK);

  RoundTrip<CZyVrelPersonalGroup>(&DA::FindPersonalGroupByObjectId, {{u"UserObjectId", user_}},
                                  {"UserObjectId", "DisplayName", "IsVoiceMailList", "NumericId", "VoiceName", "AuditComponent"},
                                  u"NumericId", {"IsVoiceMailList"});
  RoundTrip<CZyVrelPersonalVoiceMailList>(&DA::FindPersonalVoiceMailListByObjectId, {{u"UserObjectId", user_}},
                                          {"UserObjectId", "DisplayName", "NumericId", "VoiceName", "AuditComponent"}, u"VoiceName");
  RoundTrip<CZyVrelPersonalRuleSet>(
      &DA::FindPersonalRuleSetByObjectId,
      {{u"SubscriberObjectId", user_}, {u"ScheduleSetObjectId", scheduleSet.GetIdAttribute(CZyVrelScheduleSet::SCST_ID_OBJECT_ID)}},
      {"IsEnabled", "Name", "ScheduleSetObjectId", "VoiceName", "SubscriberObjectId", "AuditComponent"}, u"IsEnabled");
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
  const std::map<std::u16string, CZyVrelID> owners = {
      {u"Owner_LocationObjectId", location_}, {u"Owner_PersonalRuleSetObjectId", setId}, {u"Owner_SubscriberObjectId", user_}};
  RoundTrip<CZyVrelSchedule>(&DA::FindScheduleByObjectId, owners,
                             {"DisplayName", "EndDate", "IsHoliday", "LastModified", "Owner_LocationObjectId",
                              "Owner_PersonalRuleSetObjectId", "Owner_SubscriberObjectId", "StartDate", "AuditComponent"},
                             u"EndDate");
  RoundTrip<CZyVrelScheduleDetail>(
      &DA::FindScheduleDetailByObjectId, {{u"ScheduleObjectId", schedule.GetIdAttribute(CZyVrelSchedule::SKED_ID_OBJECT_ID)}},
      {"EndDate", "EndTime", "IsActiveFriday", "IsActiveMonday", "IsActiveSaturday", "IsActiveSunday", "IsActiveThursday",
       "IsActiveTuesday", "IsActiveWednesday", "LastModified", "ScheduleObjectId", "StartDate", "StartTime", "AuditComponent"},
      u"IsActiveSunday");
  RoundTrip<CZyVrelScheduleSet>(&DA::FindScheduleSetByObjectId, owners,
                                {"DisplayName", "Owner_LocationObjectId", "Owner_PersonalRuleSetObjectId", "Owner_SubscriberObjectId",
                                 "AuditComponent"},
                                u"DisplayName");
}

}  // namespace
}  // namespace zy::vreltest
