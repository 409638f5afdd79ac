#include "main/run/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/tests/run_test_util.h"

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
      {"x (error) y", false, false, false, 1, 0, true, LineKind::Error},
      {"X (ERROR) Y", false, false, false, 1, 0, true, LineKind::Error},
      {"(warning) w", false, false, false, 0, 1, true, LineKind::Warning},
      {"(error) and (warning)", false, false, false, 1, 1, true, LineKind::Warning},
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

  // An older file of the same name is replaced, not appended to.
  { std::ofstream(path) << "old content\r\n"; }
  modLogging::OpenLogFile(form, path);
  EXPECT_EQ(form.log.lErrorCount, 0);
  EXPECT_EQ(form.log.lWarningCount, 0);
  ASSERT_EQ(obs.lines.size(), 6u);
  EXPECT_EQ(obs.lines[5].kind, LineKind::Warning);  // the last header line holds both markers
  modLogging::LogMessage(form, "a step line");
  modLogging::CloseLogFile(form);
  modLogging::LogMessage(form, "(error) after close still counts");
  EXPECT_EQ(form.log.lErrorCount, 1);

  const std::string text = ReadFile(path);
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
  const fs::path logs = fs::path(fx.programFolder()) / "logs";
  fs::create_directories(logs);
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
    std::vector<fs::path> files = {make("a.TXT", 0), make("b.TXT", 30), make("c.txt", 31), make("d.log", 400)};
    form.settingsForm.SetLogFileDays(c.days);
    modLogging::CleanupLogFiles(form, now);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << c.days << " file " << i;
  }
}

class KeepN : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  frmMain form{fx.App(), &obs};
  std::string backups;

  void SetUp() override {
    backups = fx.root() + "/backups/";
    fs::create_directories(backups);
    form.options.txtDatabasePath = backups;
  }
  void Make(const std::string& name) {
    fs::create_directories(backups + name);
    std::ofstream(backups + name + "/file.MDB") << "x";
    fs::permissions(backups + name + "/file.MDB", fs::perms::owner_read);  // read-only files go too
  }
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(backups)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(KeepN, KeepsTheNewestAndNeverTheRunningOne) {
  struct Case {
    const char* keep;
    std::vector<std::string> left;
    int errors, warnings;
  } cases[] = {
      {"5", {"PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261204_00_00_00", "PELVAST_Backup_261205_00_00_00",
             "PELVAST_Backup_261206_00_00_00", "other", "pelvast_backup_zzz"},
       0, 0},
      {"2", {"PELVAST_Backup_261206_00_00_00", "other", "pelvast_backup_zzz"}, 0, 0},
      {"2.5", {"PELVAST_Backup_261206_00_00_00", "other", "pelvast_backup_zzz"}, 0, 0},
      {"0", {}, 0, 1},
      {"abc", {}, 0, 1},
      {"-3", {}, 0, 1},
      {"70000", {}, 1, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(backups);
    fs::create_directories(backups);
    for (const char* n : {"PELVAST_Backup_261201_00_00_00", "PELVAST_Backup_261202_00_00_00",
                          "PELVAST_Backup_261203_00_00_00", "PELVAST_Backup_261204_00_00_00",
                          "PELVAST_Backup_261205_00_00_00", "pelvast_backup_zzz", "other"})
      Make(n);
    std::ofstream(backups + "PELVAST_Backup_file.txt") << "a file, not a folder";
    form.settingsForm.SetBackupsToSave(c.keep);
    form.log.lErrorCount = form.log.lWarningCount = 0;
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 6;
    ASSERT_TRUE(modLogging::GenerateBackupDataFileName(form, backups, t));
    EXPECT_EQ(form.strBackupDBPath, backups + "PELVAST_Backup_261206_00_00_00/OrvaneDBData_Backup_261206_00_00_00.MDB");
    EXPECT_EQ(form.strMessageDBPath,
              backups + "PELVAST_Backup_261206_00_00_00/OrvaneMessage_Backup_261206_00_00_00.MDB");
    std::vector<std::string> left = Left();
    left.erase(std::remove(left.begin(), left.end(), "PELVAST_Backup_file.txt"), left.end());
    if (c.left.empty()) {
      EXPECT_EQ(left.size(), 8u) << c.keep;  // all kept
    } else {
      EXPECT_EQ(left, c.left) << c.keep;
    }
    EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_file.txt"));
    EXPECT_EQ(form.log.lErrorCount, c.errors) << c.keep;
    EXPECT_EQ(form.log.lWarningCount, c.warnings) << c.keep;
  }
}

TEST_F(KeepN, AFolderWithALaterStampThanTheRunStaysAndTheRunToo) {
  Make("PELVAST_Backup_991231_00_00_00");  // a clock set back: the new run sorts oldest
  form.settingsForm.SetBackupsToSave("1");
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 1;
  ASSERT_TRUE(modLogging::GenerateBackupDataFileName(form, backups, t));
  EXPECT_TRUE(fs::is_directory(backups + "PELVAST_Backup_260101_00_00_00"));
}

TEST_F(KeepN, BackupPathThatDoesNotExistFails) {
  form.settingsForm.SetBackupsToSave("5");
  std::tm t{};
  t.tm_year = 126;
  EXPECT_FALSE(modLogging::GenerateBackupDataFileName(form, fx.root() + "/missing/", t));
  EXPECT_TRUE(obs.messages.size() == 1 && obs.messages[0].rfind("Error ", 0) == 0 &&
              obs.messages[0].find("in procedure GenerateBackupDataFileName of Module modLogging") != std::string::npos);
}

}  // namespace
}  // namespace zy::mainrun
