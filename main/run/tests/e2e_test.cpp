// The whole program against a simulated server: PelvastExportZem12 Silent on a testbed root, then
// the backup folder, the .MDB read back with mdbtools, the zipped log unpacked with unzip, the run
// log and the event log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "main/run/data.h"
#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "platform/jet/database.h"
#include "main/run/registry_api.h"
#include "main/run/tests/e2e_util.h"
#include "platform/base/text.h"
#include "testsupport/env.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ComputerName;
using testing::InstallProgram;
using testing::KilledRun;
using testing::Lines;
using testing::ReadEvents;
using testing::ReadFile;
using testing::Reap;
using testing::RunFixture;
using testing::SilentRun;
using testing::Spawn;
using testing::Spawned;
using testing::Start;

TEST_F(SilentRun, BacksUpATestbedServer) {
  MakeServer(30);
  InstallProgram(fx);
  const Spawned r = RunProgram({"-silent"});
  // The testbed's awkward rows (missing and too short audio files) are logged as errors.
  ASSERT_EQ(r.status, kExitCompletedWithErrors) << r.out;

  // The backup folder and its database, named after one stamp.
  const auto folders = BackupFolders();
  ASSERT_EQ(folders.size(), 1u);
  std::smatch m;
  const std::string folderName = folders[0].filename().string();
  ASSERT_TRUE(std::regex_match(folderName, m, std::regex(R"(PELVAST_Backup_(\d{6}_\d{2}_\d{2}_\d{2}))"))) << folderName;
  const fs::path mdb = folders[0] / ("OrvaneDBData_Backup_" + m[1].str() + ".MDB");
  ASSERT_TRUE(fs::exists(mdb));
  EXPECT_NE(r.out.find("Backup folder: " + folders[0].string() + "/"), std::string::npos) << r.out;

  // Every table of the template, read by mdbtools.
  const std::string templ = fx.programFolder() + "/emptydb.mdb";
  const Spawned tablesTemplate = Spawn({"mdb-tables", "-1", templ});
  const Spawned tables = Spawn({"mdb-tables", "-1", mdb.string()});
  ASSERT_EQ(tables.status, 0);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(Lines(tables.out)), sorted(Lines(tablesTemplate.out)));
  EXPECT_NE(tables.out.find("VersionInfo"), std::string::npos);

  // Exactly one VersionInfo row with the run's values.
  const Spawned vi = Spawn({"mdb-export", "-H", "-d", "|", "-q", "", "-b", "hex", mdb.string(), "VersionInfo"});
  ASSERT_EQ(vi.status, 0);
  const auto rows = Lines(vi.out);
  ASSERT_EQ(rows.size(), 1u) << vi.out;
  std::vector<std::string> cols;
  {
    std::istringstream in(rows[0]);
    for (std::string c; std::getline(in, c, '|');) cols.push_back(c);
  }
  ASSERT_EQ(cols.size(), 14u) << rows[0];
  EXPECT_EQ(cols[0], "1");  // the program is 1.3.15
  EXPECT_EQ(cols[1], "3");
  EXPECT_EQ(cols[2], "15");
  EXPECT_EQ(cols[3], "1");  // the testbed's server is 1.2(1.x)
  EXPECT_EQ(cols[4], "2");
  EXPECT_EQ(cols[5], "1");
  EXPECT_EQ(cols[7], "1");  // bZEM
  EXPECT_EQ(cols[8], ComputerName());
  EXPECT_FALSE(cols[9].empty());  // user
  EXPECT_FALSE(cols[10].empty());  // domain
  EXPECT_EQ(cols[11], ComputerName());
  EXPECT_FALSE(cols[12].empty());  // start time

  // The zipped log unpacks to the run's log file.
  std::string zip;
  for (size_t i = 0; i + 1 < cols[13].size(); i += 2) zip += static_cast<char>(std::stoi(cols[13].substr(i, 2), nullptr, 16));
  ASSERT_GT(zip.size(), 22u);
  const std::string zipPath = fx.root() + "/log.zip";
  std::ofstream(zipPath, std::ios::binary) << zip;
  const Spawned unzipped = Spawn({"unzip", "-p", zipPath});
  ASSERT_EQ(unzipped.status, 0);
  const std::string logPath = LogFile();
  const std::string log = ReadFile(logPath);
  EXPECT_EQ(unzipped.out, log);
  EXPECT_FALSE(fs::exists(logPath + ".ZIP"));

  // The log: its header, one line per step, the end.
  const auto lines = Lines(log);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], std::string(64, '='));
  EXPECT_EQ(lines[1], "Running PelvastExportZem12, version 1.3.15");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Local Orvane version=1.2(1." + cols[6] + ")");
  EXPECT_EQ(lines[4].rfind("Local time=", 0), 0u);
  EXPECT_EQ(lines[5], std::string(64, '='));
  EXPECT_EQ(lines[6], "**Search for '(error)' or '(warning)' strings in the log for problems**");
  auto count = [&](const std::string& s) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
  };
  for (int n = 1; n <= 22; ++n) EXPECT_EQ(count(": [" + std::to_string(n) + " of 22] Export "), 1) << n;
  EXPECT_EQ(count(": Backing up in silent mode"), 1);
  EXPECT_EQ(count(": Database connection OK."), 1);
  EXPECT_EQ(count(": Export complete.  Closing Databases."), 1);
  EXPECT_EQ(count("      User opted not to export subscriber voice messages"), 1);
  // Every "(error)" line but the header's hint is counted in the summary.
  std::smatch done;
  ASSERT_TRUE(std::regex_search(r.out, done, std::regex(R"((\d+) warnings and (\d+)  error)"))) << r.out;
  EXPECT_EQ(count("(error)") - 1, std::stol(done[2].str()));

  // Events 1 and 2 of the program's source.
  std::vector<DWORD> ids;
  for (const auto& e : ReadEvents())
    if (e.source == kEventSource) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<DWORD>{kEventSilentRunBegins, kEventSilentRunEnds}));
}

TEST_F(SilentRun, NoServerEndsWithItsEventAndExitCode) {
  InstallProgram(fx);
  const Spawned r = RunProgram({"SILENT"});
  EXPECT_EQ(r.status, kExitServerRefused);
  // One line that names the root, and no run log, since none was written.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("no server of the supported kind and version in the machine root " + fx.root() + " "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Run log"), std::string::npos) << r.out;
  const auto events = ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, static_cast<DWORD>(kEventServerRefused));
  EXPECT_EQ(events[0].text, kServerRefusedEventText);
  EXPECT_TRUE(BackupFolders().empty());
}

TEST_F(SilentRun, AMissingTemplateEndsWithALogLineAndAnEvent) {
  MakeServer(5);
  InstallProgram(fx, false);
  const Spawned r = RunProgram();
  EXPECT_EQ(r.status, kExitBackupDatabaseFailed);
  EXPECT_NE(r.err.find("the template " + fx.programFolder() + "/emptydb.mdb is missing\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("and the run log " + LogFile() + "\n"), std::string::npos) << r.err;
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find(": connection to DB failed.\r\n"), std::string::npos) << log;
  std::vector<DWORD> ids;
  for (const auto& e : ReadEvents()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<DWORD>{kEventSilentRunBegins, kEventSilentRunFailed}));
}

// A program folder whose name holds a terminal colour, a bidi override, a zero-width space, a C1
// control and a stray byte: every console line shows it escaped, as the run log does.
TEST_F(SilentRun, AProgramFolderOfHiddenCharactersShowsEscapedOnTheConsole) {
  MakeServer(1);
  const std::string folder = fx.root() + "/pro\x1B[31mg\xE2\x80\xAE\xE2\x80\x8B\xC2\x80\xFF";
  fs::create_directories(folder);
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  for (const char* f : {"PelvastExportZem12", "libzyplatform.so", "EVT_PELVASTBackup.dll", "EmptyMessages.mdb"})
    fs::copy_file(stage / f, fs::path(folder) / f);
  const Spawned r = Spawn({folder + "/PelvastExportZem12", "Silent"});
  EXPECT_EQ(r.status, kExitBackupDatabaseFailed) << r.err;
  std::string log;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder + "/logs", ec)) log = e.path().string();
  ASSERT_FALSE(log.empty());
  const std::string shown = ShownText(folder);
  EXPECT_EQ(shown, fx.root() + "/pro\\x1B[31mg\\u202E\\u200B\\u0080\\xFF");
  EXPECT_NE(r.out.find("Run log: " + ShownText(log) + "\n"), std::string::npos) << ShownText(r.out);
  EXPECT_NE(r.err.find("the template " + shown + "/emptydb.mdb is missing\n"), std::string::npos) << ShownText(r.err);
  EXPECT_NE(r.err.find("and the run log " + ShownText(log) + "\n"), std::string::npos) << ShownText(r.err);
  for (const char* raw : {"\x1B", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xC2\x80", "\xFF"}) {
    EXPECT_EQ(r.out.find(raw), std::string::npos) << ShownText(r.out);
    EXPECT_EQ(r.err.find(raw), std::string::npos) << ShownText(r.err);
  }
}

// The interactive start and run in this process, as a window would drive them.
struct WindowObserver : testing::RecordingObserver {
  ServerCounts counts;
  std::vector<std::string> questions;
  std::vector<bool> runState;
  void CountsRead(const ServerCounts& c) override { counts = c; }
  bool AskOkCancel(const std::string& text) override {
    questions.push_back(text);
    return false;
  }
  void RunStateChanged(bool running) override { runState.push_back(running); }
};

TEST_F(SilentRun, InteractiveStartShowsCountsAndTheRunEndsWithItsSummary) {
  MakeServer(12);
  WindowObserver obs;
  frmMain form(fx.App(), &obs);
  fs::copy_file(zy::testsupport::BuildDir() / "stage" / "bin" / "emptydb.mdb",
                fs::path(fx.programFolder()) / "emptydb.mdb");
  form.Form_Load({});
  EXPECT_GT(obs.counts.voiceMailUsers, 0);
  EXPECT_EQ(obs.counts.total,
            obs.counts.voiceMailUsers + obs.counts.routingRules + obs.counts.callHandlers + obs.counts.distributionLists);
  EXPECT_TRUE(obs.messages.empty());

  // All four options off: steps 19 to 22 show their labels and their skip lines.
  form.options.chkIncludeSubscriberPrivateDLs = kUnchecked;
  form.options.chkIncludeSubscriberGreetings = kGrayed;
  form.options.chkIncludeHandlerGreetings = kUnchecked;
  form.options.chkIncludeDLMembershipInfo = kUnchecked;
  form.options.chkIncludeSubscriberMessages = kUnchecked;
  int code = -1;
  try {
    form.RunExport();
  } catch (const ProgramEnd& e) {
    code = e.exitCode;
  }
  EXPECT_EQ(code, kExitCompletedWithErrors);  // the testbed's awkward rows are logged as errors
  EXPECT_EQ(obs.runState, (std::vector<bool>{true, false}));
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_EQ(obs.messages[0], "Done!  " + std::to_string(form.log.lWarningCount) + " warnings and " +
                                 std::to_string(form.log.lErrorCount) +
                                 "  error(s) encountered in export process.  See log for details.");
  EXPECT_EQ(obs.questions, std::vector<std::string>{"Click OK to view the output log"});
  EXPECT_EQ(obs.stages.size(), 22u);
  const std::string log = ReadFile(form.log.strLogFilePath);
  for (const char* skip : {"      Skipping export of personal distribution list data",
                           "      User opted to not export subscriber or call handler greeting streams",
                           "      User opted to not export distribution list membership details",
                           "      User opted not to export subscriber voice messages"})
    EXPECT_NE(log.find(skip), std::string::npos) << skip;
  EXPECT_EQ(log.find("Backing up in silent mode"), std::string::npos);
  // The options as they stood for the run were saved.
  EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberGreetings", -1),
            kGrayed);
  // Events are for silent runs only.
  for (const auto& e : ReadEvents()) EXPECT_NE(e.source, kEventSource) << e.id;
}

TEST_F(KilledRun, SigkillLeavesEveryLineWrittenAndDeletesNothing) {
  const pid_t pid = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out");
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(WaitForLog("[6 of 22] Export").empty());
  kill(pid, SIGKILL);
  EXPECT_EQ(Reap(pid), 128 + SIGKILL);
  const std::string log = ReadFile(LogFile());
  // Whole lines only, up to and past the step that was running.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_NE(log.find(": Database connection OK.\r\n"), std::string::npos);
  EXPECT_NE(log.find(": [6 of 22] Export Public Distribution Lists\r\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(KilledRun, ASecondRunIsRefusedAndSigtermEndsTheFirstThroughItsFailurePath) {
  const pid_t first = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out1");
  ASSERT_GT(first, 0);
  ASSERT_FALSE(WaitForLog("[3 of 22] Export").empty());
  const pid_t second = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out2");
  EXPECT_EQ(Reap(second), kExitBackupFolderInUse);
  const std::string refused =
      "Another backup run is using the backup folder " + fx.programFolder() + "/Backups/; this run was not started.";
  EXPECT_NE(ReadFile(fx.root() + "/out2.err").find(refused), std::string::npos) << ReadFile(fx.root() + "/out2.err");
  EXPECT_EQ(BackupFolders().size(), 2u);  // the old one and the first run's

  kill(first, SIGTERM);
  EXPECT_EQ(Reap(first), kExitStopped);
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find(": (error) the run was stopped by SIGTERM before its end\r\n"), std::string::npos) << log;
  std::vector<std::pair<DWORD, std::string>> events;
  for (const auto& e : ReadEvents())
    if (e.source == kEventSource) events.push_back({e.id, e.text});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, static_cast<DWORD>(kEventSilentRunBegins));
  EXPECT_EQ(events[1], std::make_pair(static_cast<DWORD>(kEventSilentRunFailed), refused));
  EXPECT_EQ(events[2],
            std::make_pair(static_cast<DWORD>(kEventSilentRunFailed), std::string("(error) the run was stopped by SIGTERM before its end")));
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(SilentRun, WithoutSilentTheHeadlessProgramRefuses) {
  InstallProgram(fx);
  // Without a display of the test's own: a windowed start would wait for a user.
  EXPECT_EQ(RunProgram({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}).status, kExitNoWindows);
  EXPECT_TRUE(ReadEvents().empty());
}

TEST_F(SilentRun, HelpPrintsTheUsageAndTouchesNothing) {
  InstallProgram(fx);
  for (const char* flag : {"--help", "-h"}) {
    const Spawned r = RunProgram({flag}, {"ZY_MACHINE_ROOT"});
    EXPECT_EQ(r.status, kExitOk) << flag;
    EXPECT_EQ(r.out.rfind("usage: PelvastExportZem12 [Silent]\n", 0), 0u) << r.out;
    for (const char* part : {"Silent", "ZY_MACHINE_ROOT", "/Backups/", "/logs/PelvastExportZem12_Log_",
                             "zymachine events", "Exit codes:", "  1  the backup ended, but logged errors",
                             "  11 SIGTERM, SIGHUP or SIGINT ended", "  12 the backup disk is full"})
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_FALSE(fs::exists(fx.programFolder() + "/logs"));
  EXPECT_FALSE(fs::exists(fx.programFolder() + "/Backups"));
}

TEST_F(SilentRun, WithoutAMachineRootItSaysSoInOneLine) {
  InstallProgram(fx);
  Spawned r = RunProgram({"Silent"}, {"ZY_MACHINE_ROOT"});
  EXPECT_EQ(r.status, kExitLoadFailed);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ZY_MACHINE_ROOT is not set"), std::string::npos) << r.err;

  // A root that is not there, or is a file: the one line, and nothing made in its place.
  const std::string missing = fx.root() + "/no-such-root", file = fx.root() + "/a-file";
  std::ofstream(file) << "not a folder";
  for (const std::string& named : {missing, file}) {
    {
      zy::testsupport::ScopedEnv root("ZY_MACHINE_ROOT", named);
      r = RunProgram({"Silent"});
    }
    EXPECT_EQ(r.status, kExitLoadFailed);
    EXPECT_EQ(r.err, "PelvastExportZem12: the machine root " + named + " (ZY_MACHINE_ROOT) is not a folder\n");
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFile(file), "not a folder");
}

TEST_F(SilentRun, ALogThatCouldNotBeWrittenIsNeverNamed) {
  MakeServer(1);
  InstallProgram(fx, false);
  std::ofstream(fx.programFolder() + "/logs") << "a file where the log folder belongs";
  const Spawned r = RunProgram();
  EXPECT_EQ(r.status, kExitBackupDatabaseFailed);
  EXPECT_EQ(r.out.find("Run log"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("and the run log"), std::string::npos) << r.err;
  // Why there is no log is said.
  EXPECT_NE(r.err.find(" cannot be made (Not a directory); this run has no log file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the template " + fx.programFolder() + "/emptydb.mdb is missing\n"), std::string::npos) << r.err;
}

// Runs SQL on the server's directory database, as an administrator's tool would change it.
void ExecDirectory(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << sql;
}

// The log's lines that say a failure of step 13, without their time stamps.
std::vector<std::string> Step13Failures(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(log)) {
    if (l.find(" in procedure ExportNotificationDevices of Form frmMain") == std::string::npos) continue;
    const size_t p = l.find(": ");
    out.push_back(p == std::string::npos ? l : l.substr(p + 2));
  }
  return out;
}

// A line is a problem because the program wrote it as one, never because a name it shows holds a
// marker: a clean server whose names hold "(error)" and "(warning)" backs up without a problem.
TEST_F(SilentRun, NamesHoldingTheMarkersAreNoProblems) {
  const auto layout = MakeServer(3, false);
  InstallProgram(fx);
  ExecDirectory(layout.directoryDb,
                "UPDATE tbl_User SET DisplayName = 'Jim (error) Smith' WHERE ObjectId = "
                "(SELECT ObjectId FROM vw_Subscriber LIMIT 1);"
                "UPDATE tbl_NotificationDevice SET DeviceName = '(error) (warning) pager';");
  const Spawned r = RunProgram();
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(r.status, kExitOk) << r.err << log;
  EXPECT_NE(log.find("Text Name=Jim (error) Smith"), std::string::npos) << log;
  EXPECT_NE(log.find("        Device=(error) (warning) pager\r\n"), std::string::npos) << log;
}

// Names from the directory are shown escaped in every line: a control character (a terminal colour,
// a line feed, a bell) as "\xNN" and a backslash doubled, so no name ends, colours or forges a line.
TEST_F(SilentRun, NamesHoldingControlCharactersAreShownEscaped) {
  const auto layout = MakeServer(3, false);
  InstallProgram(fx);
  ExecDirectory(layout.directoryDb,
                "UPDATE tbl_User SET DisplayName = 'Jim' || char(27) || '[31mred', Alias = 'back\\x0Aslash' || char(10) "
                "WHERE ObjectId = (SELECT ObjectId FROM vw_Subscriber LIMIT 1);"
                "UPDATE tbl_NotificationDevice SET DeviceName = 'pager' || char(7);"
                "UPDATE tbl_DistributionListMember SET Alias = 'memb' || char(13) || 'er' WHERE ObjectId = "
                "(SELECT ObjectId FROM tbl_DistributionListMember WHERE MemberUserObjectId IS NOT NULL LIMIT 1);");
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeDistributionListMembers", 1);
  const Spawned r = RunProgram();
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(r.status, kExitOk) << r.err << log;
  EXPECT_NE(log.find("Text Name=Jim\\x1B[31mred, Alias=back\\\\x0Aslash\\x0A\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("        Device=pager\\x07\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("        memb\\x0Der\r\n"), std::string::npos) << log;
  for (size_t at = 0; at < log.size(); ++at) {
    const auto c = static_cast<unsigned char>(log[at]);
    if (c == '\r' && at + 1 < log.size() && log[at + 1] == '\n') {
      ++at;
      continue;
    }
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "a control character at " << at << ": " << log.substr(at > 60 ? at - 60 : 0, 80);
  }
}

// Step 13's failures are counted like every step's: a value the backup cannot hold, and a table the
// template lacks, each end the run with errors.
TEST_F(SilentRun, Step13FailuresAreCountedErrors) {
  const auto layout = MakeServer(3, false);
  InstallProgram(fx);
  ExecDirectory(layout.directoryDb,
                "UPDATE tbl_NotificationDevice SET MaxBody = 99999999999, DialDelay = 'abc' WHERE ObjectId = "
                "(SELECT ObjectId FROM vw_NotificationDevicePager LIMIT 1);");
  const Spawned r = RunProgram();
  EXPECT_EQ(r.status, kExitCompletedWithErrors) << r.err;
  const auto failures = Step13Failures(ReadFile(LogFile()));
  // Each value fails once in NotificationDevices and once in the pager table.
  ASSERT_EQ(failures.size(), 4u) << ReadFile(LogFile());
  for (const std::string& l : failures) EXPECT_EQ(l.rfind("(error) ", 0), 0u) << l;
}

TEST_F(SilentRun, AStep13TableMissingFromTheTemplateIsCountedErrors) {
  MakeServer(3, false);
  InstallProgram(fx, false);
  // The template the build makes, but for the pager table.
  std::vector<jet::TableSpec> tables;
  {
    auto built = jet::Database::Open((zy::testsupport::BuildDir() / "stage/bin/emptydb.mdb").string());
    for (const std::u16string& name : built->TableNames()) {
      if (name == u"ZEM_NotificationDevicePager") continue;
      jet::TableSpec t{name, {}};
      for (const jet::ColumnDef& c : built->GetTable(name)->columns())
        t.columns.push_back({c.name, c.type(), c.textChars()});
      tables.push_back(std::move(t));
    }
    built->Close();
  }
  ASSERT_GT(tables.size(), 20u);
  jet::Database::Create(fx.programFolder() + "/emptydb.mdb", tables)->Close();
  const Spawned r = RunProgram();
  EXPECT_EQ(r.status, kExitCompletedWithErrors) << r.err;
  const auto failures = Step13Failures(ReadFile(LogFile()));
  ASSERT_FALSE(failures.empty()) << ReadFile(LogFile());
  for (const std::string& l : failures) EXPECT_EQ(l.rfind("(error) ", 0), 0u) << l;
}

}  // namespace
}  // namespace zy::mainrun
