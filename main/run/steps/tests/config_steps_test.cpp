// Single configuration steps on a small simulated server, for what the silent run cannot show: the
// message box of an interactive run, and the options that gate work inside a step; and the row
// pauses of a whole run, counted.
#include "main/run/steps/config_steps.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "main/run/data.h"
#include "main/run/frame.h"
#include "main/run/orvane_messages.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "main/run/steps/tests/config_expected_rows.h"
#include "main/run/steps/tests/config_run.h"
#include "main/run/steps/tests/expected_rows.h"
#include "main/run/steps/tests/mdb_table.h"
#include "main/run/tests/run_test_util.h"
#include "testsupport/scoped.h"

namespace zy::mainrun::steps::testing {
namespace {

using mainrun::testing::RecordingObserver;

// Counts logged lines holding the text anywhere; a line counts once even if the text occurs in it
// twice. Message boxes are kept apart in obs.messages and are not seen here.
size_t Lines(const RecordingObserver& obs, const std::string& text) {
  return static_cast<size_t>(std::count_if(obs.lines.begin(), obs.lines.end(),
                                           [&](const auto& l) { return l.text.find(text) != std::string::npos; }));
}

TEST(ConfigSteps, EmptySwitchesInAnInteractiveRunShowTheMessageAloneAndEndTheProgram) {
  ConfigServer server(5);
  server.Exec("DELETE FROM tbl_MediaSwitch");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  // The step ends the program by throwing ProgramEnd, so ADD_FAILURE is reached only when the step
  // returns normally. Without it a step that quietly returned would pass this part of the test.
  try {
    ExportSwitchInfo(bench.form);
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, kExitEndedByStep);
  }
  const std::string message = "No switches configured on the local Tessary installation - this is invalid.  Exiting";
  // Compares the whole list, so a second box, or the same one shown twice, fails as well.
  EXPECT_EQ(obs.messages, std::vector<std::string>{message});
  EXPECT_EQ(Lines(obs, "No switches configured"), 0u);  // reported, not logged
}

// A view these steps may find empty: one line, the step's own, and the step ends without ending the
// run; the warnings among them are counted.
TEST(ConfigSteps, EmptyViewsGiveTheirOwnLineAndTheStepEnds) {
  ConfigServer server(3);
  // The rows go from the base tables, since the steps read views over them. One server serves all
  // five cases; each case makes its own bench and observer, so its lines and counts start afresh.
  for (const char* table : {"tbl_DirectoryHandler", "tbl_MenuEntry", "tbl_Greeting", "tbl_TransferOption",
                            "tbl_GreetingStreamFile"})
    server.Exec(std::string("DELETE FROM ") + table);
  struct Case {
    void (*step)(frmMain&);
    const char* line;
    int warnings;
  };
  const Case cases[] = {
      {ExportNameLookupHandlers, "No name lookup handlers found referenced by call handlers in the system", 0},
      {ExportMenuEntries, "(warning) No configured menu entry values found in database", 1},
      {ExportMessagingRules, "      No active greeting rules in the local database", 0},
      {ExportContactRules, "(warning) No active transfer rules found in local database.", 1},
      {ExportGreetingStreams, "      No greeting streams found for the selected criteria in the local database", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingObserver obs;
    StepBench bench(server, &obs);
    c.step(bench.form);
    std::vector<std::string> texts;
    // Cuts the prefix through the first ": " and keeps the rest, with any leading blanks, which
    // are part of the expected text. Each line must contain ": ": without one, find gives npos,
    // npos + 2 wraps to 1, and just the first character would be lost.
    for (const auto& l : obs.lines) texts.push_back(l.text.substr(l.text.find(": ") + 2));
    EXPECT_EQ(texts, std::vector<std::string>{c.line});
    EXPECT_EQ(bench.form.log.lWarningCount, c.warnings);
    EXPECT_EQ(bench.form.log.lErrorCount, 0);
    EXPECT_TRUE(obs.messages.empty());
  }
}

// The lines of one handler and of one name lookup handler, exactly as they are to be read.
TEST(ConfigSteps, PerRowLinesOfTheHandlerSteps) {
  ConfigServer server(3);
  const Table voice =
      QuerySqlite(server.directoryDb(), "SELECT VoiceName FROM vw_CallHandler WHERE DisplayName = 'Operator'");
  ASSERT_EQ(voice.rows.size(), 1u);
  // A NULL voice name calls for the other wording. The folder and the name are joined without a
  // separator, so streamFolder() has to end in one.
  const std::string voiceLine = voice.rows[0][0] ? "     voice name exported to blob:" + server.streamFolder() + *voice.rows[0][0]
                                                 : "     No voice name recorded for this handler";
  RecordingObserver obs;
  StepBench bench(server, &obs);
  // The order matters to the check of texts.front() below: the handler step's opening line must be
  // the first line logged.
  ExportCallHandlers_ZEM(bench.form, false);
  ExportNameLookupHandlers(bench.form);
  std::vector<std::string> texts;
  for (const auto& l : obs.lines) texts.push_back(l.text.substr(l.text.find(": ") + 2));
  auto at = std::find(texts.begin(), texts.end(), "   Text Name=Operator");
  ASSERT_NE(at, texts.end());
  // Keeps the range at + 5 below within the vector. With fewer than five lines left, building it
  // would run past the end.
  ASSERT_GE(texts.end() - at, 5);
  // The five lines must follow each other with nothing between them. The last text carries a line
  // break of its own, which is part of what is compared.
  EXPECT_EQ(std::vector<std::string>(at, at + 5),
            (std::vector<std::string>{"   Text Name=Operator", "      Exporting Base Handler Data",
                                      "     Starting top level items", voiceLine, "     Record complete.\r\n"}));
  EXPECT_EQ(texts.front(), "Recordsets open for call handler export");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "    Exporting name lookup handler with display name=System Directory Handler"),
            texts.end());
}

TEST(ConfigSteps, GreetingOptionsChooseTheHandlersWhoseGreetingsAreStored) {
  ConfigServer server(10);
  struct Case {
    int subscribers, handlers;
    const char* where;  // which joined rows are stored
  };
  // Each pair of options is matched to the filter its rows must pass: subscriber greetings belong
  // to handlers with IsPrimary = 1, the other handlers' greetings to IsPrimary = 0. With both on
  // there is no filter; with both off, "WHERE 0" selects nothing, so the table must stay empty.
  const Case cases[] = {{kChecked, kChecked, ""},
                        {kChecked, kUnchecked, " WHERE h.IsPrimary = 1"},
                        {kUnchecked, kChecked, " WHERE h.IsPrimary = 0"},
                        {kUnchecked, kUnchecked, " WHERE 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    RecordingObserver obs;
    // A new bench for each case, so that the rows stored by one case are not read back in the
    // next.
    StepBench bench(server, &obs);
    bench.form.options.chkIncludeSubscriberGreetings = c.subscribers;
    bench.form.options.chkIncludeHandlerGreetings = c.handlers;
    ExportGreetingStreams(bench.form);
    // The backup is closed before ExportTable reads its file, so that the comparison is made on a
    // finished database.
    bench.CloseBackup();
    const Table want = QuerySqlite(server.directoryDb(),
                                   std::string("SELECT s.CallHandlerObjectId, s.GreetingType, s.LanguageCode FROM "
                                               "vw_GreetingStreamFile s JOIN vw_CallHandler h ON "
                                               "s.CallHandlerObjectId = h.ObjectId") +
                                       c.where);
    Table got = ExportTable(bench.mdb(), "ZEM_GreetingStreams");
    // Keeps the first three columns, which must stand in the order of the SELECT above: handler,
    // greeting type, language. Both sides are then sorted, so row order is free but a row stored
    // twice or left out still shows.
    for (Row& r : got.rows) r.resize(3);  // the audio is the end-to-end test's business
    EXPECT_EQ(Sorted(got.rows), Sorted(want.rows));
    if (c.subscribers == kUnchecked && c.handlers == kUnchecked) {
      EXPECT_EQ(Lines(obs, "      User opted to not backup andy greeting files"), 1u);
    }
  }
}

TEST(ConfigSteps, WithoutTheVoiceNameOptionNoHandlerVoiceNameIsStored) {
  ConfigServer server(5);
  RecordingObserver obs;
  StepBench bench(server, &obs);
  bench.form.options.chkIncludeHandlerVoiceNames = kUnchecked;
  ExportCallHandlers_ZEM(bench.form, false);
  bench.CloseBackup();
  const Table handlers = ExportTable(bench.mdb(), "CallHandlers");
  // With no rows the loop below would check nothing and the expected number of skip lines would be
  // 0, so an empty export must fail here.
  ASSERT_FALSE(handlers.rows.empty());
  // If the column were absent, this index would equal the number of columns and r.at(voice) would
  // throw, which fails the test instead of reading a wrong cell.
  const size_t voice = static_cast<size_t>(std::find(handlers.columns.begin(), handlers.columns.end(), "VoiceName") -
                                           handlers.columns.begin());
  for (const Row& r : handlers.rows) EXPECT_FALSE(r.at(voice).has_value());
  // One skip line for each stored handler, so 7 rows need exactly 7 lines.
  EXPECT_EQ(Lines(obs, "      Skipping voice name"), handlers.rows.size());
  EXPECT_EQ(Lines(obs, "voice name exported to blob:"), 0u);
}

TEST(ConfigSteps, NoInterviewHandlerMeansNoQuestionIsLookedAt) {
  ConfigServer server(5);
  // Only the handlers are deleted; the test leaves the question table as it is. The step must stop
  // at the missing handlers, so neither a line about missing questions nor a stored question may
  // appear.
  server.Exec("DELETE FROM tbl_InterviewHandler");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  ExportInterviewers(bench.form);
  bench.CloseBackup();
  EXPECT_EQ(Lines(obs, "No interview handlers found referenced by call handlers in the system"), 1u);
  EXPECT_EQ(Lines(obs, "No interview questions found"), 0u);
  EXPECT_TRUE(ExportTable(bench.mdb(), "InterviewQuestions").rows.empty());
  EXPECT_EQ(bench.form.log.lErrorCount + bench.form.log.lWarningCount, 0);
}

// The schedule step reports a failed closing of each of its first four tables and passes over one of
// the last. A backup file that cannot grow fails every row's store and every closing's write (the
// rows stay cached for the next write): each of the first four tables gives one failure line more than
// its rows, the fifth none.
TEST(ConfigSteps, OnlyTheLastClosingOfTheScheduleStepIsQuiet) {
  ConfigServer server(3);
  RecordingObserver obs;
  StepBench bench(server, &obs);
  const std::set<std::string> tables = {"Schedules", "ZEM_Schedules", "ZEM_ScheduleDetail", "ZEM_ScheduleSets",
                                        "ZEM_ScheduleSetMemberMap"};
  size_t rows = 0;
  for (const ExpectedTable& e : ExpectedConfigurationTables()) {
    if (!tables.count(e.table)) continue;
    const size_t n = QuerySqlite(server.directoryDb(), e.sql).rows.size();
    // A table without source rows would leave its row failures untested, and the total below would
    // rest on the other tables alone.
    ASSERT_GT(n, 0u) << e.table;
    rows += n;
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  // The size is taken after the bench has made the file, so the limit sits exactly at its present
  // end. Only the soft limit is lowered; the hard one stays, which lets the process raise the soft
  // limit again afterwards.
  limit.rlim_cur = std::filesystem::file_size(bench.mdb());
  {
    // Writes past the file's present size fail with EFBIG.
    const testsupport::Scoped noGrowth(
        [&] {
          // The order is needed: by default SIGXFSZ kills the process on a write beyond the limit,
          // so it is ignored before the limit is set, and write then returns EFBIG. The limit
          // holds for the whole process, hence the narrow scope around the one step.
          std::signal(SIGXFSZ, SIG_IGN);
          setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
          // Undone in reverse: the limit is lifted while the signal is still ignored, so no write
          // can meet the default action under the low limit.
          setrlimit(RLIMIT_FSIZE, &saved);
          std::signal(SIGXFSZ, SIG_DFL);
        });
    ExportSchedules(bench.form);
  }
  // One failure per row plus one for each of the four reported closings. If the five tables had 2,
  // 3, 4, 5 and 6 rows, that would be 20 + 4 = 24 lines; 25 would mean that the fifth closing was
  // reported too. The next checks tie the same number to the procedure name and to the error
  // counter.
  EXPECT_EQ(Lines(obs, "(error) "), rows + 4);
  EXPECT_EQ(Lines(obs, " in procedure ExportSchedules of Form frmMain"), rows + 4);
  EXPECT_EQ(bench.form.log.lErrorCount, static_cast<int32_t>(rows + 4));
}

// A copied Null flag stays Null in every configuration table, and a set or clear one keeps its
// value. The testbed's all-Null rows are filtered out of some sources, so exported rows get Nulls.
TEST(ConfigSteps, NullFlagsStayNull) {
  ConfigServer server(5);
  // Each statement picks rows that get through the export's own filter, such as a menu entry with
  // Action <> 0 or a greeting that does not expire. A Null set in a filtered-out row would never
  // reach the backup. One row is changed per table, so other rows keep their set or clear flags.
  server.Exec(
      "UPDATE tbl_Schedule SET IsHoliday = NULL WHERE rowid = (SELECT min(rowid) FROM tbl_Schedule WHERE "
      "Owner_LocationObjectId IS NOT NULL);"
      "UPDATE tbl_CallHandler SET EditMsg = NULL, Undeletable = NULL, UseCallLanguage = NULL, "
      "UseDefaultLanguage = NULL WHERE ObjectId IN (SELECT ObjectId FROM vw_CallHandlerNonPrimary LIMIT 1);"
      "UPDATE tbl_MenuEntry SET Locked = NULL WHERE rowid = (SELECT min(rowid) FROM tbl_MenuEntry WHERE Action <> 0);"
      "UPDATE tbl_Greeting SET IgnoreDigits = NULL WHERE rowid = (SELECT min(rowid) FROM tbl_Greeting WHERE "
      "TimeExpires IS NULL AND CallHandlerObjectId IN (SELECT ObjectId FROM vw_CallHandler))");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  ExportSchedules(bench.form);
  ExportNameLookupHandlers(bench.form);
  ExportCallHandlers_ZEM(bench.form, true);
  ExportCallHandlers_ZEM(bench.form, false);
  ExportMenuEntries(bench.form);
  ExportMessagingRules(bench.form);
  ExportContactRules(bench.form);
  ExportRestrictionTables(bench.form);
  bench.CloseBackup();
  const std::map<std::string, std::vector<std::string>> flags = {
      {"ZEM_Schedules", {"IsHoliday"}},
      {"ZEM_ScheduleDetail",
       {"IsActiveMonday", "IsActiveTuesday", "IsActiveWednesday", "IsActiveThursday", "IsActiveFriday",
        "IsActiveSaturday", "IsActiveSunday"}},
      {"ZEM_ScheduleSetMemberMap", {"Exclude"}},
      {"NameLookupHandlers", {"AutoRoute", "MenuStyle", "PlayAllNames", "SayExtension", "SearchByFirstName",
                              "UseStarToExit"}},
      {"CallHandlers", {"EditMsg", "IsPrimary", "Undeletable", "UseCallLanguage", "UseDefaultLanguage"}},
      {"MenuEntries", {"Locked"}},
      {"MessagingRules", {"IgnoreDigits"}},
      {"ContactRules", {"UsePrimaryExtension", "XferAnnounce", "XferConfirm", "XFerDTDetect", "XferIntroduce",
                        "XFerScreening"}},
      {"RestrictionTables", {"DefaultBlocked"}},
      {"RestrictionPatterns", {"Blocked"}},
  };
  size_t checked = 0;
  for (const ExpectedTable& e : ExpectedConfigurationTables()) {
    auto it = flags.find(e.table);
    if (it == flags.end()) continue;
    const Table got = ExportTable(bench.mdb(), e.table);
    const Table want = QuerySqlite(server.directoryDb(), e.sql);
    for (const std::string& column : it->second) {
      SCOPED_TRACE(e.table + "." + column);
      // The position found in the exported table is used for the SQL rows too, so each expected
      // query must select its columns in the table's order.
      const size_t c = static_cast<size_t>(std::find(got.columns.begin(), got.columns.end(), column) -
                                           got.columns.begin());
      ASSERT_LT(c, got.columns.size());
      std::vector<Cell> stored, source;
      for (const Row& r : got.rows) stored.push_back(r.at(c));
      for (const Row& r : want.rows) source.push_back(r.at(c));
      // Neither side has a fixed row order, so the values are compared as sorted lists, with Nulls
      // first. This proves equal counts of Null, set and clear values, not which row holds which.
      std::sort(stored.begin(), stored.end());
      std::sort(source.begin(), source.end());
      EXPECT_EQ(stored, source);
      // The handler views choose by IsPrimary, so no exported handler has it Null.
      if (column != "IsPrimary") {
        // Without a Null in the source, the equality above would hold even for a step that turns
        // Null into false.
        EXPECT_TRUE(std::count(source.begin(), source.end(), std::nullopt) > 0) << "no Null flag to copy";
      }
      ++checked;
    }
  }
  // The columns listed in flags: 1 + 7 + 1 + 6 + 5 + 1 + 1 + 6 + 1 + 1 = 30. A table name that
  // matches no expected table would otherwise be skipped without a trace. Change the number along
  // with the list.
  EXPECT_EQ(checked, 30u);
}

// The row pauses of a run, by the label of the step that made them, and the lengths asked for.
struct RowPauses {
  std::map<std::string, size_t> byStep;
  std::set<int32_t> lengths;
};
// CountRowPause has no state of its own and reaches the running test's counters through this
// pointer. It must be set before the run starts and is null at other times.
RowPauses* g_rowPauses = nullptr;
// Stands in for the real pause: it records the stage label shown at that moment and the length
// asked for, and returns at once, so the run does not wait.
void CountRowPause(frmMain& form, int32_t milliseconds) {
  ++g_rowPauses->byStep[form.lblCurrentStage];
  g_rowPauses->lengths.insert(milliseconds);
}

// A whole silent run with every option on, the message backup among them (an export that leaves no
// message): each pausing step pauses once after each of its source rows, the message backup once
// after each user, and no other step pauses.
TEST(ConfigSteps, EachPausingStepPausesOnceAfterEachSourceRow) {
  ConfigServer server(3);
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  for (const char* v : {"IncludeSubscriberMessages", "IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists",
                        "IncludeSubscriberGreetings", "IncludeCallHandlerVoiceNames", "IncludeCallHandlerGreetings",
                        "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers"})
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, v, kChecked);
  const std::filesystem::path script = server.layout().root / "program" / "JovExport" / "CallExport.sh";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Pauses around message files are made empty for the length of the test, and nullptr puts the
  // default back on leaving, also when an ASSERT returns early.
  const zy::testsupport::Scoped noFilePauses([] { modOrvaneMessages::SetFilePause([](uint32_t) {}); },
                                             [] { modOrvaneMessages::SetFilePause(nullptr); });
  RowPauses pauses;
  g_rowPauses = &pauses;
  const SilentRunResult run = server.RunSilent(CountRowPause);
  // Cleared right after the run, since pauses is a local variable and the pointer must not outlive
  // it.
  g_rowPauses = nullptr;
  ASSERT_EQ(run.exitCode, kExitCompletedWithErrors) << run.log;

  // The rows of each source, selected with the test's own SQL.
  const auto rows = [&](const std::string& sql) { return QuerySqlite(server.directoryDb(), sql).rows.size(); };
  const auto config = [&](const char* table) { return rows(ExpectedConfigurationTable(table).sql); };
  const size_t users = rows("SELECT * FROM vw_Subscriber");
  size_t deviceTypes = 0;
  for (const auto& e : mainrun::testing::TypeTablesExpected()) deviceTypes += rows(e.sql);
  // Keyed by step number. A step that reads several sources pauses for the rows of each, so their
  // counts are added: 7 takes interviewers plus questions, 13 takes devices, their type tables and
  // notifier rules.
  const std::map<int, size_t> expected = {
      {6, rows(mainrun::testing::PublicListsExpected().sql)},
      {7, config("Interviewers") + config("InterviewQuestions")},
      {9, rows(mainrun::testing::AdminExtensionsExpected().sql) + rows(mainrun::testing::UserExtensionsExpected().sql)},
      {10, rows("SELECT * FROM vw_CallHandlerPrimary c JOIN vw_Subscriber s ON c.ObjectId = s.CallHandlerObjectId")},
      {11, rows("SELECT * FROM vw_CallHandlerNonPrimary")},
      {12, users},
      {13, rows(mainrun::testing::DevicesExpected().sql) + deviceTypes +
               rows(mainrun::testing::NotifierRulesExpected().sql)},
      {14, config("MenuEntries")},
      {15, config("MessagingRules")},
      {16, config("ContactRules")},
      {17, rows(mainrun::testing::MwiExpected().sql)},
      {19, rows(mainrun::testing::PrivateListsExpected().sql)},
      {20, config("ZEM_GreetingStreams")},
      {22, users},
  };
  // Walks all the standard steps, not just the expected ones, so that a pause in a step absent
  // from the map is caught: its wanted count is 0.
  for (const ExportStep& step : StandardSteps()) {
    const auto it = expected.find(step.n);
    const size_t want = it == expected.end() ? 0 : it->second;
    if (it != expected.end()) {
      EXPECT_GT(want, 0u) << step.label << ": no source row to pause after";
    }
    // Indexing byStep with a label that never paused adds a 0, which is the right count for it.
    // The step's label must be the very text the form showed during the pause.
    EXPECT_EQ(pauses.byStep[step.label], want) << step.label;
  }
  // Each pause is the run's 10 ms.
  EXPECT_EQ(pauses.lengths, std::set<int32_t>{10});
}

TEST(ConfigSteps, BoundValuesAreComparedNeverPastedIntoTheQuery) {
  ConfigServer server(1);
  RecordingObserver obs;
  StepBench bench(server, &obs);
  const std::string sql = "SELECT RoleName FROM vw_Role WHERE RoleName=?";
  SourceRecordset q;
  q.Open(sql, bench.form.strDirectoryConnectionString, {Var::Text("greeting administrator")});
  EXPECT_EQ(q.RecordCount(), 1);  // compared without regard to case, as the server does
  q.Close();
  // Pasted between quotes, the first value would make the condition true for every role, and the
  // second would close the text after a real role name and turn the rest into a comment, finding
  // that role. Compared as plain values, neither equals a role name, so both give 0.
  for (const char* value : {"x' OR '1'='1", "Greeting Administrator'--"}) {
    q.Open(sql, bench.form.strDirectoryConnectionString, {Var::Text(value)});
    EXPECT_EQ(q.RecordCount(), 0) << value;
    q.Close();
  }
  // The same recordset is opened again without bound values. At least two roles must exist, which
  // shows that the single row found above came from the comparison and not from a view with one
  // row.
  q.Open("SELECT COUNT(*) AS n FROM vw_Role", bench.form.strDirectoryConnectionString);
  q.MoveFirst();
  EXPECT_GE(q.Value("n").ToI4(), 2);
}

}  // namespace
}  // namespace zy::mainrun::steps::testing
