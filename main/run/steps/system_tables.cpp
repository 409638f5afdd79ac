// Steps 2 to 4: switches, classes of service and locations. Each must have rows: an empty view ends
// the program.
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_support.h"

namespace zy::mainrun {

// Only describes the copy; CopyRows carries it out under this step's guard, so the whole
// description must be filled in before that call.
void ExportSwitchInfo(frmMain& form) {
  StepGuard g(form, "ExportSwitchInfo");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_MediaSwitch";
  spec.table = "Switches";
  spec.openTargetFirst = true;
  spec.onEmpty = EmptyReaction::FatalReported;
  // Takes the reaction as an argument, so `onEmpty` has to be assigned before this line.
  spec.emptyMessage = steps::FatalMessage(
      form, spec.onEmpty, "No switches configured on the local Tessary installation - this is invalid.  Exiting");
  spec.columns = {Copy("DisplayName"), Copy("ObjectID")};
  CopyRows(g, spec);
}

void ExportCOS(frmMain& form) {
  StepGuard g(form, "ExportCOS");
  RowCopy spec;
  // The query names its columns, so a column added to the list below must be selected here too.
  // The two orders may differ, since the list goes by name.
  spec.sql =
      "select DisplayName, ObjectID, OutcallRestrictionObjectID,FaxRestrictionObjectID,XferRestrictionObjectID "
      "from vw_COS";
  spec.table = "COS";
  // An empty view is fatal here as well, but with the logged reaction where the switches use the
  // reported one.
  spec.onEmpty = EmptyReaction::FatalLogged;
  spec.emptyMessage = steps::FatalMessage(
      form, spec.onEmpty, "No COS objects found in the local database!  Run Triskan prior to running export.");
  // Set explicitly here and for locations, while the switches keep the field's default.
  spec.quietClose = false;
  spec.columns = {Copy("DisplayName"), Copy("ObjectID"), Copy("XferRestrictionObjectID"),
                  Copy("FaxRestrictionObjectID"), Copy("OutcallRestrictionObjectID")};
  CopyRows(g, spec);
}

void ExportLocations(frmMain& form) {
  StepGuard g(form, "ExportLocations");
  RowCopy spec;
  spec.sql = "select DisplayName, ObjectID, DTMFAccessID from vw_LocationVMS";
  spec.table = "Locations";
  spec.onEmpty = EmptyReaction::FatalLogged;
  spec.emptyMessage = steps::FatalMessage(
      form, spec.onEmpty, "No location objects found in the local database!  Run Triskan prior to running export.");
  spec.quietClose = false;
  // Each name here must also appear in the select above.
  spec.columns = {Copy("DisplayName"), Copy("ObjectID"), Copy("DTMFAccessID")};
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
