// Step 15: the greetings of the call handlers that are in force or have a recording.
#include "main/run/data.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/config_steps.h"
#include "platform/base/text.h"

namespace zy::mainrun {

// A greeting has one stream file per language, so joining the stream files would repeat the greeting
// once per recorded language; the recording only decides whether the greeting is taken, hence EXISTS.
constexpr const char* kMessagingRulesQuery =
    "SELECT vw_Greeting.*, vw_CallHandler.IsPrimary, vw_CallHandler.DisplayName "
    "FROM vw_Greeting INNER JOIN vw_CallHandler ON vw_Greeting.CallHandlerObjectID=vw_CallHandler.ObjectID "
    "WHERE vw_Greeting.TimeExpires Is Null Or vw_Greeting.TimeExpires >= GETDATE() "
    "Or EXISTS (SELECT * FROM vw_GreetingStreamFile "
    "WHERE vw_GreetingStreamFile.CallHandlerObjectID = vw_CallHandler.ObjectID "
    "And vw_GreetingStreamFile.greetingtype = vw_Greeting.greetingtype "
    "And vw_GreetingStreamFile.StreamFile Is Not Null)";

void ExportMessagingRules(frmMain& form) {
  StepGuard g(form, "ExportMessagingRules");
  RowCopy spec;
  spec.sql = kMessagingRulesQuery;
  spec.table = "MessagingRules";
  spec.onEmpty = EmptyReaction::WarnAndReturn;
  spec.emptyMessage = "      No active greeting rules in the local database";
  spec.countText = " active messaging rule entries found in the local database - exporting";
  spec.pause = true;
  spec.beforeRow = [&form](StepGuard& guard, SourceRecordset& src) {
    // A Null type or owner name cannot be joined into the line: a failure line takes its place.
    guard.Do([&] {
      modLogging::LogMessage(form, "    Greeting: " + ShownText(src.Text("GreetingType")) +
                                       " greeting owner alias=" + ShownText(src.Text("DisplayName")));
    });
  };
  spec.columns = {
      Copy("Alias", "GreetingType"),
      Copy("Action", "AfterGreeting_Action"),
      Copy("ConversationName", "AfterGreeting_TargetConversation"),
      Copy("DestinationObjectID", "AfterGreeting_TargetHandlerOBjectID"),
      Computed("DestinationObjectIDType",
               [&form](SourceRecordset& src) {
                 const std::string conversation = Module1::strAvoidNull(form, src, "AfterGreeting_TargetConversation");
                 return Var::I2(
                     Module1::iGetObjectIDType(form, conversation, src.Value("AfterGreeting_Action").ToI2()));
               }),
      Copy("IgnoreDigits"),
      Copy("PlayWhat"),
      Copy("RepromptDelay"),
      Copy("Reprompts"),
      Copy("TimeExpires"),
      Copy("ParentObjectID", "CallHandlerObjectID"),
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
