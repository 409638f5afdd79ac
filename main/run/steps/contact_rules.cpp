// Step 16: the transfer options of the call handlers, under the backup's own column names.
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/steps/config_steps.h"

namespace zy::mainrun {

// Describes the copy in a RowCopy and leaves the loop over the rows to CopyRows, under this step's
// guard.
void ExportContactRules(frmMain& form) {
  StepGuard g(form, "ExportContactRules");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_TransferOption";
  spec.table = "ContactRules";
  // A view without rows is a warning and not a failure: the message is logged and the copy ends
  // there.
  spec.onEmpty = EmptyReaction::WarnAndReturn;
  spec.emptyMessage = "(warning) No active transfer rules found in local database.";
  spec.countText = " active transfer rule entries found in the local database - exporting";
  spec.pause = true;
  // The backup column comes first and the view column second; a single name serves for both.
  // TransferOptionType is thus stored as Alias, and CallHandlerObjectID as ParentObjectID, which
  // ties the rule to its handler.
  spec.columns = {
      Copy("Alias", "TransferOptionType"),
      Copy("Action"),
      Copy("Extension"),
      Copy("MediaSwitchObjectId", "MediaSwitchObjectID"),
      Copy("RNAAction"),
      Copy("TimeExpires"),
      Copy("UsePrimaryExtension"),
      Copy("XferAnnounce", "TransferAnnounce"),
      Copy("XferConfirm", "TransferConfirm"),
      Copy("XFerDTDetect", "TransferDtDetect"),
      Copy("XFerHoldingMode", "TransferHoldingMode"),
      Copy("XferIntroduce", "TransferIntroduce"),
      Copy("XFerRings", "TransferRings"),
      Copy("XFerScreening", "TransferScreening"),
      Copy("XFerType", "TransferType"),
      Copy("ParentObjectID", "CallHandlerObjectID"),
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
