/*
 * Builds SQL text that computes, from the directory views, the rows the configuration steps must
 * have stored. The small helpers each return a fragment for a date, a flag, an audio name or a
 * target's type, and ExpectedConfigurationTables strings them into one SELECT per backup table.
 * Nothing is run here: a caller takes the whole list, or one entry by table name, and runs the
 * query itself. The select lists give computed columns no names, so a column is known by its
 * place, and moving one shifts the values after it.
 */
#include "main/run/steps/tests/config_expected_rows.h"

#include <stdexcept>
#include <utility>

#include "main/run/steps/tests/expected_rows.h"

namespace zy::mainrun::steps::testing {
namespace {

// Keeps the 19 characters of "YYYY-MM-DD HH:MM:SS", so "2024-01-02 03:04:05.678" loses its
// milliseconds. Null stays Null, as substr of Null is Null.
std::string D(const std::string& c) { return "substr(" + c + ",1,19)"; }
std::string B(const std::string& c) { return mainrun::testing::Bit(c); }
// Only Null gives Null: an empty name still yields the bare "FILE:" mark. SQLite's one-argument
// trim takes off spaces and no other white space.
std::string File(const std::string& c) {
  return "CASE WHEN " + c + " IS NULL THEN NULL ELSE 'FILE:' || trim(" + c + ") END";
}
// The object type code of a target: 3 transfer and greeting, 5 interview, 6 name lookup; only action 2.
std::string TypeOf(const std::string& conversation, const std::string& action) {
  // Action 2 with 'PhTransfer' gives 3, action 1 with the same text gives 0, and a Null
  // conversation falls to the last ELSE, 0. A Null action is not caught by the first test, since
  // NULL <> 2 is not true, and would go on to the conversation tests; both callers therefore sort
  // out a Null action before they use this.
  return "(CASE WHEN " + action + " <> 2 THEN 0 WHEN upper(" + conversation +
         ") IN ('PHTRANSFER','PHGREETING') THEN 3 " + "WHEN upper(" + conversation +
         ") = 'PHINTERVIEW' THEN 5 WHEN upper(" + conversation + ") = 'AD' THEN 6 " + "ELSE 0 END)";
}
// A type computed from the conversation as text-or-empty: unset only when the action is Null.
std::string TypeFromTextOrEmpty(const std::string& conversation, const std::string& action) {
  // COALESCE makes a Null conversation an empty text, which matches no known name: action 2
  // without a conversation gives 0, not Null.
  return "CASE WHEN " + action + " IS NULL THEN NULL ELSE " + TypeOf("COALESCE(" + conversation + ",'')", action) +
         " END";
}
// The two columns of a way out of a name lookup handler, set only when it names a target.
std::string WayOut(const std::string& p) {
  // The result is two select-list columns joined by a comma, the type and then the target id, so a
  // caller places it where both belong. A Null and an empty target id count alike as no target and
  // make both columns Null. With a target present, a Null action or conversation unsets the type
  // alone, and the id is still given.
  const std::string target = p + "_TargetHandlerObjectId";
  const std::string none = "COALESCE(" + target + ",'') = ''";
  return "CASE WHEN " + none + " THEN NULL WHEN " + p + "_Action IS NULL OR " + p +
         "_TargetConversation IS NULL THEN NULL ELSE " + TypeOf(p + "_TargetConversation", p + "_Action") + " END, " +
         "CASE WHEN " + none + " THEN NULL ELSE " + target + " END";
}

// The exported call handlers: users' own (joined to their user) and all others, without templates.
const char* kHandlers =
    "WITH h AS (SELECT c.* FROM vw_CallHandlerPrimary c JOIN vw_Subscriber s ON c.ObjectId = s.CallHandlerObjectId "
    "UNION ALL SELECT * FROM vw_CallHandlerNonPrimary), "
    "hx AS (SELECT * FROM h WHERE IsTemplate IS NULL OR IsTemplate <> 1), "
    "adm AS (SELECT p.TargetHandlerObjectId AS Handler, p.UserObjectId AS UserId FROM vw_Policy p "
    "JOIN vw_Role r ON r.ObjectId = p.RoleObjectId WHERE r.RoleName = 'Greeting Administrator') ";

}  // namespace

// `expr` is pasted in as text many times over, so it should be a column name or something else
// that gives the same value each time and binds tighter than a comparison.
std::string LanguageCodeSql(const std::string& expr) {
  static const std::pair<int, const char*> kCodes[] = {
      {0, "ENU"},     {1033, "ENU"},  {1031, "DEU"},  {1034, "ESP"},  {1036, "FRA"},  {1040, "ITA"}, {1041, "JPN"},
      {1043, "NLD"},  {1044, "NOR"},  {1046, "PTB"},  {2055, "DES"},  {2057, "ENG"},  {2058, "ESM"}, {2060, "FRB"},
      {2064, "ITS"},  {2067, "NLB"},  {2068, "NON"},  {2070, "PTG"},  {3079, "DEA"},  {3081, "ENA"}, {3082, "ESN"},
      {3084, "FRC"},  {4103, "DEL"},  {4105, "ENC"},  {4106, "ESG"},  {4108, "FRS"},  {5127, "DEC"}, {5129, "ENZ"},
      {5130, "ESC"},  {5132, "FRL"},  {6153, "ENI"},  {6154, "ESA"},  {7178, "ESD"},  {8202, "ESV"}, {9226, "ESO"},
      {10250, "ESR"}, {11274, "ESS"}, {18442, "ESH"}, {19466, "ESI"}, {20490, "ESU"},
  };
  // This test comes first because CASE stops at its first match: 40000 does not fit a signed
  // 16-bit integer and gives Null, where the ELSE below would have made it 'ERROR'.
  std::string sql = "CASE WHEN " + expr + " IS NULL OR " + expr + " NOT BETWEEN -32768 AND 32767 THEN NULL";
  for (const auto& [id, code] : kCodes) sql += " WHEN " + expr + " = " + std::to_string(id) + " THEN '" + code + "'";
  // An id that fits but is not in the table ends here: 1033 gives 'ENU', 1035 gives 'ERROR'.
  return sql + " ELSE 'ERROR' END";
}

std::vector<ExpectedTable> ExpectedConfigurationTables() {
  // An SQL expression, not a time taken here: SQLite works it out when the query runs, in local
  // time with milliseconds.
  const std::string now = "strftime('%Y-%m-%d %H:%M:%f','now','localtime')";
  std::vector<ExpectedTable> t;
  t.push_back(
      {"RoutingRules",
       "SELECT Route_TargetConversation, COALESCE(Route_TargetHandlerObjectId,''), Route_TargetHandlerObjectType, "
       "Condition, DisplayName, Flags, " +
           LanguageCodeSql("LanguageCode") + ", ObjectId, RuleIndex, State, Target, Type FROM vw_RoutingRule"});
  t.push_back({"Switches", "SELECT DisplayName, ObjectId FROM vw_MediaSwitch"});
  t.push_back(
      {"COS",
       "SELECT DisplayName, ObjectId, XferRestrictionObjectId, FaxRestrictionObjectId, OutcallRestrictionObjectId "
       "FROM vw_Cos"});
  t.push_back({"Locations", "SELECT DisplayName, ObjectId, DtmfAccessId FROM vw_LocationVms"});
  // Only sets owned by a location count here, while ZEM_ScheduleSets below takes the sets of all
  // owners.
  t.push_back(
      {"Schedules", "SELECT DisplayName, ObjectId FROM vw_ScheduleSet WHERE Owner_LocationObjectId IS NOT NULL"});
  // The name test applies to subscribers' schedules alone; a location's schedule is kept under
  // whatever name. A subscriber's schedule with a Null name drops out, as a comparison with Null
  // is not true.
  t.push_back(
      {"ZEM_Schedules", "SELECT DisplayName, ObjectId, " + D("EndDate") + ", " + B("IsHoliday") +
                            ", Owner_LocationObjectId, Owner_PersonalRuleSetObjectId, Owner_SubscriberObjectId, " +
                            D("StartDate") +
                            " FROM vw_Schedule WHERE Owner_LocationObjectId IS NOT NULL OR "
                            "(Owner_SubscriberObjectId IS NOT NULL AND DisplayName <> 'Sync Schedule')"});
  // Seven flag columns, Monday first. Each ends in a comma and a space, so the text can stand
  // directly before Subject.
  std::string days;
  for (const char* d : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
    days += B(std::string("IsActive") + d) + ", ";
  t.push_back({"ZEM_ScheduleDetail", "SELECT ObjectId, ScheduleObjectId, StartTime, EndTime, " + D("StartDate") + ", " +
                                         D("EndDate") + ", " + days + "Subject FROM vw_ScheduleDetail"});
  t.push_back({"ZEM_ScheduleSets",
               "SELECT ObjectId, DisplayName, Owner_LocationObjectId, Owner_PersonalRuleSetObjectId, "
               "Owner_SubscriberObjectId FROM vw_ScheduleSet"});
  t.push_back({"ZEM_ScheduleSetMemberMap",
               "SELECT " + B("Exclude") + ", ScheduleObjectId, ScheduleSetObjectId FROM vw_ScheduleSetMemberMap"});
  // The distribution list wins if both recipients are set, and the kind is 1 even when neither is.
  // CallHandlers below differs on both points.
  t.push_back({"Interviewers",
               "SELECT DisplayName, ObjectId, DtmfAccessId, AfterMessage_Action, AfterMessage_TargetConversation, "
               "AfterMessage_TargetHandlerObjectId, Language, SendUrgentMsg, "
               "CASE WHEN Recipient_DistributionListObjectId IS NULL THEN Recipient_SubscriberObjectId "
               "ELSE Recipient_DistributionListObjectId END, "
               "CASE WHEN Recipient_DistributionListObjectId IS NULL THEN 1 ELSE 2 END FROM vw_InterviewHandler"});
  // A question whose IsActive is Null is left out along with the inactive ones.
  t.push_back({"InterviewQuestions",
               "SELECT CAST(QuestionNumber AS TEXT), MaxMsgLength, InterviewHandlerObjectId, StreamText, " +
                   File("VoiceFile") + " FROM vw_InterviewHandlerQuestion WHERE IsActive = 1"});
  // Each WayOut call fills two places, so the four ways out take four columns each: action,
  // conversation, type and target id.
  t.push_back({"NameLookupHandlers",
               "SELECT ObjectId, " + B("AutoRoute") +
                   ", DisplayName, DtmfAccessId, EndDialDelay, Exit_Action, "
                   "Exit_TargetConversation, " +
                   WayOut("Exit") + ", Language, MaxMatches, " + B("MenuStyle") +
                   ", NoInput_Action, NoInput_TargetConversation, " + WayOut("NoInput") +
                   ", NoSelection_Action, NoSelection_TargetConversation, " + WayOut("NoSelection") + ", " +
                   B("PlayAllNames") + ", " + B("SayExtension") + ", " + B("SearchByFirstName") +
                   ", SearchScope, COALESCE(SearchScopeObjectId,''), Tries, " + B("UseStarToExit") +
                   ", Zero_Action, Zero_TargetConversation, " + WayOut("Zero") + " FROM vw_DirectoryHandler"});
  // The subscriber wins over the distribution list as recipient, and with neither the kind is
  // Null, there being no ELSE. The EXISTS tests keep one row per handler however many
  // administrators it has; a join with adm would repeat it.
  t.push_back(
      {"CallHandlers",
       std::string(kHandlers) +
           "SELECT AfterMessage_Action, COALESCE(AfterMessage_TargetConversation,''), "
           "COALESCE(AfterMessage_TargetHandlerObjectId,''), " +
           TypeFromTextOrEmpty("AfterMessage_TargetConversation", "AfterMessage_Action") +
           ", COALESCE(DtmfAccessId,''), " + B("EditMsg") + ", " + B("IsPrimary") +
           ", Language, MaxMsgLen, MediaSwitchObjectId, ObjectId, OneKeyDelay, "
           "COALESCE(Recipient_SubscriberObjectId, Recipient_DistributionListObjectId), "
           "CASE WHEN Recipient_SubscriberObjectId IS NOT NULL THEN 1 "
           "WHEN Recipient_DistributionListObjectId IS NOT NULL THEN 2 END, "
           "CASE WHEN EXISTS (SELECT * FROM adm WHERE Handler = hx.ObjectId) THEN 'ADMINOF:' || hx.ObjectId END, "
           "CASE WHEN EXISTS (SELECT * FROM adm WHERE Handler = hx.ObjectId) THEN 102 END, "
           "ScheduleSetObjectId, SendUrgentMsg, DisplayName, TimeZone, " +
           B("Undeletable") + ", " + B("UseCallLanguage") + ", " + B("UseDefaultLanguage") + ", " + File("VoiceName") +
           " FROM hx"});
  // Lists only handlers with several administrators, one row for each: two administrators give two
  // rows, a single one gives none.
  t.push_back({"ZEM_CallHandlerOwners",
               std::string(kHandlers) + "SELECT hx.ObjectId, adm.UserId FROM hx JOIN adm ON adm.Handler = hx.ObjectId "
                                        "WHERE (SELECT COUNT(*) FROM adm a2 WHERE a2.Handler = hx.ObjectId) > 1"});
  // An unlocked entry with action 0 or Null is left out. A locked one is kept even with a Null
  // action, and its type is then Null.
  t.push_back({"MenuEntries", "SELECT TouchtoneKey, Action, TargetConversation, TargetHandlerObjectId, " +
                                  TypeFromTextOrEmpty("TargetConversation", "Action") + ", " + B("Locked") +
                                  ", CallHandlerObjectId FROM vw_MenuEntry WHERE Action <> 0 OR Locked <> 0"});
  // An expired greeting still counts if it has a stream file of the same handler and greeting
  // type. The expiry is compared in full; only the selected column is cut to whole seconds.
  t.push_back(
      {"MessagingRules",
       "SELECT g.GreetingType, g.AfterGreeting_Action, g.AfterGreeting_TargetConversation, "
       "g.AfterGreeting_TargetHandlerObjectId, " +
           TypeFromTextOrEmpty("g.AfterGreeting_TargetConversation", "g.AfterGreeting_Action") + ", " +
           B("g.IgnoreDigits") + ", g.PlayWhat, g.RepromptDelay, g.Reprompts, " + D("g.TimeExpires") +
           ", g.CallHandlerObjectId FROM vw_Greeting g JOIN vw_CallHandler h ON g.CallHandlerObjectId = h.ObjectId "
           "WHERE g.TimeExpires IS NULL OR g.TimeExpires >= " +
           now +
           " OR EXISTS (SELECT * FROM vw_GreetingStreamFile s WHERE s.CallHandlerObjectId = h.ObjectId "
           "AND s.GreetingType = g.GreetingType AND s.StreamFile IS NOT NULL)"});
  // No WHERE here: expired transfer options are expected too, unlike expired greetings.
  t.push_back({"ContactRules",
               "SELECT TransferOptionType, Action, Extension, MediaSwitchObjectId, RnaAction, " + D("TimeExpires") +
                   ", " + B("UsePrimaryExtension") + ", " + B("TransferAnnounce") + ", " + B("TransferConfirm") + ", " +
                   B("TransferDtDetect") + ", TransferHoldingMode, " + B("TransferIntroduce") + ", TransferRings, " +
                   B("TransferScreening") + ", TransferType, CallHandlerObjectId FROM vw_TransferOption"});
  t.push_back({"RestrictionTables", "SELECT " + B("DefaultBlocked") +
                                        ", DisplayName, MaxDigits, MinDigits, ObjectId FROM vw_RestrictionTable"});
  t.push_back({"RestrictionPatterns",
               "SELECT " + B("Blocked") +
                   ", NumberPattern, RestrictionTableObjectId, SequenceNumber FROM vw_RestrictionPattern"});
  // The join serves only to drop streams whose handler is not in vw_CallHandler. A stream without
  // a file keeps its row, with Null for the audio.
  t.push_back({"ZEM_GreetingStreams",
               "SELECT s.CallHandlerObjectId, s.GreetingType, s.LanguageCode, " + File("s.StreamFile") +
                   " FROM vw_GreetingStreamFile s JOIN vw_CallHandler h ON s.CallHandlerObjectId = h.ObjectId"});
  return t;
}

ExpectedTable ExpectedConfigurationTable(const std::string& table) {
  // The list is a temporary that lives until the loop ends, so the match can be moved out of it.
  // Names must agree in case as well.
  for (ExpectedTable& e : ExpectedConfigurationTables())
    if (e.table == table) return std::move(e);
  // A misspelt table name stops the test here instead of passing as a table with no rows.
  throw std::invalid_argument("no expected rows for the table " + table);
}

}  // namespace zy::mainrun::steps::testing
