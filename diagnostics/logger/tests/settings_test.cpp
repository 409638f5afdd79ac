// Settings read at construction, the output folder, made names and the announcement of new files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "diagnostics/logger/tests/logger_fixture.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"

namespace qelog::test {
namespace {

// Checks what the engine takes from its registry settings and what it writes back, and how it
// chooses the output folder and builds file names. Settings are stored before MakeEngine, because
// they are read when the engine is constructed. The tests then open files under a clock they move
// themselves, so each expected name is known to the second, and compare the folder, the process's
// registry record and the event log with it.
class LoggerSettingsTest : public LoggerTest {};

TEST_F(LoggerSettingsTest, MissingDefaultsAreWrittenAndTheBudgetIsInDecimalMegabytes) {
  // A megabyte counts as 1,000,000 bytes here, so 5000 gives 5,000,000,000, which no longer fits
  // in 32 bits; with 1,048,576 it would be 5,242,880,000.
  SetSetting(u"Max Diagnostic Megabytes Saved", 5000);
  CQeLogMgr& e = MakeEngine();
  EXPECT_EQ(e.DiagnosticBudget(), 5000000000ull);
  RegKey key;
  ASSERT_EQ(key.Open(kSettingsKey), ERROR_SUCCESS);
  EXPECT_EQ(key.ReadDword(u"Min Statements Per Diagnostic File"), 1000u);
  EXPECT_EQ(key.ReadDword(u"Max Background Sleep Seconds"), 6u);
  EXPECT_EQ(key.ReadDword(u"Suppress Logging On Disk Full"), 0u);
  // This setting gets no default written, so a missing value stays distinguishable from one that
  // was set.
  EXPECT_FALSE(key.ReadDword(u"Max Statements Per Diagnostic File").has_value());
}

TEST_F(LoggerSettingsTest, AnOutputFolderThatCannotBeMadeFallsBackToLogsThenToTheCurrentFolder) {
  const std::string work = root_.path() + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  const std::filesystem::path previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(work.c_str()), 0);
  RegKey key;
  ASSERT_EQ(key.Create(kSettingsKey), ERROR_SUCCESS);
  // Neither level of this path exists, and the engine is expected to give it up for Logs/ under
  // the current folder. That is why the test first moves into a working folder of its own.
  key.WriteString(u"Output Path", U((root_.path() + "/missing/deeper").c_str()));
  CQeLogMgr& e = MakeEngine();
  EXPECT_EQ(std::u16string(e.CurrentOutputPath()), u"Logs/");
  EXPECT_FALSE(std::filesystem::exists(work + "/Logs")) << "made with its first file, not before";
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"x", -1, nullptr), S_OK);
  EXPECT_TRUE(std::filesystem::exists(work + "/Logs/diag_JovExport_20061101_011516.txt"));

  ASSERT_EQ(chmod(work.c_str(), 0500), 0);  // not even Logs can be made here
  std::filesystem::remove_all(work + "/Logs");
  e.SetOutputPath(u"");
  // Permission bits do not hold root back, so a run as root still gets Logs/.
  EXPECT_EQ(std::u16string(e.CurrentOutputPath()), geteuid() == 0 ? u"Logs/" : u"./");
  chmod(work.c_str(), 0700);
  // The current folder belongs to the whole process; without this step, later tests would run
  // inside this test's folder.
  ASSERT_EQ(chdir(previous.c_str()), 0);
}

TEST_F(LoggerSettingsTest, NamesCarryTheProcessIdWhenAsked) {
  SetSetting(u"File Names With Process ID", 1);
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // The process id stands between the application name and the time stamp.
  EXPECT_EQ(Files(), std::vector<std::string>{"diag_JovExport_" + std::to_string(getpid()) + "_20061101_011516.txt"});
}

TEST_F(LoggerSettingsTest, ANewDiagnosticFileIsRecordedAndAnnounced) {
  CQeLogMgr& e = MakeEngine();
  e.SetEventLogOnNewDiagFiles(TRUE);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // One second moves the stamp from 011516 to 011517, which gives the second file a name of its
  // own.
  TestClock::Advance(1000);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  RegKey key;
  ASSERT_EQ(key.Open(std::u16string(kProcessKey) + u"\\JovExport"), ERROR_SUCCESS);
  EXPECT_EQ(key.ReadString(u"PreviousLogFile"), U((out_ + "diag_JovExport_20061101_011516.txt").c_str()));
  EXPECT_EQ(key.ReadString(u"CurrentLogFile"), U((out_ + "diag_JovExport_20061101_011517.txt").c_str()));
  const auto events = Events();
  // Each of the two opens reports one event; the checks below look at the second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].source, u"QuorvelOrvane_LogMgr");
  EXPECT_EQ(events[1].eventId, 1004u);
  EXPECT_EQ(events[1].eventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(events[1].category, 2);
  EXPECT_EQ(events[1].strings,
            (std::vector<std::u16string>{u"JovExport", U((out_ + "diag_JovExport_20061101_011517.txt").c_str())}));
  // Its copy is the first line of the new file after its status line.
  EXPECT_EQ(Lines("diag_JovExport_20061101_011517.txt")[1],
            "01:15:17:250,QuorvelOrvane_LogMgr,1004,4242,,,-1,-1,JovExport," + out_ +
                "diag_JovExport_20061101_011517.txt");
}

// The file in use renamed to carry the process id is no new file: the record of the current file
// follows it, the previous one stays, and no second event announces it. A current file another
// process of the name recorded since is left as it is.
TEST_F(LoggerSettingsTest, ARenamedFileReplacesItsOwnRecordAndIsAnnouncedOnce) {
  // Opens the key anew for each reading, so it sees what the engine wrote last. It uses EXPECT
  // because a gtest ASSERT returns without a value and cannot stand in a function that returns
  // one.
  const auto record = [](const char16_t* name) {
    RegKey key;
    EXPECT_EQ(key.Open(std::u16string(kProcessKey) + u"\\JovExport"), ERROR_SUCCESS);
    return zy::ToU8(key.ReadString(name).value_or(u"(none)"));
  };
  const std::string first = out_ + "diag_JovExport_20061101_011516.txt";
  CQeLogMgr& e = MakeEngine();
  e.SetEventLogOnNewDiagFiles(TRUE);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  TestClock::Advance(1000);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // The clock has not moved since the second open, but the name keeps 011517 because the file is
  // renamed and not opened again.
  ASSERT_EQ(e.SetFileNamesWithProcessID(TRUE), S_OK);
  const std::string renamed = "diag_JovExport_" + std::to_string(getpid()) + "_20061101_011517.txt";
  ASSERT_EQ(zy::ToU8(std::u16string(e.CurrentDiagnosticFile())), out_ + renamed);
  std::vector<std::string> files = {"diag_JovExport_20061101_011516.txt", renamed};
  // Files() is sorted by name, and where the renamed file falls depends on the process id: 1500
  // sorts before 20061101, 3000 after it.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(record(u"PreviousLogFile"), first);
  EXPECT_EQ(record(u"CurrentLogFile"), out_ + renamed);
  // Still the two events of the two opens; the rename added none.
  EXPECT_EQ(Events().size(), 2u);

  {
    RegKey key;
    ASSERT_EQ(key.Open(std::u16string(kProcessKey) + u"\\JovExport"), ERROR_SUCCESS);
    // Stands in for another process with the same application name that has opened a file since.
    key.WriteString(u"CurrentLogFile", u"another process's file");
  }
  // The engine renames its file back, but the recorded name is no longer its own, so the record
  // must not be overwritten.
  ASSERT_EQ(e.SetFileNamesWithProcessID(FALSE), S_OK);
  ASSERT_EQ(zy::ToU8(std::u16string(e.CurrentDiagnosticFile())), out_ + "diag_JovExport_20061101_011517.txt");
  EXPECT_EQ(record(u"CurrentLogFile"), "another process's file");
  EXPECT_EQ(record(u"PreviousLogFile"), first);
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(LoggerSettingsTest, AccessorsHandOutStableTextsAndCopies) {
  CQeLogMgr& e = MakeEngine();
  e.SetAppName(nullptr);
  BSTR name = nullptr;
  ASSERT_EQ(e.GetAppName(&name), S_OK);
  // SysStringLen gives 0 for a null string too, so this check is what shows that an unset name
  // comes back as an empty string the caller must free.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(SysStringLen(name), 0u);
  SysFreeString(name);
  e.SetAppName(u"JovExport");
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // The pointer is kept across the next open on purpose: the engine has to keep the old text alive
  // when the current file changes.
  const WCHAR* first = e.CurrentDiagnosticFile();
  TestClock::Advance(1000);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // The text handed out before the change is still readable.
  EXPECT_EQ(std::u16string(first), U((out_ + "diag_JovExport_20061101_011516.txt").c_str()));
  EXPECT_EQ(std::u16string(e.CurrentDiagnosticFile()), U((out_ + "diag_JovExport_20061101_011517.txt").c_str()));
  // With no data file open the accessor gives an empty text and not null, from which no string
  // could be built.
  EXPECT_EQ(std::u16string(e.CurrentDataFile()), u"");
}

}  // namespace
}  // namespace qelog::test
