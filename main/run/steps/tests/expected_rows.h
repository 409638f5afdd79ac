// The rows each backup table of the user and list steps must hold, computed by the tests from the
// testbed's directory database with their own SQL (SQLite), in the tables' column order.
//
// Conventions of the backup tables (main/run/schema/subscriber_tables.schema): the directory's bit
// columns are 16-bit integers there, so a set bit reads back as -1 (the runtime's True), a clear one
// as 0 and a Null as Null.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace zy::mainrun::testing {

// Pairs one backup table with the query that yields its expected rows.
// StepsOnTestbed::ExpectMatches runs sql on the directory database, projects the backup table to
// columns and compares the two, so the match is by position: the third selected value is checked
// against the third name. A column added to one list must be added at the same place in the other,
// because the query's own column names are not looked at.
struct Expectation {
  std::string table;
  // These are the backup's names, which often differ from the view's: Alias in
  // NotificationDevices, for instance, is filled from DeviceName.
  std::vector<std::string> columns;  // backup columns compared, in order
  std::string sql;                   // the same columns from the directory database
};

// Wraps a column in SQL that maps 1, or anything else that is not zero, to -1. The Null test has
// to come first: in SQL a comparison of Null with 0 is not true, so without it a Null would fall
// to ELSE and come out as 0. The argument is pasted in as text, so it may carry a table alias such
// as "s.Undeletable".
inline std::string Bit(const std::string& c) {
  return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + c + " <> 0 THEN -1 ELSE 0 END";
}
// A value read as a 16-bit integer with Null as 0; one that is not a whole number of 16 bits fails
// its read and is stored as Null.
inline std::string Int16OrZero(const std::string& c) {
  // The cast matters because the rows are compared as text: a stored 2.0 becomes 2. A value of
  // 40000 is out of range, 2.5 differs from its cast and a stored text '5' has the wrong type, so
  // each of these gives Null, while a Null gives 0.
  return "CASE WHEN " + c + " IS NULL THEN 0 WHEN typeof(" + c + ") IN ('integer', 'real') AND " + c +
         " BETWEEN -32768 AND 32767 AND " + c + " = CAST(" + c + " AS INTEGER) THEN CAST(" + c +
         " AS INTEGER) ELSE NULL END";
}

// Takes every row of the view without a filter, and passes Nulls on unchanged.
inline Expectation PublicListsExpected() {
  return {"PublicDistributionLists",
          {"DisplayName", "ObjectID", "DTMFAccessID", "Alias"},
          "SELECT DisplayName, ObjectId, DtmfAccessId, Alias FROM vw_DistributionList"};
}

// Expects only members that are users; a row whose MemberUserObjectId is Null, such as a nested
// list, is left out. Members of a list that the list view does not show are dropped too. The IN
// test, unlike a join, cannot repeat a member row.
inline Expectation PublicListMembersExpected() {
  return {"PublicDistributionListMembers",
          {"DLObjectID", "SubscriberObjectID", "SubscriberAlias"},
          "SELECT m.DistributionListObjectId, m.MemberUserObjectId, m.Alias FROM vw_DistributionListMember m "
          "WHERE m.MemberUserObjectId IS NOT NULL AND m.DistributionListObjectId IN "
          "(SELECT ObjectId FROM vw_DistributionList)"};
}

// The backup's Alias column holds IdIndex as text, with a space where a minus sign would stand: 3
// gives ' 3' and -1 gives '-1'. Rows with index 0 are left out, and so are rows with a Null index,
// since Null <> 0 is not true. A Null display name is expected as a zero-length text.
inline Expectation AdminExtensionsExpected() {
  return {"DTMFAccessID",
          {"DTMFAccessID", "ParentObjectID", "Description", "Alias"},
          "SELECT DtmfAccessId, Parent_SubscriberObjectId, COALESCE(DisplayName, ''), "
          "CASE WHEN IdIndex < 0 THEN CAST(IdIndex AS TEXT) ELSE ' ' || IdIndex END "
          "FROM vw_DtmfAccessId WHERE Parent_SubscriberObjectId IS NOT NULL AND IdIndex <> 0"};
}

// Only numbers that have an owning user and AutoLogon equal to 1 are expected. The four text
// columns turn Null into a zero-length text, whereas PhoneType and the two ids are compared as
// they are.
inline Expectation UserExtensionsExpected() {
  return {"ZEM_PhoneNumber",
          {"DialablePhoneNumber", "DisplayName", "Owner_UserObjectID", "PhoneNumber", "PhoneType", "ObjectID",
           "SearchablePhoneNumber"},
          "SELECT COALESCE(DialablePhoneNumber, ''), COALESCE(DisplayName, ''), Owner_UserObjectId, "
          "COALESCE(PhoneNumber, ''), PhoneType, ObjectId, COALESCE(SearchablePhoneNumber, '') "
          "FROM vw_PhoneNumber WHERE Owner_UserObjectId IS NOT NULL AND AutoLogon = 1"};
}

// Builds one row for each row of vw_Subscriber from a list of column and expression pairs. The
// expressions use the aliases s (the subscriber) and c (the grouped credentials), which are
// defined only in the FROM clause appended at the end.
inline Expectation SubscribersExpected() {
  // The conversation counts only when the action is 2. Action 2 with 'PHInterview' gives 5, as
  // upper() makes the match ignore case; action 1 with the same conversation gives 0. With action
  // 2, a Null or unlisted conversation gives 0, while a Null action stays Null.
  const std::string exitType =
      "CASE WHEN s.Exit_Action IS NULL THEN NULL WHEN s.Exit_Action <> 2 THEN 0 ELSE "
      "CASE upper(COALESCE(s.Exit_TargetConversation, '')) WHEN 'PHTRANSFER' THEN 3 WHEN 'PHGREETING' THEN 3 "
      "WHEN 'PHINTERVIEW' THEN 5 WHEN 'AD' THEN 6 ELSE 0 END END";
  // Keeping each backup column beside its expression stops the two lists from drifting apart. Some
  // view columns feed two backup columns: Speed fills AudioSpeed and Speed, Volume fills
  // AudioVolume and Volume, and IsSetForVmEnrollment fills IsSetForVMEnrollment and NewMailUser. A
  // Null display name is expected as the literal text {Empty}, a Null SMTP address as a
  // zero-length text.
  const std::vector<std::pair<std::string, std::string>> cols = {
      {"AddressMode", "s.AddressMode"},
      {"AddressAfterRecord", Bit("s.AddressAfterRecord")},
      {"Alias", "s.Alias"},
      {"AudioSpeed", "s.Speed"},
      {"AudioVolume", "s.Volume"},
      {"BillingID", "s.BillingId"},
      {"CallHandlerObjectID", "s.CallHandlerObjectId"},
      {"ClockMode", "s.ClockMode"},
      {"ConfirmDeleteDeletedMessage", Bit("s.ConfirmDeleteDeletedMessage")},
      {"ConfirmDeleteMessage", Bit("s.ConfirmDeleteMessage")},
      {"ConfirmDeleteMultipleMessages", Bit("s.ConfirmDeleteMultipleMessages")},
      {"ConversationName", "s.ConversationName"},
      {"COSObjectID", "s.CosObjectId"},
      {"DisplayName", "COALESCE(s.DisplayName, '{Empty}')"},
      {"DTMFAccessID", "s.DtmfAccessId"},
      {"EnableMsgLocator", Bit("s.EnableMessageLocator")},
      {"EnAltGreetDontRingPhone", Bit("s.EnAltGreetDontRingPhone")},
      {"EnAltGreetPreventMsg", Bit("s.EnAltGreetPreventMsg")},
      {"EnAltGreetPreventSkip", Bit("s.EnAltGreetPreventSkip")},
      {"ExitAction", "s.Exit_Action"},
      {"ExitConversation", "s.Exit_TargetConversation"},
      {"ExitObjectID", "s.Exit_TargetHandlerObjectId"},
      {"ExitObjectIDType", exitType},
      {"FirstDigitTimeout", Int16OrZero("s.FirstDigitTimeout")},
      {"FirstName", "s.FirstName"},
      {"GreetByName", Bit("s.GreetByName")},
      {"InterDigitDelay", Int16OrZero("s.InterdigitDelay")},
      {"IsClockMode24Hour", Bit("s.IsClockMode24Hour")},
      {"IsSetForVMEnrollment", Bit("s.IsSetForVmEnrollment")},
      {"JumptoMessagesOnLogin", Bit("s.JumpToMessagesOnLogin")},
      {"Language", "s.Language"},
      {"LastName", "s.LastName"},
      {"ListInDirectory", Bit("s.ListInDirectory")},
      {"LocationObjectID", "s.LocationObjectId"},
      {"MediaSwitchObjectID", "s.MediaSwitchObjectId"},
      {"MessageTypeMenu", Bit("s.MessageTypeMenu")},
      {"NewMailUser", Bit("s.IsSetForVmEnrollment")},
      {"ZEM_NewMessageStackOrder", "s.NewMessageStackOrder"},
      {"ZEM_NewMessageSortOrder", "s.NewMessageSortOrder"},
      {"ObjectID", "s.ObjectId"},
      {"PromptSpeed", "s.PromptSpeed"},
      {"PromptVolume", "s.PromptVolume"},
      {"RepeatMenu", Int16OrZero("s.RepeatMenu")},
      {"RouteNDRToSender", Bit("s.RouteNDRToSender")},
      {"ZEM_SavedMessageStackOrder", "s.SavedMessageStackOrder"},
      {"ZEM_SavedMessageSortOrder", "s.SavedMessageSortOrder"},
      // The PIN columns only from exactly one credential row of type 4.
      {"PWCantChange", "CASE WHEN c.n = 1 THEN " + Bit("c.CantChange") + " END"},
      {"PWDoesntExpire", "CASE WHEN c.n = 1 THEN " + Bit("c.DoesntExpire") + " END"},
      {"PWLocked", "CASE WHEN c.n = 1 THEN " + Bit("c.Locked") + " END"},
      {"PWMustChange", "CASE WHEN c.n = 1 THEN " + Bit("c.CredMustChange") + " END"},
      {"PWDTMF", "CASE WHEN c.n = 1 AND length(c.Credentials) = 20 THEN hex(c.Credentials) END"},
      {"SayAltGreetWarning", Bit("s.SayAltGreetWarning")},
      {"SayANI", Bit("s.SayAni")},
      {"SayCopiedNames", Bit("s.SayCopiedNames")},
      {"SayDistributionList", Bit("s.SayDistributionList")},
      {"SayMsgNumber", Bit("s.SayMsgNumber")},
      {"SaySender", Bit("s.SaySender")},
      {"SaySenderExtension", Bit("s.SaySenderExtension")},
      {"SayTimestampAfter", Bit("s.SayTimestampAfter")},
      {"SayTimeStampBefore", Bit("s.SayTimestampBefore")},
      {"SayTotalNew", Bit("s.SayTotalNew")},
      {"SayTotalNewEmail", Bit("s.SayTotalNewEmail")},
      {"SayTotalNewFax", Bit("s.SayTotalNewFax")},
      {"SayTotalNewVoice", Bit("s.SayTotalNewVoice")},
      {"SayTotalReceipts", Bit("s.SayTotalReceipts")},
      {"SayTotalSaved", Bit("s.SayTotalSaved")},
      {"SendBroadcastMsg", Bit("s.SendBroadcastMsg")},
      {"SkipPasswordForknownDevice", Bit("s.SkipPasswordForKnownDevice")},
      {"SMTPAddress", "COALESCE(s.SmtpAddress, '')"},
      {"Speed", "s.Speed"},
      {"SubscriberType", "1"},
      {"TimezoneID", "s.TimeZone"},
      {"Undeletable", Bit("s.Undeletable")},
      {"UpdateBroadcastMsg", Bit("s.UpdateBroadcastMsg")},
      {"UseBriefPrompts", Bit("s.UseBriefPrompts")},
      {"UseVUI", Bit("s.UseVui")},
      {"VoiceNameRequired", Bit("s.VoiceNameRequired")},
      {"Volume", "s.Volume"},
  };
  Expectation e{"Subscribers", {}, "SELECT "};
  for (size_t i = 0; i < cols.size(); ++i) {
    e.columns.push_back(cols[i].first);
    // The separator goes in front of every expression but the first, so the list has no trailing
    // comma before FROM.
    e.sql += (i ? ", " : "") + cols[i].second;
  }
  // Grouping by user leaves at most one credential row per subscriber, so the join cannot multiply
  // subscribers, and the LEFT JOIN keeps those with none. For them c.n is Null, and the CASE
  // expressions on c.n = 1 yield Null. With one row, min() simply returns its value; with two it
  // could mix values of different rows, which is why the PIN columns test c.n.
  e.sql +=
      " FROM vw_Subscriber s LEFT JOIN (SELECT UserObjectId, count(*) AS n, min(CantChange) AS CantChange, "
      "min(DoesntExpire) AS DoesntExpire, min(Locked) AS Locked, min(CredMustChange) AS CredMustChange, "
      "min(Credentials) AS Credentials FROM vw_Credential WHERE CredentialType = 4 GROUP BY UserObjectId) c "
      "ON c.UserObjectId = s.ObjectId";
  return e;
}

// An inactive device is still expected when it has a phone number or an SMTP address, and a
// zero-length text counts as having one because it is not Null. The per-type tables are stricter
// and take active devices only. SendCount is treated as a bit here, despite its name.
inline Expectation DevicesExpected() {
  return {"NotificationDevices",
          {"Alias", "DetectTransferLoop", "DeviceActive", "DeviceAfterDialDigits", "DeviceBusyRetryInterval",
           "DeviceDialDelay", "DeviceDeliveryConversation", "DevicePhoneNumber", "DevicePromptForID",
           "DeviceRetriesOnBusy", "DeviceRetriesOnRNA", "DeviceRingsToWait", "DeviceRNARetryInterval",
           "DeviceSendCallerID", "DeviceSendCount", "DeviceSendPCALink", "DeviceSMTPAddress", "DeviceStaticText",
           "DeviceType", "DeviceWaitConnect", "MaxBody", "MaxSubject", "MediaSwitchObjectID", "ParentObjectID"},
          "SELECT DeviceName, " + Bit("DetectTransferLoop") + ", " + Bit("Active") +
              ", AfterDialDigits, BusyRetryInterval, DialDelay, Conversation, PhoneNumber, " + Bit("PromptForId") +
              ", RetriesOnBusy, RetriesOnRna, RingsToWait, RnaRetryInterval, " + Bit("SendCallerId") + ", " +
              Bit("SendCount") + ", " + Bit("SendPcaLink") + ", SmtpAddress, StaticText, Type, " +
              Bit("WaitConnect") +
              ", MaxBody, MaxSubject, MediaSwitchObjectId, SubscriberObjectId FROM vw_NotificationDevice "
              "WHERE Active = 1 OR PhoneNumber IS NOT NULL OR SmtpAddress IS NOT NULL"};
}

// A per-type table: every column from the view column of the same name; `bits` are bit columns.
inline Expectation TypeTableExpected(const std::string& table, const std::string& view,
                                     const std::vector<std::string>& columns, const std::vector<std::string>& bits) {
  // The backup names serve as view column names as well. This works although the spelling may
  // differ in case, as in ObjectID and ObjectId, because SQLite ignores case in column names.
  Expectation e{table, columns, "SELECT "};
  for (size_t i = 0; i < columns.size(); ++i) {
    // This match, unlike SQLite's, is case-sensitive. A name spelt differently in bits than in
    // columns is silently selected as a plain value, so a set bit would be expected as 1 and not
    // as -1.
    const bool bit = std::find(bits.begin(), bits.end(), columns[i]) != bits.end();
    e.sql += (i ? ", " : "") + (bit ? Bit(columns[i]) : columns[i]);
  }
  e.sql += " FROM " + view + " WHERE Active = 1";
  return e;
}

// Each call gives the full column list first and then the subset that holds bits. A new bit column
// must go into both, since bits alone adds nothing to the query.
inline std::vector<Expectation> TypeTablesExpected() {
  return {
      TypeTableExpected("ZEM_NotificationDeviceConversation", "vw_NotificationDeviceConversation",
                        {"AfterDialDigits", "BusyRetryInterval", "Conversation", "DetectTransferLoop", "DeviceName",
                         "DialDelay", "DisplayName", "MaxBody", "MaxSubject", "MediaSwitchObjectID", "ObjectID",
                         "PhoneNumber", "PromptForID", "RetriesOnBusy", "RetriesOnRNA", "RingsToWait",
                         "RNARetryInterval", "SubscriberObjectID", "TransmitForcedAuthorizationCode", "Undeletable",
                         "WaitConnect"},
                        {"DetectTransferLoop", "PromptForID", "TransmitForcedAuthorizationCode", "Undeletable",
                         "WaitConnect"}),
      TypeTableExpected("ZEM_NotificationDevicePager", "vw_NotificationDevicePager",
                        {"AfterDialDigits", "BusyRetryInterval", "DeviceName", "DialDelay", "DisplayName", "MaxBody",
                         "MaxSubject", "MediaSwitchObjectID", "ObjectID", "PhoneNumber", "RetriesOnBusy",
                         "RetriesOnRNA", "RingsToWait", "RNARetryInterval", "SendCallerID", "SendCount",
                         "SubscriberObjectID", "TransmitForcedAuthorizationCode", "Undeletable", "WaitConnect"},
                        {"SendCallerID", "SendCount", "TransmitForcedAuthorizationCode", "Undeletable",
                         "WaitConnect"}),
      TypeTableExpected("ZEM_NotificationDeviceSMS", "vw_NotificationDeviceSMS",
                        {"DeviceName", "DisplayName", "MaxBody", "MaxSubject", "ObjectID", "RecipientAddress",
                         "SendCallerID", "SendCount", "SenderAddress", "SMPPProviderObjectID", "StaticText",
                         "SubscriberObjectID", "Undeletable"},
                        {"SendCallerID", "SendCount", "Undeletable"}),
      TypeTableExpected("ZEM_NotificationDeviceSMTP", "vw_NotificationDeviceSMTP",
                        {"DeviceName", "DisplayName", "MaxBody", "MaxSubject", "ObjectID", "PhoneNumber",
                         "SendCallerID", "SendCount", "SendPCALink", "SMTPAddress", "StaticText", "SubscriberObjectID",
                         "Undeletable"},
                        {"SendCallerID", "SendCount", "SendPCALink", "Undeletable"}),
  };
}

// Joins each rule to all its criteria and all its events, so a rule with 2 criteria and 3 events
// is expected as 6 rows, and a rule lacking either gives none. Rules whose device is missing or
// not active are left out.
inline Expectation NotifierRulesExpected() {
  return {"ZEM_NotifierRules",
          {"DisplayName", "FailRuleObjectID", "InitialDelay", "NotificationDeviceObjectID", "ObjectID",
           "RepeatInterval", "RepeatNotify", "ScheduleSetObjectID", "SubscriberObjectID", "NotificationEvent",
           "NotificationCriteria"},
          "SELECT r.DisplayName, r.FailRuleObjectId, r.InitialDelay, r.NotificationDeviceObjectId, r.ObjectId, "
          "r.RepeatInterval, " + Bit("r.RepeatNotify") +
              ", r.ScheduleSetObjectId, r.SubscriberObjectId, e.NotificationEvent, k.NotificationCriteria "
              "FROM vw_NotificationRule r, vw_NotificationDevice d, vw_NotificationRuleCriteria k, "
              "vw_NotificationRuleEvent e WHERE d.ObjectId = r.NotificationDeviceObjectId AND d.Active = 1 "
              "AND k.NotificationRuleObjectId = r.ObjectId AND e.NotificationRuleObjectId = r.ObjectId"};
}

// Takes every row of the view, with no filter on the user or on whether the lamp is on.
inline Expectation MwiExpected() {
  return {"MWIDevices",
          {"Alias", "Extension", "MWIOn", "MediaSwitchObjectID", "ParentObjectID", "UsePrimaryExtension"},
          "SELECT DisplayName, MWIExtension, " + Bit("MWIOn") + ", MediaSwitchObjectId, SubscriberObjectId, " +
              Bit("UsePrimaryExtension") + " FROM vw_NotificationMWI"};
}

// The join to vw_User drops lists whose owner that view does not show. The list's NumericId is
// what the backup keeps as DTMFAccessID.
inline Expectation PrivateListsExpected() {
  return {"PrivateLists",
          {"ParentObjectID", "Alias", "DisplayName", "DTMFAccessID", "ObjectID"},
          "SELECT g.UserObjectId, g.Alias, g.DisplayName, g.NumericId, g.ObjectId FROM vw_PersonalGroup g "
          "JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE g.IsVoiceMailList = 1"};
}

inline Expectation PrivateListMembersExpected() {
  // Only members that are users or public lists are stored; the first of the five member columns
  // that is set decides the kind, and the alias is looked up in that kind's view when exactly one
  // row has the id.
  const std::string lookup = [] {
    // Builds a subquery tied to the outer query's member row m. The count makes it return one
    // value even when nothing matches: no row, several rows or a Null alias all give a zero-length
    // text. min() is there only to take the single alias out of the aggregate.
    auto one = [](const std::string& view, const std::string& col) {
      return "(SELECT CASE WHEN count(*) = 1 THEN COALESCE(min(x.Alias), '') ELSE '' END FROM " + view +
             " x WHERE x.ObjectId = m." + col + ")";
    };
    // The order user, contact, list must stay the same here, in the COALESCE and in the type CASE
    // below, or a row would carry the alias of one member and the id of another. The ELSE can
    // assume a list id, because the WHERE clause demands a user or a list.
    return "CASE WHEN m.MemberUserObjectId IS NOT NULL THEN " + one("vw_User", "MemberUserObjectId") +
           " WHEN m.MemberContactObjectId IS NOT NULL THEN " + one("vw_Contact", "MemberContactObjectId") +
           " ELSE " + one("vw_DistributionList", "MemberDistributionListObjectId") + " END";
  }();
  // A row with only a contact is filtered out, yet type 104 can occur: a row with both a contact
  // and a list passes the filter, and the contact wins. A user gives 102 and a list alone gives 2.
  return {"PrivateListMembers",
          {"ParentObjectID", "Alias", "ObjectID", "ObjectIDType"},
          "SELECT m.PersonalGroupObjectId, " + lookup +
              ", COALESCE(m.MemberUserObjectId, m.MemberContactObjectId, m.MemberDistributionListObjectId), "
              "CASE WHEN m.MemberUserObjectId IS NOT NULL THEN 102 WHEN m.MemberContactObjectId IS NOT NULL "
              "THEN 104 ELSE 2 END "
              "FROM vw_PersonalGroupMember m JOIN vw_PersonalGroup g ON g.ObjectId = m.PersonalGroupObjectId "
              "JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE g.IsVoiceMailList = 1 AND "
              "(m.MemberUserObjectId IS NOT NULL OR m.MemberDistributionListObjectId IS NOT NULL)"};
}

// Collects the expectations for one run; the flags say whether private lists and public list
// members were backed up. A false flag only leaves those tables out of the comparison, it does not
// expect them to be empty.
inline std::vector<Expectation> AllExpected(bool privateLists, bool listMembers) {
  std::vector<Expectation> all = {PublicListsExpected(), AdminExtensionsExpected(), UserExtensionsExpected(),
                                  SubscribersExpected(), DevicesExpected()};
  for (auto& t : TypeTablesExpected()) all.push_back(t);
  all.push_back(NotifierRulesExpected());
  all.push_back(MwiExpected());
  if (privateLists) {
    all.push_back(PrivateListsExpected());
    all.push_back(PrivateListMembersExpected());
  }
  if (listMembers) all.push_back(PublicListMembersExpected());
  return all;
}

}  // namespace zy::mainrun::testing
