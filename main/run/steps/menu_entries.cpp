// Step 14: the one-key menu entries that do something or are locked.
#include "main/run/data.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/steps/config_steps.h"

namespace zy::mainrun {

// Copies the selected menu entries through CopyRows; one column, the target's type code, is
// computed instead of copied.
void ExportMenuEntries(frmMain& form) {
  StepGuard g(form, "ExportMenuEntries");
  RowCopy spec;
  // An entry with Action 0 that is locked is still taken; only entries with both values at 0 fall
  // out.
  spec.sql = "SELECT * FROM vw_MenuEntry WHERE Action<>0 or Locked<>0";
  spec.table = "MenuEntries";
  spec.onEmpty = EmptyReaction::WarnAndReturn;
  spec.emptyMessage = "(warning) No configured menu entry values found in database";
  spec.countText = " configured menu entries found in the local database - exporting";
  spec.pause = true;
  spec.columns = {
      Copy("Alias", "TouchtoneKey"),
      Copy("Action"),
      Copy("ConversationName", "TargetConversation"),
      Copy("DestinationObjectID", "TargetHandlerObjectID"),
      Computed("DestinationObjectIDType",
               [&form](SourceRecordset& src) {
                 // A Null conversation becomes an empty string, so the type code can still be
                 // worked out from the action.
                 const std::string conversation = Module1::strAvoidNull(form, src, "TargetConversation");
                 // The code depends on conversation and action together, so both are read from the
                 // same row.
                 return Var::I2(Module1::iGetObjectIDType(form, conversation, src.Value("Action").ToI2()));
               }),
      Copy("Locked"),
      Copy("ParentObjectID", "CallHandlerObjectID"),
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
