#include "main/run/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "main/run/frame.h"
#include "main/run/registry_api.h"
#include "platform/jet/database.h"
#include "main/run/settings.h"
#include "main/run/tests/run_test_util.h"
#include "main/run/workstation.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ReadFile;
using testing::RecordingObserver;
using testing::RunFixture;

TEST(RunLog, CountersAndColours) {
  RunFixture fx;
  RecordingObserver obs;
  frmMain form(fx.App(), &obs);
  struct Case {
    const char* text;
    bool noCount, debugOnly, debugMenu;
    int errors, warnings;
    bool shown;
    LineKind kind;
  } cases[] = {
      {"plain", false, false, false, 0, 0, true, LineKind::Normal},
      {"(ERROR) Y", false, false, false, 1, 0, true, LineKind::Error},
      {"(error):5 (Overflow)", false, false, false, 1, 0, true, LineKind::Error},
      {"(warning) w", false, false, false, 0, 1, true, LineKind::Warning},
      {"(error) and (warning)", false, false, false, 1, 0, true, LineKind::Error},
      {"(warning) and (error)", false, false, false, 0, 1, true, LineKind::Warning},
      // A line is of the kind the program wrote it as: a marker further on belongs to a value the
      // line shows (a name, a path, a subject) and counts for nothing.
      {"   Text Name=Jim (error) Smith", false, false, false, 0, 0, true, LineKind::Normal},
      {"        Device=(warning)", false, false, false, 0, 0, true, LineKind::Normal},
      {"x (error) y", false, false, false, 0, 0, true, LineKind::Normal},
      {" (error) after a blank", false, false, false, 0, 0, true, LineKind::Normal},
      {"(error) not counted", true, false, false, 0, 0, true, LineKind::Normal},
      {"(error) debug dropped", false, true, false, 0, 0, false, LineKind::Normal},
      {"(error) debug kept", false, true, true, 1, 0, true, LineKind::Debug},
      {"(error) debug kept, no count", true, true, true, 0, 0, true, LineKind::Normal},
  };
  for (const Case& c : cases) {
    form.log.lErrorCount = form.log.lWarningCount = 0;
    form.mnuIncludeDebugInfo = c.debugMenu;
    obs.lines.clear();
    modLogging::LogMessage(form, c.text, false, true, c.noCount, c.debugOnly);
    EXPECT_EQ(form.log.lErrorCount, c.errors) << c.text;
    EXPECT_EQ(form.log.lWarningCount, c.warnings) << c.text;
    ASSERT_EQ(obs.lines.size(), c.shown ? 1u : 0u) << c.text;
    if (c.shown) {
      EXPECT_EQ(obs.lines[0].text, c.text);
      EXPECT_EQ(obs.lines[0].kind, c.kind) << c.text;
    }
  }
}

TEST(RunLog, HeaderFileAndNames) {
  RunFixture fx;
  RecordingObserver obs;
  frmMain form(fx.App(), &obs);
  form.version.strServerVersion = "1.2(1.37)";

  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 4;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(Module1::LogFileName("PelvastExportZem12", t), "PelvastExportZem12_Log_261204_07_05_09.TXT");

  const std::string path = Module1::GenerateNewLogFileName(form);
  EXPECT_TRUE(fs::is_directory(fx.programFolder() + "/logs"));
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(fx.programFolder() + "/logs"));
  EXPECT_EQ(fs::path(path).filename().string().rfind("PelvastExportZem12_Log_", 0), 0u);
  EXPECT_EQ(fs::path(path).extension(), ".TXT");
  EXPECT_EQ(form.log.strLogFilePath, path);

  // A file of the same name is another run's log: it stays as it is, and this log takes the next
  // second's name.
  { std::ofstream(path) << "old content\r\n"; }
  modLogging::OpenLogFile(form, path);
  EXPECT_EQ(ReadFile(path), "old content\r\n");
  std::tm next = form.log.nameStamp;
  AddOneSecond(next);
  EXPECT_EQ(form.log.strLogFilePath, fx.programFolder() + "/logs/" + Module1::LogFileName("PelvastExportZem12", next));
  EXPECT_EQ(form.log.lErrorCount, 0);
  EXPECT_EQ(form.log.lWarningCount, 0);
  ASSERT_EQ(obs.lines.size(), 6u);
  EXPECT_EQ(obs.lines[5].kind, LineKind::Warning);  // the last header line holds both markers
  modLogging::LogMessage(form, "a step line");
  modLogging::CloseLogFile(form);
  modLogging::LogMessage(form, "(error) after close still counts");
  EXPECT_EQ(form.log.lErrorCount, 1);

  const std::string text = ReadFile(form.log.strLogFilePath);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  const std::string rule(64, '=');
  EXPECT_EQ(text.rfind(rule + "\r\nRunning PelvastExportZem12, version 1.3.15\r\n\r\nLocal Orvane version=1.2(1.37)\r\nLocal time=", 0), 0u)
      << text;
  EXPECT_NE(text.find("\r\n" + rule + "\r\n**Search for '(error)' or '(warning)' strings in the log for problems**\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(": a step line\r\n"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST(RunLog, OldLogFilesGoAfterTheirDays) {
  RunFixture fx;
  frmMain form(fx.App());
  // "logs" links to a folder that other programs use too.
  const fs::path logs = fs::path(fx.root()) / "shared";
  fs::create_directories(logs);
  fs::create_directory_symlink(logs, fs::path(fx.programFolder()) / "logs");
  const std::tm now = LocalNow();
  auto make = [&](const std::string& name, int daysAgo) {
    const fs::path p = logs / name;
    std::ofstream(p) << "x";
    std::tm t = now;
    t.tm_mday -= daysAgo;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    fs::last_write_time(p, fs::file_time_type::clock::now() -
                               std::chrono::duration_cast<fs::file_time_type::duration>(
                                   std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(when)));
    return p;
  };
  struct Case {
    const char* days;
    std::vector<bool> kept;  // files of 0, 30, 31 and 400 days
  } cases[] = {
      {"30", {true, true, false, false}},
      {" 30 days", {true, true, false, false}},
      {"0", {true, true, true, true}},      // below 1: nothing is deleted
      {"abc", {true, true, true, true}},    // not a number
      {"99999", {true, true, true, true}},  // outside 16 bits
  };
  for (const Case& c : cases) {
    std::vector<fs::path> files = {make("PelvastExportZem12_Log_a.TXT", 0), make("PelvastExportZem12_Log_b.TXT", 30),
                                   make("pelvastexportzem12_log_c.txt", 31), make("PelvastExportZem12_Log_d.TXT", 400)};
    // Only the program's own log files ever go.
    const std::vector<fs::path> others = {make("precious.conf", 4000), make("OtherTool_Log_a.TXT", 400),
                                          make("PelvastExportZem12_Log_a.TXT.ZIP", 400), make("PelvastExportZem12.TXT", 400)};
    form.settingsForm.SetLogFileDays(c.days);
    modLogging::CleanupLogFiles(form, now);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << c.days << " file " << i;
    for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << c.days << " " << p;
  }
}

TEST(RunLog, ValuesCannotBreakALineAndEachLineReachesTheFileAsItIsLogged) {
  RunFixture fx;
  RecordingObserver obs;
  frmMain form(fx.App(), &obs);
  const std::string path = Module1::GenerateNewLogFileName(form);
  modLogging::OpenLogFile(form, path);
  modLogging::LogMessage(form, "Subject=fine\r\n01/01/2026 1:00:00 AM: (error) forged\rline\nend", false);
  modLogging::LogMessage(form, "Done at:x\r\n", false);  // the program's own empty line after it
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\r\nSubject=fine  01/01/2026 1:00:00 AM: (error) forged line end\r\nDone at:x\r\n\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(obs.lines.back().text, "Done at:x\r\n");
  EXPECT_EQ(form.log.lErrorCount, 0);  // a marker inside a value is no problem line

  // Another program's output keeps its lines, each indented, whatever its line ends; empty lines at
  // its end go. None of them counts, nor passes for a line of the run.
  modLogging::LogMessageWithLines(form, "  output:", "first\r\nsecond\n\n01/01/2026 1:00:00 AM: (error) forged\rlast\n\n");
  EXPECT_NE(ReadFile(path).find(": " "  output:first\r\n          second\r\n\r\n          01/01/2026 1:00:00 AM: (error) "
                                "forged\r\n          last\r\n"),
            std::string::npos)
      << ReadFile(path);
  EXPECT_EQ(form.log.lErrorCount, 0);
  EXPECT_EQ(obs.lines.back().kind, LineKind::Normal);

  // Nothing is held back: without a pause, before the next line and with the file open, each line
  // is in the file, whole, once LogMessage returns.
  form.lRowPauseMs = 0;
  const std::string line(100, 'x');
  for (int i = 0; i < 50; ++i) {
    const size_t before = ReadFile(path).size();
    modLogging::LogMessage(form, line, false);
    ASSERT_EQ(ReadFile(path).size(), before + line.size() + 2) << i;
  }
  EXPECT_TRUE(form.log.failure.empty());
}

// Backup folders in a backup path, made as runs leave them: a backup database whose VersionInfo
// holds the stored log (complete), one without it (a run that failed or was killed), or none.
class KeepN : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  frmMain form{fx.App(), &obs};
  std::string backups;

  enum Kind { Complete, NoLog, NoDatabase, Garbage, OtherServer, OtherServerNoLog, NoVersionInfo };

  void SetUp() override {
    backups = fx.root() + "/backups/";
    fs::create_directories(backups);
    form.options.txtDatabasePath = backups;
  }
  void Make(const std::string& name, Kind kind = Complete) {
    const std::string folder = backups + name;
    fs::create_directories(folder);
    const std::string mdb = folder + "/OrvaneDBData_Backup_" + name.substr(name.size() > 15 ? 15 : 0) + ".MDB";
    if (kind == Garbage) std::ofstream(mdb) << "not a database";
    if (kind == NoVersionInfo)  // a run whose template had no VersionInfo table (exit 7)
      jet::Database::Create(mdb, {jet::TableSpec{u"Switches", {{u"DisplayName", jet::ColumnType::Text, 64}}}})->Close();
    if (kind == Complete || kind == NoLog || kind == OtherServer || kind == OtherServerNoLog) {
      // The server a backup is of: this machine's name, in any case, or another server's.
      std::string server = form.objWorkStationInfo().ComputerName;
      for (char& c : server) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (kind == OtherServer || kind == OtherServerNoLog) server = "otherserver";
      jet::TableSpec t{u"VersionInfo", {{u"AppVersionMajor", jet::ColumnType::Integer, 0},
                                        {u"BackedUpServerName", jet::ColumnType::Text, 64},
                                        {u"LogFileZIP", jet::ColumnType::Ole, 0}}};
      auto db = jet::Database::Create(mdb, {t});
      jet::Table* vi = db->GetTable(u"VersionInfo");
      vi->Append({int64_t{1}, jet::Value(ToU16(server)),
                  kind == NoLog || kind == OtherServerNoLog ? jet::Value() : jet::Value(jet::Bytes{'P', 'K', 3, 4})});
      db->Close();
    }
    std::ofstream(folder + "/other.MDB") << "x";
    fs::permissions(folder + "/other.MDB", fs::perms::owner_read);  // read-only files go too
  }
  // This run's folder, as the run has made it by the time it clears old ones.
  void RunFolder(const std::string& name) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = std::stoi(name.substr(19, 2));
    ASSERT_TRUE(modLogging::GenerateBackupDataFileName(form, backups, t));
    ASSERT_EQ(form.strRunFolder, backups + name + "/");
  }
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(backups)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(KeepN, CountsAndDeletesOnlyCompleteBackupsAndNeverTheRunningOne) {
  struct Case {
    const char* keep;
    std::vector<std::string> left;  // empty: all kept
    int errors, warnings;
  } cases[] = {
      {"5", {"PELVAST_Backup_261130_00_00_00", "PELVAST_Backup_261202_00_00_00", "PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261204_00_00_00",
             "PELVAST_Backup_261205_00_00_00", "PELVAST_Backup_261206_00_00_00", "PELVAST_Backup_261207_00_00_00",
             "PELVAST_Backup_file.txt", "PELVAST_Backup_garbage", "other", "pelvast_backup_zzz"},
       0, 0},
      {"2", {"PELVAST_Backup_261130_00_00_00", "PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261205_00_00_00", "PELVAST_Backup_261207_00_00_00",
             "PELVAST_Backup_file.txt", "PELVAST_Backup_garbage", "other", "pelvast_backup_zzz"},
       0, 0},
      {"1.5", {"PELVAST_Backup_261130_00_00_00", "PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261205_00_00_00", "PELVAST_Backup_261207_00_00_00",
               "PELVAST_Backup_file.txt", "PELVAST_Backup_garbage", "other", "pelvast_backup_zzz"},
       0, 0},
      {"1", {"PELVAST_Backup_261130_00_00_00", "PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261205_00_00_00", "PELVAST_Backup_261207_00_00_00",
             "PELVAST_Backup_file.txt", "PELVAST_Backup_garbage", "other"},
       0, 0},
      {"0", {}, 0, 1},
      {"abc", {}, 0, 1},
      {"-3", {}, 0, 1},
      {"70000", {}, 1, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(backups);
    fs::create_directories(backups);
    Make("PELVAST_Backup_261130_00_00_00", OtherServer);  // another server's, on a shared backup path
    Make("PELVAST_Backup_261201_00_00_00");
    Make("PELVAST_Backup_261202_00_00_00");
    Make("PELVAST_Backup_261203_00_00_00", NoLog);
    Make("PELVAST_Backup_261204_00_00_00");
    Make("PELVAST_Backup_261205_00_00_00", NoDatabase);
    Make("PELVAST_Backup_261206_00_00_00");
    Make("PELVAST_Backup_garbage", Garbage);
    Make("pelvast_backup_zzz");  // sorts after every stamp: kept longest
    Make("other");
    std::ofstream(backups + "PELVAST_Backup_file.txt") << "a file, not a folder";
    form.settingsForm.SetBackupsToSave(c.keep);
    form.log.lErrorCount = form.log.lWarningCount = 0;
    RunFolder("PELVAST_Backup_261207_00_00_00");
    EXPECT_EQ(Left().size(), 12u) << "making the folder deletes nothing";
    modLogging::CleanupBackups(form);
    if (c.left.empty()) {
      EXPECT_EQ(Left().size(), 12u) << c.keep;
    } else {
      EXPECT_EQ(Left(), c.left) << c.keep;
    }
    EXPECT_EQ(form.log.lErrorCount, c.errors) << c.keep;
    EXPECT_EQ(form.log.lWarningCount, c.warnings) << c.keep;
  }
}

TEST_F(KeepN, FailedRunsNeverPushOutTheLastGoodBackup) {
  // One good backup, then five runs that each left a folder without a complete backup.
  Make("PELVAST_Backup_261201_00_00_00");
  for (int d = 2; d <= 6; ++d) Make("PELVAST_Backup_26120" + std::to_string(d) + "_00_00_00", d % 2 ? NoLog : NoDatabase);
  form.settingsForm.SetBackupsToSave("2");
  RunFolder("PELVAST_Backup_261207_00_00_00");
  modLogging::CleanupBackups(form);
  EXPECT_EQ(Left().size(), 7u);
  // With a keep of one the good one gives way to this run, the failed folders stay.
  form.settingsForm.SetBackupsToSave("1");
  modLogging::CleanupBackups(form);
  EXPECT_FALSE(fs::exists(backups + "PELVAST_Backup_261201_00_00_00"));
  EXPECT_EQ(Left().size(), 6u);
}

TEST_F(KeepN, AfterACompleteRunTheOlderIncompleteFoldersGo) {
  Make("PELVAST_Backup_261201_00_00_00");
  Make("PELVAST_Backup_261202_00_00_00", NoLog);
  Make("PELVAST_Backup_261203_00_00_00", NoDatabase);
  Make("PELVAST_Backup_261204_00_00_00", OtherServerNoLog);  // another server's: its own runs clear it
  Make("PELVAST_Backup_261205_00_00_00", NoVersionInfo);
  Make("PELVAST_Backup_261208_00_00_00", NoLog);             // newer than this run (a clock set back)
  Make("PELVAST_Backup_garbage", Garbage);                    // its name tells no age
  // What a run reports at its start: the folders since this server's last complete backup.
  EXPECT_EQ(modLogging::IncompleteBackupsSinceLastComplete(form),
            (std::vector<std::string>{backups + "PELVAST_Backup_261202_00_00_00", backups + "PELVAST_Backup_261203_00_00_00",
                                      backups + "PELVAST_Backup_261205_00_00_00", backups + "PELVAST_Backup_261208_00_00_00"}));
  RunFolder("PELVAST_Backup_261207_00_00_00");
  modLogging::CleanupIncompleteBackups(form);
  EXPECT_EQ(Left(), (std::vector<std::string>{"PELVAST_Backup_261201_00_00_00", "PELVAST_Backup_261204_00_00_00",
                                              "PELVAST_Backup_261207_00_00_00", "PELVAST_Backup_261208_00_00_00",
                                              "PELVAST_Backup_garbage"}));
  EXPECT_EQ(form.log.lErrorCount, 0);
  // A second run in the same second takes the next second's name, never the first one's folder.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 1;
  ASSERT_TRUE(modLogging::GenerateBackupDataFileName(form, backups, t));
  EXPECT_EQ(form.strRunFolder, backups + "PELVAST_Backup_261201_00_00_01/");
  EXPECT_TRUE(modLogging::HoldsCompleteBackup(backups + "PELVAST_Backup_261201_00_00_00"));
}

TEST_F(KeepN, ACorruptRegistryStoreIsReportedAndDeletesNothing) {
  Make("PELVAST_Backup_261201_00_00_00");
  Make("PELVAST_Backup_261202_00_00_00");
  form.settingsForm.SetBackupsToSave("30");
  form.settingsForm.cmdSave_Click();
  // The store replaced by bytes that are no database: the settings cannot be read at all.
  const std::string db = fx.root() + "/registry.db";
  std::ofstream(db + ".bad") << std::string(8192, 'x');
  fs::rename(db + ".bad", db);
  fs::remove(db + "-wal");
  fs::remove(db + "-shm");
  RecordingObserver seen;
  frmMain run(fx.App(), &seen);
  run.options.txtDatabasePath = backups;
  Module1::LoadSettings(run, false);
  ASSERT_FALSE(run.strSettingsFailure.empty());
  EXPECT_NE(run.strSettingsFailure.find("registry.db"), std::string::npos) << run.strSettingsFailure;
  ASSERT_FALSE(seen.messages.empty());
  EXPECT_NE(seen.messages[0].find(run.strSettingsFailure), std::string::npos) << seen.messages[0];
  EXPECT_NE(seen.messages[0].find("in procedure LoadSettings of Module Module1"), std::string::npos);
  // The window's default of 5, or any number typed, is not the stored keep count: nothing goes.
  run.settingsForm.SetBackupsToSave("1");
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 7;
  ASSERT_TRUE(modLogging::GenerateBackupDataFileName(run, backups, t));
  modLogging::CleanupBackups(run);
  EXPECT_EQ(Left().size(), 3u);
}

TEST_F(KeepN, AFolderWithALaterStampThanTheRunStaysAndTheRunToo) {
  Make("PELVAST_Backup_991231_00_00_00");  // a clock set back: the new run sorts oldest
  form.settingsForm.SetBackupsToSave("1");
  RunFolder("PELVAST_Backup_261201_00_00_00");
  modLogging::CleanupBackups(form);
  EXPECT_TRUE(fs::is_directory(backups + "PELVAST_Backup_261201_00_00_00"));
}

TEST_F(KeepN, BackupPathThatDoesNotExistFails) {
  form.settingsForm.SetBackupsToSave("5");
  std::tm t{};
  t.tm_year = 126;
  EXPECT_FALSE(modLogging::GenerateBackupDataFileName(form, fx.root() + "/missing/", t));
  EXPECT_TRUE(obs.messages.size() == 1 && obs.messages[0].rfind("Error ", 0) == 0 &&
              obs.messages[0].find("in procedure GenerateBackupDataFileName of Module modLogging") != std::string::npos);
}

// A keep count stored as a text (REG_SZ "1") is not read: the default stands in the box, and the
// clean-up deletes nothing by it. Once the user sets a count, it counts.
TEST_F(KeepN, AKeepCountThatCouldNotBeReadDeletesNothing) {
  for (int d = 1; d <= 6; ++d) Make("PELVAST_Backup_26120" + std::to_string(d) + "_00_00_00");
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupsToSave", "1");
  Module1::LoadSettings(form, false);
  EXPECT_EQ(form.settingsForm.txtBackupsToSave(), "5");
  RunFolder("PELVAST_Backup_261207_00_00_00");
  modLogging::CleanupBackups(form);
  EXPECT_EQ(Left().size(), 7u);
  form.settingsForm.SetBackupsToSave("6");
  modLogging::CleanupBackups(form);
  EXPECT_EQ(Left().size(), 6u);
}

}  // namespace
}  // namespace zy::mainrun
