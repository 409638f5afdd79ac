// The run's failure paths, in this process, with a step table of the test's own: the run-level error
// line, the version table that cannot be written, the backup folder that cannot be made (interactive
// and silent) and the reports of the log's packing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "main/run/data.h"
#include "main/run/eventlog.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "main/run/steps.h"
#include "main/run/tests/run_test_util.h"
#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "testsupport/env.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ReadEvents;
using testing::ReadFile;
using testing::RecordingObserver;
using testing::RunFixture;

class RunFailures : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  std::unique_ptr<frmMain> form;

  void SetUp() override { NewForm(); }
  void NewForm() {
    form = std::make_unique<frmMain>(fx.App(), &obs);
    form->options.txtDatabasePath = fx.programFolder() + "/Backups/";
    fs::create_directories(form->options.txtDatabasePath);
    form->steps.clear();
  }
  // The template the build makes, beside the program.
  void InstallTemplate() {
    fs::copy_file(zy::testsupport::BuildDir() / "stage" / "bin" / "emptydb.mdb",
                  fx.programFolder() + "/emptydb.mdb", fs::copy_options::overwrite_existing);
  }
  int Run() {
    try {
      form->RunExport();
    } catch (const ProgramEnd& e) {
      return e.exitCode;
    }
    return -1;  // returned without ending the program
  }
  std::string Log() const { return ReadFile(form->log.strLogFilePath); }
};

TEST_F(RunFailures, AFailureThatEscapesAStepIsTheRunLevelLineAndTheRunGoesOn) {
  InstallTemplate();
  form->bSilentMode = true;
  auto step = [](int n, std::function<void(frmMain&)> proc) {
    ExportStep s;
    s.n = n;
    s.label = "[" + std::to_string(n) + " of 3] Test step";
    s.proc = std::move(proc);
    return s;
  };
  form->steps = {step(1, [](frmMain&) { throw RunFailure(5, "Invalid procedure call or argument", "ZyTest"); }),
                 step(2, [](frmMain&) { throw std::runtime_error("out of memory"); }),
                 step(3, [](frmMain& f) { modLogging::LogMessage(f, "third step ran"); })};
  EXPECT_EQ(Run(), kExitCompletedWithErrors);
  const std::string log = Log();
  const size_t first = log.find(": (error) in export routine!  Description=Invalid procedure call or argument, Code=5, "
                                "Source=ZyTest\r\n");
  const size_t second =
      log.find(": (error) in export routine!  Description=out of memory, Code=51, Source=PelvastExportZem12\r\n");
  const size_t third = log.find(": third step ran\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(log.find("Export complete.  Done at:"), std::string::npos);
  EXPECT_EQ(form->log.lErrorCount, 2);
}

TEST_F(RunFailures, AVersionTableThatCannotBeWrittenEndsTheRun) {
  const std::string notice =
      "Error!  Could not open the version information table in the EmptyDB.MDB file!  Make sure you haven't replaced "
      "this file with an older version.  Reinstall the export utility and try again...";
  // A template of an older kind: a database without the table.
  jet::Database::Create(fx.programFolder() + "/emptydb.mdb",
                        {jet::TableSpec{u"Switches", {{u"DisplayName", jet::ColumnType::Text, 64}}}})
      ->Close();
  std::vector<std::string> failed;  // the runs' folders
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    NewForm();
    obs.messages.clear();
    form->bSilentMode = silent;
    EXPECT_EQ(Run(), kExitVersionInfoFailed);
    failed.push_back(fs::path(form->strRunFolder).parent_path().string());
    EXPECT_NE(Log().find(": (error) opening version info table... aborting\r\n"), std::string::npos) << Log();
    EXPECT_EQ(obs.messages, silent ? std::vector<std::string>{} : std::vector<std::string>{notice});
  }
  // The silent run leaves its reason in the event log.
  const auto events = ReadEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_EQ(events.back().text.rfind("(error) opening version info table... aborting", 0), 0u) << events.back().text;

  // Their folders hold nothing to restore: the next complete run deletes each, with its line.
  InstallTemplate();
  NewForm();
  const int code = Run();
  EXPECT_TRUE(code == kExitOk || code == kExitCompletedWithErrors) << code;
  for (const std::string& folder : failed) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_NE(Log().find("      Deleted the incomplete backup folder " + ShownText(folder) + " of a run that did not complete"),
              std::string::npos)
        << Log();
  }
  EXPECT_TRUE(fs::exists(form->strRunFolder));
}

TEST_F(RunFailures, ABackupFolderThatCannotBeMade) {
  InstallTemplate();
  const std::string text =
      "Error creating empty backup folder for backup to store data in.  Make sure you have rights to write to that "
      "location and there is room on the partition";
  // Interactive: both reports, and the run returns to a window whose buttons stay disabled.
  form->options.txtDatabasePath = fx.programFolder() + "/no/such/folder/";
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(obs.messages.size(), 2u);
  EXPECT_EQ(obs.messages[0].rfind("Error 76 (", 0), 0u) << obs.messages[0];
  EXPECT_NE(obs.messages[0].find(") in procedure GenerateBackupDataFileName of Module modLogging"), std::string::npos);
  EXPECT_EQ(obs.messages[1], text);
  EXPECT_TRUE(form->strBackupDBPath.empty());

  // Silent: no message box; a counted line, event 6 and the program's end.
  NewForm();
  obs.messages.clear();
  form->bSilentMode = true;
  form->options.txtDatabasePath = fx.programFolder() + "/no/such/folder/";
  EXPECT_EQ(Run(), kExitBackupFolderFailed);
  EXPECT_TRUE(obs.messages.empty());
  EXPECT_NE(Log().find(": (error) " + text + "\r\n"), std::string::npos) << Log();
  const auto events = ReadEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_EQ(events.back().text, "(error) " + text);
  EXPECT_FALSE(fs::exists(fx.programFolder() + "/no"));
}

TEST_F(RunFailures, PackLogFileReportsWhatItCouldNotDo) {
  InstallTemplate();
  const std::string mdb = fx.root() + "/backup.mdb";
  fs::copy_file(fx.programFolder() + "/emptydb.mdb", mdb);
  form->dbBackup = BackupDatabase::Open(mdb);
  form->log.strLogFilePath = fx.programFolder() + "/logs/run.TXT";
  fs::create_directories(fx.programFolder() + "/logs");
  std::ofstream(form->log.strLogFilePath) << "a log\r\n";

  // No VersionInfo row to hold it.
  std::string report;
  EXPECT_FALSE(Module1::PackLogFile(*form, &report));
  EXPECT_EQ(report, "Unable to open the VersionInfo table in the backup MDB file to pack the log file.");
  EXPECT_EQ(obs.messages, std::vector<std::string>{report});

  // A row, but a log that is gone: the zip's own line, then the report.
  {
    auto rs = form->dbBackup->OpenRecordset("VersionInfo");
    rs->AddNew();
    rs->SetValue("AppVersionMajor", Var::I2(1));
    rs->Update();
    rs->Close();
  }
  fs::remove(form->log.strLogFilePath);
  obs.messages.clear();
  obs.lines.clear();
  report.clear();
  EXPECT_FALSE(Module1::PackLogFile(*form, &report));
  EXPECT_EQ(report, "(error) zipping up log file:" + form->log.strLogFilePath);
  EXPECT_EQ(obs.messages, std::vector<std::string>{report});
  ASSERT_EQ(obs.lines.size(), 1u);
  EXPECT_NE(obs.lines[0].text.find(": (error) packing up file:" + form->log.strLogFilePath +
                                   ", file not found on hard drive in bZipFile function in Module1"),
            std::string::npos)
      << obs.lines[0].text;

  // No backup database at all.
  form->dbBackup.reset();
  obs.messages.clear();
  report.clear();
  EXPECT_FALSE(Module1::PackLogFile(*form, &report));
  EXPECT_EQ(report, "Error 91 (Object variable or With block variable not set) in procedure PackLogFile of Module Module1");
}

}  // namespace
}  // namespace zy::mainrun
