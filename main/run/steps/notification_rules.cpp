/*
 * Copies the notification rules of active devices into ZEM_NotifierRules. It opens no guard of its
 * own but works on the one handed in, whose form it also uses for logging.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/frame.h"
#include "main/run/logging.h"

namespace zy::mainrun {

using namespace steps;

// Criteria and events are joined to the rule independently, so their rows multiply: a rule with 2
// criteria and 3 events gives 6 rows. A rule lacking either gives none.
const char* const kNotifierRulesSql =
    "SELECT vw_NotificationRule.*, vw_NotificationRuleCriteria.NotificationCriteria, "
    "vw_NotificationRuleEvent.NotificationEvent FROM "
    "(vw_NotificationRule INNER JOIN vw_NotificationDevice ON "
    "vw_NotificationRule.NotificationDeviceObjectID=vw_NotificationDevice.ObjectID) "
    "INNER JOIN vw_NotificationRuleCriteria ON "
    "vw_NotificationRuleCriteria.NotificationRuleObjectId=vw_NotificationRule.ObjectID "
    "INNER JOIN vw_NotificationRuleEvent ON vw_NotificationRuleEvent.NotificationRuleObjectId=vw_NotificationRule.ObjectID "
    "Where vw_NotificationDevice.Active = 1";

void ExportNotifierRules(StepGuard& g) {
  g.Do([&] { modLogging::LogMessage(g.form(), "      Exporting data from NotificationRule"); });
  RowCopy spec;
  spec.sql = kNotifierRulesSql;
  spec.table = "ZEM_NotifierRules";
  spec.emptyMessage = "      no active entries found";
  spec.countText = " active entries found - exporting.";
  spec.pause = true;
  // The last two names come from the joined event and criteria views, the others from the rule
  // itself.
  for (const char* c : {"DisplayName", "FailRuleObjectID", "InitialDelay", "NotificationDeviceObjectID", "ObjectID",
                        "RepeatInterval", "RepeatNotify", "ScheduleSetObjectID", "SubscriberObjectID",
                        "NotificationEvent", "NotificationCriteria"})
    spec.columns.push_back(Copy(c));
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
