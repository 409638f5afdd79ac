// The views that must not be empty: each one emptied in a server of its own, then the silent run
// ends at its step the way the step says, leaves a counted log line and an event, and leaves a backup
// database that mdbtools reads, with the tables of the earlier steps filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/steps/tests/config_run.h"
#include "main/run/steps/tests/mdb_table.h"
#include "main/run/tests/run_test_util.h"

namespace zy::mainrun::steps::testing {
namespace {

struct EmptyView {
  const char* name;
  const char* sql;          // empties the view in the directory database
  int step;                 // the step that ends the program
  const char* message;      // its text
  const char* filledTable;  // a table of an earlier step, which the end leaves filled
  const char* emptyTable;   // the step's own table (or a later one), which stays empty
};

const EmptyView kCases[] = {
    {"RoutingRules", "DELETE FROM tbl_RoutingRule", 1,
     "No routing rules found in the local database!  Run Triskan prior to running export.", "VersionInfo",
     "RoutingRules"},
    {"Switches", "DELETE FROM tbl_MediaSwitch", 2,
     "No switches configured on the local Tessary installation - this is invalid.  Exiting", "RoutingRules",
     "Switches"},
    {"COS", "DELETE FROM tbl_Cos", 3,
     "No COS objects found in the local database!  Run Triskan prior to running export.", "Switches", "COS"},
    {"Locations", "DELETE FROM tbl_Location", 4,
     "No location objects found in the local database!  Run Triskan prior to running export.", "COS", "Locations"},
    {"LocationScheduleSets", "UPDATE tbl_ScheduleSet SET Owner_LocationObjectId = NULL", 5,
     "No schedules found in the local database!  Run Triskan prior to running export.", "Locations", "Schedules"},
    {"Schedules", "DELETE FROM tbl_Schedule", 5,
     "No schedules found in the local database!  Run Triskan prior to running export.", "Schedules", "ZEM_Schedules"},
    {"ScheduleDetail", "DELETE FROM tbl_ScheduleDetail", 5,
     "No schedule detail found in the local database!  Run Triskan prior to running export.", "ZEM_Schedules",
     "ZEM_ScheduleDetail"},
    {"ScheduleSetMemberMap", "DELETE FROM tbl_ScheduleSetMemberMap", 5,
     "No schedulesetMemberMap data found in the local database!  Run Triskan prior to running export.",
     "ZEM_ScheduleSets", "ZEM_ScheduleSetMemberMap"},
    {"PrimaryCallHandlers", "DELETE FROM tbl_CallHandler WHERE IsPrimary = 1", 10,
     "No call handlers returned from local Orvane/Tessary database.  Exiting application.", "NameLookupHandlers",
     "CallHandlers"},
    {"SystemCallHandlers", "DELETE FROM tbl_CallHandler WHERE IsPrimary = 0", 11,
     "No call handlers returned from local Orvane/Tessary database.  Exiting application.", "CallHandlers",
     "MenuEntries"},
    {"RestrictionTables", "DELETE FROM tbl_RestrictionTable", 18,
     "No restriction tables found in the local database!  Run Triskan prior to running export.", "ContactRules",
     "RestrictionTables"},
    {"RestrictionPatterns", "DELETE FROM tbl_RestrictionPattern", 18,
     "No restriction patterns found in the local database!  Run Triskan prior to running export.", "RestrictionTables",
     "RestrictionPatterns"},
};

void PrintTo(const EmptyView& v, std::ostream* os) { *os << v.name; }

std::string LastLine(const std::string& log) {
  std::istringstream in(log);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

class RequiredViewEmpty : public ::testing::TestWithParam<EmptyView> {};

TEST_P(RequiredViewEmpty, EndsTheRunAtItsStepWithATrace) {
  const EmptyView& c = GetParam();
  ConfigServer server(10);
  server.Exec(c.sql);
  const SilentRunResult r = server.RunSilent();

  EXPECT_EQ(r.exitCode, kExitEndedByStep);
  // The message is the log's last line, marked so that the run counts it as an error.
  EXPECT_NE(LastLine(r.log).find(": (error) " + std::string(c.message)), std::string::npos) << LastLine(r.log);
  const std::string label = "[" + std::to_string(c.step) + " of 22] ";
  const std::string next = "[" + std::to_string(c.step + 1) + " of 22] ";
  EXPECT_NE(r.log.find(label), std::string::npos);
  EXPECT_EQ(r.log.find(next), std::string::npos);
  EXPECT_EQ(r.log.find("Export complete."), std::string::npos);

  // The silent run's end is in the event log with its cause.
  bool event = false;
  for (const auto& e : mainrun::testing::ReadEvents())
    if ((e.id & 0xFFFF) == kEventSilentRunFailed && e.text.find(c.message) != std::string::npos) event = true;
  EXPECT_TRUE(event);

  // The backup database is readable and keeps what the earlier steps stored.
  const std::vector<std::string> tables = ListTables(r.mdb);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "ZEM_GreetingStreams"), tables.end());
  EXPECT_FALSE(ExportTable(r.mdb, c.filledTable).rows.empty()) << c.filledTable;
  EXPECT_TRUE(ExportTable(r.mdb, c.emptyTable).rows.empty()) << c.emptyTable;
}

INSTANTIATE_TEST_SUITE_P(Views, RequiredViewEmpty, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EmptyView>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zy::mainrun::steps::testing
