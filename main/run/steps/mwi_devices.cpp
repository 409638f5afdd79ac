/*
 * Copies the rows of vw_NotificationMWI, unfiltered, into the backup's MWIDevices table with a
 * single CopyRows call.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/frame.h"

namespace zy::mainrun {

using namespace steps;

void ExportMWIDevices(frmMain& form) {
  // This step's failure lines carry no marker: the run does not count them.
  StepGuard g(form, "ExportMWIDevices", FailureMarker::Plain);
  // onEmpty is not set here, so RowCopy's own default decides what follows the message when the
  // view has no rows.
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_NotificationMWI";
  spec.table = "MWIDevices";
  spec.emptyMessage = "(error) no MWI devices found in local database.";
  spec.countText = " MWI device records found in local database.  Exporting.";
  spec.pause = true;
  spec.columns = {
      Copy("Alias", "DisplayName"),
      Copy("Extension", "MWIExtension"),
      Copy("MWIOn", "MWIOn"),
      Copy("MediaSwitchObjectID", "MediaSwitchObjectID"),
      Copy("ParentObjectID", "SubscriberObjectID"),
      Copy("UsePrimaryExtension", "UsePrimaryExtension"),
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
