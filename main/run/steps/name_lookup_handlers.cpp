// Step 8: name lookup handlers with their search settings and the four ways out of the conversation.
#include "main/run/data.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/config_steps.h"
#include "platform/base/text.h"

namespace zy::mainrun {
namespace {

// One way out: its action and conversation, and, only when it names a target handler, the target's
// object type code and id. `from` is the view's prefix ("Exit"), `to` the backup's ("Exit").
void WayOut(frmMain& form, StepGuard& g, SourceRecordset& src, TargetTable& dst, const std::string& from,
            const std::string& to) {
  CopyColumns(g, src, dst,
              {Copy(to + "Action", from + "_Action"), Copy(to + "Conversation", from + "_TargetConversation")});
  // strAvoidNull reports its own failures and gives "", so a missing column counts as no target.
  if (Module1::strAvoidNull(form, src, from + "_TargetHandlerObjectID").empty()) return;
  g.Do([&] {
    const std::string conversation = src.Value(from + "_TargetConversation").ToText();
    const int16_t action = src.Value(from + "_Action").ToI2();
    dst.SetValue(to + "ObjectIDType", Var::I2(Module1::iGetObjectIDType(form, conversation, action)));
  });
  CopyColumns(g, src, dst, {Copy(to + "ObjectID", from + "_TargetHandlerObjectID")});
}

}  // namespace

void ExportNameLookupHandlers(frmMain& form) {
  StepGuard g(form, "ExportNameLookupHandlers");
  RowCopy spec;
  spec.sql = "select * FROM vw_DirectoryHandler";
  spec.table = "NameLookupHandlers";
  spec.onEmpty = EmptyReaction::WarnAndReturn;
  spec.emptyMessage = "No name lookup handlers found referenced by call handlers in the system";
  spec.quietClose = false;
  spec.beforeRow = [&form](StepGuard&, SourceRecordset& src) {
    modLogging::LogMessage(
        form, "    Exporting name lookup handler with display name=" + ShownText(Module1::strAvoidNull(form, src, "DisplayName")));
  };
  spec.columns = {Copy("ObjectID"), Copy("AutoRoute"), Copy("DisplayName"), Copy("DTMFAccessID"), Copy("EndDialDelay")};
  spec.afterColumns = [&form](StepGuard& guard, SourceRecordset& src, TargetTable& dst) {
    WayOut(form, guard, src, dst, "Exit", "Exit");
    CopyColumns(guard, src, dst, {Copy("Language"), Copy("MaxMatches"), Copy("MenuStyle")});
    WayOut(form, guard, src, dst, "NoInput", "NoInput");
    WayOut(form, guard, src, dst, "NoSelection", "NoSelection");
    CopyColumns(guard, src, dst,
                {Copy("PlayAllNames"), Copy("SayExtension"), Copy("SearchByFirstName"), Copy("SearchScope"),
                 TextOrEmpty("SearchScopeObjectID"), Copy("Tries"), Copy("UseStarToExit")});
    WayOut(form, guard, src, dst, "Zero", "Zero");
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
