// System objects: time zones, locations, switches, classes of service, restriction tables, roles,
// mailbox stores, schedules, routing rules and the settings tree.
#include <cstdio>

#include "testbed/message_store.h"
#include "testbed/sample.h"

namespace zy::testbed {

// Writes the system-wide rows and keeps their ids in w_, so that later methods can refer to them,
// often by position in a vector: Subscriber() uses switches[0], Credentials() uses
// credentialPolicies[0] and [1], Configuration() uses switches[0]. It must run before those
// methods. It also reads w_.goodbyeHandler, which has to be filled in beforehand. Ids come from
// rng_ in program order, so one extra draw here changes the ids drawn after it.
void Sample::System() {
  // The bias is in minutes and is what must be added to local time to get UTC, so zones west of
  // Greenwich are positive: eight hours behind is 8 * 60 = 480, nine hours ahead is -540.
  struct Zone { int id; const char* name; int bias; };
  const Zone zones[] = {{4, "(GMT-08:00) Pacific Time (US & Canada)", 480}, {35, "(GMT-05:00) Eastern Time (US & Canada)", 300},
                        {85, "(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", 0},
                        {110, "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", -60},
                        {235, "(GMT+09:00) Osaka, Sapporo, Tokyo", -540}};
  for (const Zone& z : zones) {
    // A daylight bias of -60 is added to the standard one, so Pacific time goes from 480 to 420 in
    // summer. Zone 235 keeps 0 because it has no summer time.
    T("tbl_TimeZone").Int("TimeZoneId", z.id).Int("LanguageCode", 1033).Text("DisplayName", z.name).Int("Bias", z.bias)
        .Int("DaylightBias", z.bias == 0 || z.id == 235 ? 0 : -60).Insert();
    // Subscriber() picks a zone with i % timeZones.size(), so the list must not be empty by then,
    // and its order decides which user gets which zone.
    w_.timeZones.push_back(z.id);
  }

  // Both ids are kept because later rows need them. Most of the rows below name the local location
  // as their owner, so it has to exist before them.
  w_.localLocation = rng_.Guid();
  w_.remoteLocation = rng_.Guid();
  T("tbl_Location").Text("ObjectId", w_.localLocation).Text("DisplayName", "Local VMS").Text("DtmfName", DtmfName("Local VMS"))
      .Text("DtmfAccessId", "0").Text("SmtpDomain", "orvane.example.test").Text("DialingDomainName", "Main")
      .Bool("IsLocal", true).Int("SchemaMajorVersion", 1).Int("SchemaMinorVersion", 2).Int("SchemaBuild", options_.schemaBuild).Insert();
  T("tbl_Location").Text("ObjectId", w_.remoteLocation).Text("DisplayName", "Branch Office").Text("DtmfName", DtmfName("Branch Office"))
      .Text("DtmfAccessId", "900").Text("SmtpDomain", "branch.example.test").Bool("IsLocal", false).Insert();
  for (const auto& loc : {w_.localLocation, w_.remoteLocation}) {
    T("tbl_VmsCertificate").Text("ObjectId", rng_.Guid()).Text("LocationVMSObjectId", loc).Insert();
    // The access id repeats the one in the tbl_Location row, "0" for the local location and "900"
    // for the branch, so the two places must be changed together. The row has one parent, the
    // location itself, and the other parent columns are null.
    T("tbl_DtmfAccessId").Text("ObjectId", rng_.Guid()).Text("DtmfAccessId", loc == w_.localLocation ? "0" : "900")
        .Int("IdIndex", 0).Text("LocationObjectId", loc).Text("Parent_LocationObjectId", loc).Null("Parent_SubscriberObjectId")
        .Null("Parent_HandlerObjectId").Null("Parent_ContactObjectId").Null("Parent_DistributionListObjectId").Insert();
  }

  // The order matters: the main switch lands at w_.switches[0], which the user, indicator and
  // device rows all name.
  const char* switchNames[] = {"Main PBX", "Branch PBX"};
  for (const char* name : switchNames) {
    std::string id = rng_.Guid();
    w_.switches.push_back(id);
    T("tbl_MediaSwitch").Text("ObjectId", id).Text("DisplayName", name).Text("PdmVtpUser", "vtp").Text("PdmVtpPassword", "vtp-secret")
        .Text("PdmVersion", "2.4").Text("LocationObjectId", w_.localLocation).Insert();
    for (int p = 0; p < 2; ++p) {
      T("tbl_MediaRemoteService").Text("ObjectId", rng_.Guid()).Text("MediaSwitchObjectId", id)
          .Text("HostOrIPAddress", "127.0.0." + std::to_string(10 + p)).Int("Port", 2000 + p).Int("Precedence", p).Insert();
    }
  }
  // The first provider is the enabled one, and NotificationDevices() refers to it as
  // smppProviders[0]. Swapping the order would tie the SMS devices to the disabled backup.
  for (int i = 0; i < 2; ++i) {
    std::string id = rng_.Guid();
    w_.smppProviders.push_back(id);
    T("tbl_SMPPProvider").Text("ObjectId", id).Text("TextName", i ? "Backup SMS Gateway" : "SMS Gateway")
        .Text("local_addr", "127.0.0.1").Bool("IsEnabled", i == 0).Insert();
  }
  for (int i = 0; i < 2; ++i) {
    std::string id = rng_.Guid();
    w_.agencies.push_back(id);
    T("tbl_Agency").Text("ObjectId", id).Text("DisplayName", i ? "Agency B" : "Agency A").Insert();
    // The ranges meet without overlapping: 10000 to 59999 for the first agency, 60000 to 109999
    // for the second. The bounds are stored as text and the last one has six digits, so comparing
    // them as strings would give a different order from comparing them as numbers.
    T("tbl_AgencyExtensionRange").Text("ObjectId", rng_.Guid()).Text("AgencyObjectId", id)
        .Text("MinExtensionNumber", std::to_string(10000 + i * 50000)).Text("MaxExtensionNumber", std::to_string(59999 + i * 50000)).Insert();
  }
  // Credentials() relies on this order: index 0 is the voice mail policy, given to type 4 rows,
  // and index 1 the web policy, given to the others.
  for (const char* name : {"Default Voice Mail Policy", "Default Web Policy"}) {
    std::string id = rng_.Guid();
    w_.credentialPolicies.push_back(id);
    // A MaxHacks of 5 agrees with the HackCount of 5 that Credentials() writes for its locked
    // users. Change both together.
    T("tbl_CredentialPolicy").Text("ObjectId", id).Text("DisplayName", name).Text("LocationObjectId", w_.localLocation)
        .Int("MinLength", 6).Int("MaxHacks", 5).Insert();
  }

  struct Pattern { const char* number; bool blocked; };
  // The class of service rows below take these tables by position: 0 for outcalls, 1 for fax, 2
  // for transfers. A new table belongs at the end.
  const char* tableNames[] = {"Default Outdial", "Default Fax", "Default Transfer"};
  for (const char* name : tableNames) {
    std::string id = rng_.Guid();
    w_.restrictionTables.push_back(id);
    T("tbl_RestrictionTable").Text("ObjectId", id).Text("DisplayName", name).Text("LocationObjectId", w_.localLocation)
        .Bool("DefaultBlocked", false).Int("MinDigits", 1).Int("MaxDigits", 30).Insert();
    // The patterns go from narrow to wide, and SequenceNumber records that order. Read as
    // wildcards, 90114420 fits "9011*", "9*" and "*" alike, so only the order shows that the
    // blocking pattern comes first. The catch-all "*" has to stay last.
    const Pattern patterns[] = {{"9011*", true}, {"91??????????", true}, {"9*", false}, {"*", false}};
    // Starts again at 0 for each table, so the sequence numbers are unique within a table but not
    // across tables.
    int seq = 0;
    for (const Pattern& p : patterns) {
      T("tbl_RestrictionPattern").Text("ObjectId", rng_.Guid()).Text("RestrictionTableObjectId", id)
          .Text("NumberPattern", p.number).Bool("Blocked", p.blocked).Int("SequenceNumber", seq++).Insert();
    }
  }

  // Integer division adds one class per full thousand users: 999 users give 3 classes, 2500 give
  // 5. The base of 3 keeps the list from being empty, which Subscriber() needs for its i %
  // cos.size().
  const int cosCount = 3 + options_.users / 1000;
  for (int i = 0; i < cosCount; ++i) {
    std::string id = rng_.Guid();
    w_.cos.push_back(id);
    // The first two classes have fixed names and the numbering follows the index, so the first
    // numbered one is "Class of Service 2".
    std::string name = i == 0 ? "Default Subscriber" : i == 1 ? "Default Administrator" : "Class of Service " + std::to_string(i);
    T("tbl_Cos").Text("ObjectId", id).Text("DisplayName", name).Text("LocationObjectId", w_.localLocation)
        .Text("OutcallRestrictionObjectId", w_.restrictionTables[0]).Text("FaxRestrictionObjectId", w_.restrictionTables[1])
        .Text("XferRestrictionObjectId", w_.restrictionTables[2]).Int("MaxMsgLength", 300).Int("MaxNameLength", 30).Insert();
  }

  // This role's id is kept in w_ so that other rows can name it. The System Administrator role
  // below draws its id inline, and nothing can look it up through w_.
  w_.greetingAdminRole = rng_.Guid();
  T("tbl_Role").Text("ObjectId", w_.greetingAdminRole).Text("RoleName", "Greeting Administrator").Insert();
  T("tbl_Role").Text("ObjectId", rng_.Guid()).Text("RoleName", "System Administrator").Insert();

  // There must be two stores here, because Subscriber() chooses one with mailboxStores[i % 2].
  // Even users go to OrvaneMbxDb1 and odd users to OrvaneMbxDb2.
  for (int i = 0; i < 2; ++i) {
    std::string id = rng_.Guid();
    w_.mailboxStores.push_back(id);
    std::string db = "OrvaneMbxDb" + std::to_string(i + 1);
    T("tbl_MailboxStore").Text("ObjectId", id).Text("Alias", db).Text("Server", "localhost").Text("MailDatabase", db)
        .Bool("Mounted", true).Insert();
  }
  // Held in its own field and not in mailboxStores, so the even and odd split of ordinary
  // mailboxes does not touch it. Only the IMAP mailboxes written by Subscriber() use it.
  w_.imapStore = rng_.Guid();
  T("tbl_MailboxStore").Text("ObjectId", w_.imapStore).Text("Alias", "ImapStore").Text("Server", "localhost")
      .Text("MailDatabase", "ImapStore").Bool("Mounted", true).Insert();
  // A store that is not mounted (its database refuses to be read); a fixed id, so the rows after it
  // stay as they were.
  T("tbl_MailboxStore").Text("ObjectId", kUnmountedStoreObjectId).Text("Alias", kUnmountedStoreDb).Text("Server", "localhost")
      .Text("MailDatabase", kUnmountedStoreDb).Bool("Mounted", false).InsertSparse();

  // Action takes the values 0 to 2 in order, so callActions[n] is the row whose Action is n.
  // PersonalData() uses callActions[0] as a rule destination.
  for (int i = 0; i < 3; ++i) {
    std::string id = rng_.Guid();
    w_.callActions.push_back(id);
    // T() hands back the writer for a table, and the columns gather there until Insert() writes
    // the row. That is why one row can be built over several statements.
    TableWriter& a = T("tbl_CallAction");
    a.Text("ObjectId", id).Int("Action", i);
    // Only action 2 has somewhere to go, the goodbye handler. The other two store an empty
    // conversation and a null handler.
    if (i == 2) a.Text("TargetConversation", "PHGreeting").Text("TargetHandlerObjectId", w_.goodbyeHandler);
    else a.Text("TargetConversation", "").Null("TargetHandlerObjectId");
    a.Insert();
  }

}

// Builds the shared schedules in layers: a schedule, its detail with the hours, a set, and the map
// that puts schedules into sets. Each layer needs ids from the one before. System() must have run
// first, because localLocation owns the rows. The set ids stay in w_, and NotificationDevices()
// uses allHoursSet for its rules.
void Sample::Schedules() {
  // Times are minutes after midnight: 480 is 8:00, 1020 is 17:00, and 0 to 1440 covers a whole
  // day.
  auto detail = [&](const std::string& schedule, int start, int end, bool weekdaysOnly, const char* subject) {
    TableWriter& d = T("tbl_ScheduleDetail");
    d.Text("ObjectId", rng_.Guid()).Text("ScheduleObjectId", schedule).Int("StartTime", start).Int("EndTime", end)
        .Text("StartDate", dates_.At(0)).Null("EndDate").Text("Subject", subject);
    // The five weekdays are active in every detail. weekdaysOnly decides just Saturday and Sunday.
    for (const char* day : {"IsActiveMonday", "IsActiveTuesday", "IsActiveWednesday", "IsActiveThursday", "IsActiveFriday"}) d.Bool(day, true);
    d.Bool("IsActiveSaturday", !weekdaysOnly).Bool("IsActiveSunday", !weekdaysOnly);
    // EndDate was already set to null above, so this gives the same column a second value before
    // the row is written. The test is on the subject text, so renaming "New Year" at the call
    // would leave its detail without an end.
    if (std::string(subject) == "New Year") d.Text("EndDate", dates_.At(1));
    d.Insert();
  };
  // The local location is the owner, and the subscriber and rule set owners are null. Schedules
  // that belong to a user or a rule set are written in Subscriber() and PersonalData() with a
  // different owner column filled. A holiday ends at offset 1, the others at 36500.
  auto schedule = [&](const std::string& name, bool holiday) {
    std::string id = rng_.Guid();
    T("tbl_Schedule").Text("ObjectId", id).Text("DisplayName", name).Bool("IsHoliday", holiday)
        .Text("Owner_LocationObjectId", w_.localLocation).Null("Owner_SubscriberObjectId").Null("Owner_PersonalRuleSetObjectId")
        .Text("StartDate", dates_.At(0)).Text("EndDate", dates_.At(holiday ? 1 : 36500)).Insert();
    return id;
  };
  auto set = [&](const std::string& name) {
    std::string id = rng_.Guid();
    T("tbl_ScheduleSet").Text("ObjectId", id).Text("DisplayName", name).Text("Owner_LocationObjectId", w_.localLocation)
        .Null("Owner_SubscriberObjectId").Null("Owner_PersonalRuleSetObjectId").Insert();
    return id;
  };
  std::string allHours = schedule("All Hours", false);
  std::string weekdays = schedule("Weekdays", false);
  std::string holidays = schedule("Holidays", true);
  detail(allHours, 0, 1440, false, "All day");
  detail(weekdays, 480, 1020, true, "Office hours");
  detail(holidays, 0, 1440, false, "New Year");
  w_.allHoursSet = set("All Hours");
  w_.weekdaysSet = set("Weekdays");
  // With exclude true, the schedule takes time out of the set instead of adding to it.
  auto member = [&](const std::string& s, const std::string& sch, bool exclude) {
    T("tbl_ScheduleSetMemberMap").Text("ScheduleSetObjectId", s).Text("ScheduleObjectId", sch).Bool("Exclude", exclude).Insert();
  };
  member(w_.allHoursSet, allHours, false);
  member(w_.weekdaysSet, weekdays, false);
  // The weekday set has two members: the office hours are included and the holidays excluded, so a
  // weekday that is also a holiday is meant to drop out.
  member(w_.weekdaysSet, holidays, true);
}

// Writes the rules in list order. The opening greeting and operator handler ids must already be in
// w_, since their text is copied from there.
void Sample::RoutingRules() {
  // The handler is a pointer so that "no handler" can be told from an empty id. The pointers refer
  // to members of w_, which must not be replaced while the list is in use. A negative language
  // stands for a null column.
  struct Rule { const char* name; const char* conversation; const std::string* handler; int type; int language; };
  const Rule rules[] = {
      {"Attempt Sign In", "AttemptSignIn", nullptr, 1, 1033},
      {"Attempt Forward", "AttemptForward", nullptr, 2, 0},
      {"Opening Greeting", "PHGreeting", &w_.openingGreeting, 1, options_.awkward ? -1 : 1033},   // no language
      {"Forwarded Default", "PHGreeting", &w_.operatorHandler, 2, options_.awkward ? 99999 : 1033},  // beyond 16 bits
  };
  // RuleIndex is the position in the list, 0 to 3, so moving an entry changes its place among the
  // rules.
  int index = 0;
  for (const Rule& r : rules) {
    TableWriter& t = T("tbl_RoutingRule");
    t.Text("ObjectId", rng_.Guid()).Text("DisplayName", r.name).Text("Route_TargetConversation", r.conversation)
        .Int("RuleIndex", index++).Int("State", 1).Int("Type", r.type).Int("Flags", 0).Text("Condition", "")
        .Text("Target", "");
    // The handler id and its type go together: both are set or both are null.
    if (r.handler) t.Text("Route_TargetHandlerObjectId", *r.handler).Int("Route_TargetHandlerObjectType", 3);
    else t.Null("Route_TargetHandlerObjectId").Null("Route_TargetHandlerObjectType");
    // Only negative values become null. The 0 of "Attempt Forward" is stored as 0, and the awkward
    // 99999 is stored unchanged.
    if (r.language < 0) t.Null("LanguageCode"); else t.Int("LanguageCode", r.language);
    t.Insert();
  }
}

// Collects the settings as a flat list of dotted names, then writes them as a tree of rows linked
// by ParentId. It reads w_.switches[0], w_.directoryHandlers[0], w_.users.back() and
// w_.systemUser, so those lists must not be empty and System() and SystemUser() must have run.
void Sample::Configuration() {
  // Node types: 1 branch, 3 long, 4 float, 7 date, 8 string, 11 bool, 88 GUID.
  struct Setting { std::string name; int type; std::string value; };
  const std::string stream = layout_.streamFolder.string();
  // Values are held as text whatever their type, and the type number tells a reader how to take
  // them. This is what lets the Broken entries further down claim to be a number and hold
  // something else.
  std::vector<Setting> settings = {
      {"System.SystemSetup.DirectoryDatabase.StreamFileLocation", 8, stream},
      {"System.SystemSetup.OrvaneInstallDirectory", 8, layout_.installFolder.string()},
      {"System.SystemSetup.TUIStreamServerVirtualRoot", 8, "/TUIStreams"},
      {"System.SystemSetup.GUIStreamServerVirtualRoot", 8, "/GUIStreams"},
      {"System.SystemSetup.IISSMTPServiceDropDirectory", 8, (layout_.root / "mailroot" / "Drop").string()},
      {"System.SystemSetup.PercentDiskMaxThreshold", 3, "90"},
      {"System.SystemSetup.TUILanguages.Default", 8, "ENU"},
      {"System.Messaging.Mailroot", 8, (layout_.root / "mailroot").string()},
      {"System.Messaging.SystemMailbox", 88, w_.systemUser},
      {"System.Messaging.DefaultContentEncoding", 3, "1"},  // a long: attachments in Base64
      {"System.Messaging.EncryptAllSubscriberMessages", 11, "0"},
      {"System.Messaging.EncryptAllPrivateSubscriberMessages", 11, "0"},
      {"System.Messaging.EncryptAllOutsideCallerMessages", 11, "0"},
      {"System.Messaging.Jov.KelpSmtpServer", 8, "127.0.0.1"},
      {"System.Messaging.Jov.MaxEmailTextLength", 3, "65536"},
      {"System.Messaging.Jov.StreamSubPathDatabaseName", 8, "Streams"},
      {"System.Messaging.ZyMal.AllowRetryInTestApps", 11, "0"},
      {"System.Messaging.ZyMal.BypassSMTPServer", 11, "0"},
      {"System.Messaging.ZyMal.DeliveryRetryAge", 3, "60000"},
      {"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", 3, "15000"},
      {"System.Messaging.ZyMal.MaxContentPartSize", 3, "268435456"},  // bytes
      {"System.Conversations.ImapAccessTimeout", 3, "4000"},          // milliseconds
      {"System.Reports.DataCollection.WyZyMgr_LastDataFile", 8, ""},
      {"System.Reports.DataCollection.Notifier_LastDataFile", 8, ""},
      {"System.Directory.DefaultObjects.Telephony.SwitchModel.QuorvelPondrel", 88, w_.switches[0]},
      {"System.Directory.DefaultObjects.DefaultDirectoryHandler", 88, w_.directoryHandlers[0]},
      {"System.Directory.DefaultObjects.DefaultVoiceMailUserTemplate", 88, w_.users.back()},
      {"System.Directory.DefaultObjects.CallHandlers.goodbyeCH", 88, w_.goodbyeHandler},
      {"System.Directory.DefaultObjects.CallHandlers.openingGreetingCH", 88, w_.openingGreeting},
      {"System.Directory.DefaultObjects.CallHandlers.operatorCH", 88, w_.operatorHandler},
      {"System.Directory.DefaultObjects.VoiceMailCallActionObjectId", 88, rng_.Guid()},
      {"System.Reports.OldestRecordDate", 7, dates_.At(-365)},
      {"System.Testbed.NodeWithoutValue", 3, ""},
      {"System.Testbed.LongestValue", 8, std::string(1024, 'v')},
  };
  // Each flag gets "1" or "0" from one draw, about evenly. Adding a name in the middle shifts the
  // draws of all names after it, so new ones disturb least at the end.
  for (const char* b : {"AddressSearcher.AppendSearchAllowed", "CheckRecipientServer", "CheckSubMboxOutsiderCaller",
                        "ConfirmBeforeTransfer", "ConfirmDeleteForNewOrSavedMsg",
                        "Foldering.DeletedItemsFolder.ConfirmPurgeForDeletedMsg", "DisableISMSystemWide",
                        "MessagePlayback.DisableSpelledNameSearch", "MessagePlayback.DoNotReplayMessageSummary",
                        "AddressSearcher.DualNameConfirmation", "EnableGTM", "ForceRecordedName",
                        "MessagePlayback.PlayReceiptReasonCode", "RouteCallToOperWhenRec", "SubscriberSend.SendMessageOnHangup",
                        "SubscriberSend.SendMessageAddressFirst", "MessagePlayback.SetPoundToSkipToNextMessage",
                        "SkipRecGreetingAtEnroll", "MessagePlayback.UponHangupMarkRead", "Use24HrClockFormat", "ContinuousAddMode"})
    settings.push_back({std::string("System.Conversations.") + b, 11, rng_.Percent(50) ? "1" : "0"});
  // These names span both Conversations and Reports, so only "System." is put in front. The values
  // are random numbers from 0 to 99.
  for (const char* l : {"Conversations.Greetings.AfterGreetingDelay", "Conversations.AutoAttendantSearchScope",
                        "Conversations.Transfer.CallTransferAttemptWaitTimeSec", "Reports.DataCollection.WyZyMgr_LastDataFileLineNumber",
                        "Reports.DataCollection.CycleTime", "Conversations.DeletedItemClearance", "Conversations.DoubleKeyInterDigitTimeOut",
                        "Conversations.Greetings.FullMailboxCheckPrompt", "Conversations.Greetings.FullSubMBoxChkForOutsideCaller",
                        "Conversations.Transfer.MaxCallTransferAttempts", "Reports.MaxDataAge", "Reports.MaxDatabaseSize",
                        "Conversations.MaxPrivateDistListMembers", "Reports.DataCollection.Notifier_LastDataFileLineNumber",
                        "Conversations.MessagePlayback.Opt1SkippedMsgState", "Conversations.Speech.SpeechCompleteTimeout",
                        "Conversations.Speech.SpeechIncompleteTimeout", "Reports.DataCollection.StartupDelay",
                        "Conversations.AddressSearcher.SubAddrConfirmMatchMode", "Conversations.AddressSearcher.SubSearchResultsMode",
                        "Reports.DataCollection.ThreadPriority", "Conversations.Speech.ConfirmationConfidenceThreshold"})
    settings.push_back({std::string("System.") + l, 3, std::to_string(rng_.Below(100))});

  // The settings tree's own edges, one node per value type and per awkward stored form.
  for (const Setting& s : std::vector<Setting>{{"System.Testbed.Values.Long", 3, "-42"},
                                               {"System.Testbed.Values.Float", 4, "2.5"},
                                               {"System.Testbed.Values.Date", 7, "2020-02-29 13:14:15.000"},
                                               {"System.Testbed.Values.String", 8, "  padded text  "},
                                               {"System.Testbed.Values.NullString", 8, ""},
                                               {"System.Testbed.Values.Bool", 11, "1"},
                                               {"System.Testbed.Values.BoolTwo", 11, "2"},
                                               {"System.Testbed.Values.Guid", 88, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
                                               {"System.Testbed.Broken.LongNotANumber", 3, "forty-two"},
                                               {"System.Testbed.Broken.FloatTooBig", 4, "1e300"}})
    settings.push_back(s);

  // Branch nodes for every prefix, each made once, parents before children.
  std::map<std::string, std::string> ids;
  // One writer serves every node. Each call of node() fills it and inserts the row before the next
  // begins.
  TableWriter& t = T("tbl_Configuration");
  // Writes one node and remembers its id under its full name. "System.Messaging.Mailroot" becomes
  // Name "Mailroot" with the id of "System.Messaging" as ParentId. The parent must have been
  // written already: ids.at() throws if it was not. A name without a dot is a root and has a null
  // parent.
  auto node = [&](const std::string& full, int type, const std::string* value) {
    std::string id = rng_.Guid();
    ids[full] = id;
    auto dot = full.rfind('.');
    t.Text("ObjectId", id).Text("FullName", full).Text("Name", dot == std::string::npos ? full : full.substr(dot + 1)).Int("Type", type);
    if (dot == std::string::npos) t.Null("ParentId"); else t.Text("ParentId", ids.at(full.substr(0, dot)));
    // A null pointer gives a null value, while a pointer to an empty string gives an empty one.
    if (value) t.Text("Value", *value); else t.Null("Value");
    t.Insert();
  };
  for (const Setting& s : settings) {
    // Visits the prefixes from left to right, so parents come before children.
    // "System.Reports.OldestRecordDate" yields "System" and "System.Reports" as branches. The loop
    // has no condition of its own and ends at the break.
    for (size_t p = s.name.find('.'); ; p = s.name.find('.', p + 1)) {
      std::string prefix = p == std::string::npos ? s.name : s.name.substr(0, p);
      // Leaves before the branch test, so the full name is not written as a branch. It gets its
      // own type and value below.
      if (p == std::string::npos) break;
      // Skips a prefix that an earlier setting already made. The setting itself has no such test,
      // so a name listed twice would produce two rows.
      if (!ids.count(prefix)) node(prefix, 1, nullptr);
    }
    // These two are the only settings stored with a null value. Others with empty text, such as
    // the LastDataFile entries, are stored as empty strings.
    bool noValue = s.name == "System.Testbed.NodeWithoutValue" || s.name == "System.Testbed.Values.NullString";
    node(s.name, s.type, noValue ? nullptr : &s.value);
  }
}

}  // namespace zy::testbed
