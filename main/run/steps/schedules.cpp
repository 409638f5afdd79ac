// Step 5: schedule sets owned by a location, schedules, their details, every schedule set and the
// membership map, in that order. Each source must have rows: an empty one ends the program with the
// tables before it filled.
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_support.h"

namespace zy::mainrun {
namespace {

// Keeps the order of the names given. Each goes through the one-argument Copy, so a column whose
// source and target names differ cannot be listed this way.
std::vector<ColumnMap> Copies(std::initializer_list<const char*> names) {
  std::vector<ColumnMap> columns;
  for (const char* n : names) columns.push_back(Copy(n));
  return columns;
}

}  // namespace

void ExportSchedules(frmMain& form) {
  StepGuard g(form, "ExportSchedules");
  const std::string noSchedules = "No schedules found in the local database!  Run Triskan prior to running export.";
  struct Pair {
    const char* sql;
    const char* table;
    std::string message;
    std::vector<ColumnMap> columns;
  };
  // The array order is the run order. vw_ScheduleSet is read twice: the first entry takes two
  // columns of the sets with an owning location into Schedules, the fourth takes five columns of
  // every set into ZEM_ScheduleSets. Rows of vw_Schedule go to ZEM_Schedules, not to Schedules.
  const Pair pairs[] = {
      {"select * from vw_ScheduleSet WHERE Owner_LocationObjectID IS NOT NULL", "Schedules", noSchedules,
       Copies({"DisplayName", "ObjectID"})},
      {"select * from vw_Schedule WHERE Owner_LocationObjectID IS NOT NULL or Owner_SubscriberObjectID IS NOT NULL "
       "AND DisplayName <> 'Sync Schedule'",
       "ZEM_Schedules", noSchedules,
       Copies({"DisplayName", "ObjectID", "EndDate", "IsHoliday", "Owner_LocationObjectID",
               "Owner_PersonalRuleSetObjectID", "Owner_SubscriberObjectID", "StartDate"})},
      {"select * from vw_ScheduleDetail", "ZEM_ScheduleDetail",
       "No schedule detail found in the local database!  Run Triskan prior to running export.",
       Copies({"ObjectID", "ScheduleObjectID", "StartTime", "EndTime", "StartDate", "EndDate", "IsActiveMonday",
               "IsActiveTuesday", "IsActiveWednesday", "IsActiveThursday", "IsActiveFriday", "IsActiveSaturday",
               "IsActiveSunday", "Subject"})},
      {"select * from vw_ScheduleSet", "ZEM_ScheduleSets",
       "No scheduleset data found in the local database!  Run Triskan prior to running export.",
       Copies({"ObjectID", "DisplayName", "Owner_LocationObjectID", "Owner_PersonalRuleSetObjectID",
               "Owner_SubscriberObjectID"})},
      {"select * from vw_ScheduleSetMemberMap", "ZEM_ScheduleSetMemberMap",
       "No schedulesetMemberMap data found in the local database!  Run Triskan prior to running export.",
       Copies({"Exclude", "ScheduleObjectID", "ScheduleSetObjectID"})},
  };
  for (size_t i = 0; i < std::size(pairs); ++i) {
    // Built anew on each pass, so no setting of one table reaches the next.
    RowCopy spec;
    spec.sql = pairs[i].sql;
    spec.table = pairs[i].table;
    spec.columns = pairs[i].columns;
    // Must precede the message, which depends on it: FatalLogged gives the "(error) " prefix
    // whether or not the run is silent.
    spec.onEmpty = EmptyReaction::FatalLogged;
    spec.emptyMessage = steps::FatalMessage(form, spec.onEmpty, pairs[i].message);
    // With five entries this is true only at i = 4, where 4 + 1 == 5. An entry appended to the
    // array becomes the quiet one, and the present last closing is then reported too.
    spec.quietClose = i + 1 == std::size(pairs);  // the first four closings are reported
    CopyRows(g, spec);
  }
}

}  // namespace zy::mainrun
