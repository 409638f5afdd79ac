// Awkward rows of the user, list and notification exports: a voice-mail list without a display name
// whose members are a user that no longer exists and a personal group, a voice-mail list whose owner
// is no user, an alternate extension of index 2, a phone number that logs on without an owner, rules
// that must not be exported (one of an inactive device, one without events), and public and
// voice-mail lists whose voice name is missing, too short, or named with blanks around it. Their ids
// come from a generator of their own, so the rest of the sample stays as it is.
#include "testbed/sample.h"

namespace zy::testbed {

void Sample::AwkwardListsAndDevices() {
  Rng rng(options_.seed ^ 0x5A17EDULL);
  const std::string& owner = w_.users[0];

  const std::string unnamed = rng.Guid();
  T("tbl_PersonalGroup").Text("ObjectId", unnamed).Text("UserObjectId", owner).Bool("IsVoiceMailList", true)
      .Text("NumericId", "9").Text("Alias", "unnamed.list").Null("DisplayName").Null("VoiceName").InsertSparse();
  const std::string plain = rng.Guid();
  T("tbl_PersonalGroup").Text("ObjectId", plain).Text("UserObjectId", owner).Bool("IsVoiceMailList", false)
      .Text("NumericId", "8").Text("Alias", "plain.list").Text("DisplayName", "Plain").InsertSparse();
  auto member = [&](const std::string& group, const char* column, const std::string& target) {
    T("tbl_PersonalGroupMember").Text("ObjectId", rng.Guid()).Text("PersonalGroupObjectId", group).Text(column, target)
        .InsertSparse();
  };
  member(unnamed, "MemberUserObjectId", rng.Guid());  // a user that no longer exists
  member(unnamed, "MemberPersonalGroupObjectId", plain);
  member(unnamed, "MemberUserObjectId", w_.users[1]);

  const std::string orphan = rng.Guid();
  T("tbl_PersonalGroup").Text("ObjectId", orphan).Text("UserObjectId", rng.Guid()).Bool("IsVoiceMailList", true)
      .Text("NumericId", "7").Text("Alias", "orphan.list").Text("DisplayName", "Orphan").InsertSparse();
  member(orphan, "MemberUserObjectId", w_.users[1]);

  T("tbl_DtmfAccessId").Text("ObjectId", rng.Guid()).Text("DtmfAccessId", "7" + w_.userExtensions[1]).Int("IdIndex", 2)
      .Text("DisplayName", "Second alternate extension").Text("Parent_SubscriberObjectId", w_.users[1]).InsertSparse();
  T("tbl_PhoneNumber").Text("ObjectId", rng.Guid()).Text("PhoneNumber", "5550199").Bool("AutoLogon", true)
      .Int("PhoneType", 1).Null("Owner_UserObjectId").InsertSparse();

  auto rule = [&](const std::string& device, bool withEvent) {
    const std::string id = rng.Guid();
    T("tbl_NotificationRule").Text("ObjectId", id).Text("DisplayName", "Never exported").Text("NotificationDeviceObjectId", device)
        .Text("SubscriberObjectId", w_.users[2]).InsertSparse();
    T("tbl_NotificationRuleCriteria").Text("ObjectId", rng.Guid()).Text("NotificationRuleObjectId", id)
        .Int("NotificationCriteria", 1).InsertSparse();
    if (withEvent)
      T("tbl_NotificationRuleEvent").Text("ObjectId", rng.Guid()).Text("NotificationRuleObjectId", id)
          .Int("NotificationEvent", 1).InsertSparse();
  };
  const std::string inactive = rng.Guid(), active = rng.Guid();
  T("tbl_NotificationDevice").Text("ObjectId", inactive).Text("SubscriberObjectId", w_.users[2]).Int("Type", 1)
      .Text("DeviceName", "Old Phone").Bool("Active", false).Text("PhoneNumber", "5550123").InsertSparse();
  T("tbl_NotificationDevice").Text("ObjectId", active).Text("SubscriberObjectId", w_.users[2]).Int("Type", 2)
      .Text("DeviceName", "Quiet Pager").Bool("Active", true).InsertSparse();
  rule(inactive, true);  // its device is not active
  rule(active, false);   // no event

  // Lists without members whose voice name is not there, too short, or named with blanks around it.
  files_.WriteTiny("dlname_tiny.wav");
  files_.WriteTiny("plist_tiny.wav");
  files_.Write("dlname_padded.wav", 300);
  files_.Write("plist_padded.wav", 300);
  const struct {
    const char* name;
    const char* alias;
    const char* publicVoice;
    const char* privateVoice;
  } voices[] = {{"Missing", "missing", "dlname_missing.wav", "plist_missing.wav"},
                {"Tiny", "tiny", "dlname_tiny.wav", "plist_tiny.wav"},
                {"Padded", "padded", "  dlname_padded.wav ", "  plist_padded.wav "}};
  int number = 7101;
  for (const auto& v : voices) {
    const std::string name = v.name, alias = v.alias, digits = std::to_string(number++);
    T("tbl_DistributionList").Text("ObjectId", rng.Guid()).Text("Alias", "voice." + alias)
        .Text("DisplayName", name + " Voice Name List").Text("DtmfAccessId", digits).Bool("IsPublic", true)
        .Text("VoiceName", v.publicVoice).InsertSparse();
    T("tbl_PersonalGroup").Text("ObjectId", rng.Guid()).Text("UserObjectId", owner).Bool("IsVoiceMailList", true)
        .Text("NumericId", digits).Text("Alias", "voice." + alias + ".list").Text("DisplayName", name + " Voice Name")
        .Text("VoiceName", v.privateVoice).InsertSparse();
  }
}

}  // namespace zy::testbed
