// Step 18: restriction tables, then their number patterns. Both must have rows: an empty one ends the
// program.
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_support.h"

namespace zy::mainrun {

// Two copies run in turn under one guard, and each RowCopy must be complete before its CopyRows
// call.
void ExportRestrictionTables(frmMain& form) {
  StepGuard g(form, "ExportRestrictionTables");
  RowCopy tables;
  tables.sql = "select DefaultBlocked, MaxDigits, MinDigits, ObjectID, DisplayName FROM vw_RestrictionTable";
  tables.table = "RestrictionTables";
  // Set before emptyMessage because FatalMessage is handed this value: with FatalReported the text
  // gains "(error) " only when bSilentMode is true.
  tables.onEmpty = EmptyReaction::FatalReported;
  tables.emptyMessage = steps::FatalMessage(
      form, tables.onEmpty, "No restriction tables found in the local database!  Run Triskan prior to running export.");
  tables.quietClose = false;
  tables.columns = {Copy("DefaultBlocked"), Copy("DisplayName"), Copy("MaxDigits"), Copy("MinDigits"),
                    Copy("ObjectID")};
  CopyRows(g, tables);

  // A fresh RowCopy, so none of the settings above carry over. The select names just the four
  // columns copied below, so a further column has to be added in both places.
  RowCopy patterns;
  patterns.sql = "select Blocked, NumberPattern, SequenceNumber, RestrictionTableObjectID FROM vw_RestrictionPattern";
  patterns.table = "RestrictionPatterns";
  patterns.onEmpty = EmptyReaction::FatalReported;
  patterns.emptyMessage =
      steps::FatalMessage(form, patterns.onEmpty,
                          "No restriction patterns found in the local database!  Run Triskan prior to running export.");
  patterns.quietClose = false;
  patterns.columns = {Copy("Blocked"), Copy("NumberPattern"), Copy("RestrictionTableObjectID"), Copy("SequenceNumber")};
  CopyRows(g, patterns);
}

}  // namespace zy::mainrun
