// The diagnostic file's life: made names, cycling at the statement limit, holding, recycling.
#include <dirent.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "diagnostics/logger/logger_file.h"
#include "diagnostics/logger/tests/logger_fixture.h"
#include "platform/base/text.h"
#include "diagnostics/result_codes_named.h"
#include "platform/os/sync.h"
#include "testsupport/permissions.h"

namespace qelog::test {
namespace {

class LoggerFilesTest : public LoggerTest {
 protected:
  // The message fields of a file's lines (what follows the flag field).
  std::vector<std::string> Messages(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& line : Lines(name)) {
      size_t at = 0;
      for (int i = 0; i < 8 && at != std::string::npos; ++i) at = line.find(',', at + 1);
      out.push_back(at == std::string::npos ? "" : line.substr(at + 1));
    }
    return out;
  }
  static int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
  }
};

TEST_F(LoggerFilesTest, MaxStatementsCyclesAMadeFileEveryThreeLines) {
  CQeLogMgr& e = MakeEngine();
  TestClock::Step(1);  // a millisecond per reading, all in one second
  e.SetMaxStatementsPerDiagFile(3);
  for (int i = 1; i <= 7; ++i) e.WriteDiagnostic(-1, -1, U(("line " + std::to_string(i)).c_str()).c_str(), -1, nullptr);
  // All in one second: the later names are numbered, and no file is emptied by the next.
  EXPECT_EQ(Files(), (std::vector<std::string>{"diag_JovExport_20061101_011516.txt",
                                               "diag_JovExport_20061101_011516_1.txt",
                                               "diag_JovExport_20061101_011516_2.txt"}));
  const std::string opened = "diag file opened 2006-11-01 01:15:16";
  const std::string closed = "diag file closed 2006-11-01 01:15:16";
  EXPECT_EQ(Messages("diag_JovExport_20061101_011516.txt"),
            (std::vector<std::string>{opened, "line 1", "line 2", closed}));
  EXPECT_EQ(Messages("diag_JovExport_20061101_011516_1.txt"),
            (std::vector<std::string>{opened, "line 3", "line 4", "line 5", closed}));
  EXPECT_EQ(Messages("diag_JovExport_20061101_011516_2.txt"), (std::vector<std::string>{opened, "line 6", "line 7"}));
  // The new file's opened line comes before the old file's closed line.
  EXPECT_LT(Lines("diag_JovExport_20061101_011516_1.txt")[0].substr(0, 12),
            Lines("diag_JovExport_20061101_011516.txt")[3].substr(0, 12));
}

TEST_F(LoggerFilesTest, AFileWithAGivenNameIsNeverCycledByCount) {
  CQeLogMgr& e = MakeEngine();
  e.SetMaxStatementsPerDiagFile(2);
  ASSERT_EQ(e.OpenDiagnosticFile(U((out_ + "given.txt").c_str()).c_str(), TRUE), S_OK);
  for (int i = 0; i < 5; ++i) e.WriteDiagnostic(-1, -1, u"x", -1, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>{"given.txt"});
  EXPECT_EQ(Lines("given.txt").size(), 6u);
}

TEST_F(LoggerFilesTest, CyclingOneSecondLaterTakesTheNextSecondsName) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  TestClock::Advance(1000);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(Files(), (std::vector<std::string>{"diag_JovExport_20061101_011516.txt",
                                               "diag_JovExport_20061101_011517.txt"}));
}

TEST_F(LoggerFilesTest, HoldingKeepsThePreviousFileOpenUntilTheNextCycle) {
  CQeLogMgr& e = MakeEngine();
  e.SetHoldOntoPrevDiagFiles(TRUE);
  const int before = OpenDescriptors();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(OpenDescriptors(), before + 2);  // the file in use and the held one
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(OpenDescriptors(), before + 2);  // the one held before is closed
  e.CloseAll();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LoggerFilesTest, RecyclingRewindsAtTheLimitWithoutTruncating) {
  CQeLogMgr& e = MakeEngine();
  e.SetHoldOntoPrevDiagFiles(TRUE);
  for (int i = 0; i < 3; ++i) e.WriteDiagnostic(-1, -1, u"held", -1, nullptr);
  e.CloseDiagnosticFile();  // held with a count of 3
  for (int i = 0; i < 4; ++i) e.WriteDiagnostic(-1, -1, u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -1, nullptr);
  ASSERT_EQ(e.RecycleDiagFile(TRUE), S_OK);  // limit 4 + 3: the third line after the call rewinds
  EXPECT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), E_LOGMGR_NOOPENDUETORECYCLING);
  EXPECT_EQ(e.OpenDataFile(nullptr, TRUE), S_OK);
  for (int i = 0; i < 2; ++i) e.WriteDiagnostic(-1, -1, u"b", -1, nullptr);
  const std::string name = "diag_JovExport_20061101_011516_1.txt";
  EXPECT_EQ(Messages(name).size(), 7u);
  const size_t size = Read(name).size();
  e.WriteDiagnostic(-1, -1, u"c", -1, nullptr);
  const auto messages = Messages(name);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "diag file recycled 2006-11-01 01:15:16");
  EXPECT_EQ(messages[1], "c");
  EXPECT_EQ(Read(name).size(), size);  // not truncated: older text beyond the new position stays
  EXPECT_EQ(e.NumDiagStatements(), 0u);
  for (int i = 0; i < 6; ++i) e.WriteDiagnostic(-1, -1, u"d", -1, nullptr);
  EXPECT_EQ(Messages(name)[7], "d");
  e.WriteDiagnostic(-1, -1, u"e", -1, nullptr);  // every 7th line from then on
  EXPECT_EQ(Messages(name)[1], "e");
  ASSERT_EQ(e.RecycleDiagFile(FALSE), S_OK);
  EXPECT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
}

TEST_F(LoggerFilesTest, RecyclingRightAfterOpeningRewindsBeforeEveryLine) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  ASSERT_EQ(e.RecycleDiagFile(TRUE), S_OK);
  e.WriteDiagnostic(-1, -1, u"one", -1, nullptr);
  e.WriteDiagnostic(-1, -1, u"two", -1, nullptr);
  const auto messages = Messages(OnlyFile());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "diag file recycled 2006-11-01 01:15:16");
  EXPECT_EQ(messages[1], "two");
}

TEST_F(LoggerFilesTest, CloseWithoutAFileAndTheNotifyEventAfterCloseAll) {
  CQeLogMgr& e = MakeEngine();
  EXPECT_EQ(e.CloseDiagnosticFile(), S_OK);
  EXPECT_TRUE(Files().empty());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  e.SetOpenDiagNotifyEvent(event);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  e.CloseAll();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST_F(LoggerFilesTest, AFailedOpenKeepsTheFileInUse) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(e.OpenDiagnosticFile(u"/nonexistent/folder/x.txt", FALSE), E_LOGMGR_OPENFAILED);
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"still here", -1, nullptr), S_OK);
  EXPECT_EQ(Messages(OnlyFile()).back(), "still here");
}

// A made name is this process's alone: a file another process made under it is never opened.
TEST_F(LoggerFilesTest, AMadeNameTakenIsNeverOpened) {
  MakeEngine();  // makes the output folder
  const std::string taken = out_ + "diag_taken.txt";
  {
    std::ofstream(taken) << "another process's line\r\n";
  }
  errno = 0;
  EXPECT_EQ(LogFile::Create(taken), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Read("diag_taken.txt"), "another process's line\r\n");
  auto made = LogFile::Create(out_ + "diag_new.txt");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->Write("x"));
}

// A made file opened before the program asks for its process id in the names (a library traced as it
// loaded) goes on under a name with the id: no file of the process is named without it.
TEST_F(LoggerFilesTest, AskingForTheProcessIdRenamesTheMadeFileInUse) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"before", -1, nullptr), S_OK);
  ASSERT_EQ(e.SetFileNamesWithProcessID(TRUE), S_OK);
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"after", -1, nullptr), S_OK);
  const std::string file = OnlyFile();
  EXPECT_TRUE(file.starts_with("diag_" + zy::ToU8(std::u16string(e.CurrentAppName())) + "_" + std::to_string(::getpid()) + "_"))
      << file;
  const auto messages = Messages(file);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "before"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "after"), messages.end());
}

// A made file that cannot be renamed: one whose folder refuses the new name keeps its name, and the
// logger says so in its fallback file; one deleted from under the engine has no name left, so its
// lines go on in a new file (named with the process id), and the fallback file says that.
TEST_F(LoggerFilesTest, AMadeFileThatCannotBeRenamedSaysWhereItsLinesGo) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  const std::string kept = zy::ToU8(std::u16string(e.CurrentDiagnosticFile()));
  {
    zy::testsupport::ObeyFilePermissions asUser;
    const std::string folder = kept.substr(0, kept.rfind('/'));
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const HRESULT renamed = e.SetFileNamesWithProcessID(TRUE);
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(renamed, S_OK);
  }
  EXPECT_EQ(zy::ToU8(std::u16string(e.CurrentDiagnosticFile())), kept);
  std::vector<std::string> lines = Lines(FallbackFilePath());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" - the diagnostic file " + kept + " keeps its name: renaming it to "), std::string::npos)
      << lines.back();
  EXPECT_NE(lines.back().find(" failed (Permission denied)"), std::string::npos) << lines.back();
  ASSERT_EQ(e.SetFileNamesWithProcessID(FALSE), S_OK);  // renamed back: a name without the id

  const std::string removed = zy::ToU8(std::u16string(e.CurrentDiagnosticFile()));
  ASSERT_EQ(::unlink(removed.c_str()), 0);
  ASSERT_EQ(e.SetFileNamesWithProcessID(TRUE), S_OK);
  const std::string fresh = zy::ToU8(std::u16string(e.CurrentDiagnosticFile()));
  EXPECT_NE(fresh, removed);
  EXPECT_TRUE(fresh.substr(fresh.rfind('/') + 1).starts_with("diag_" + zy::ToU8(std::u16string(e.CurrentAppName())) + "_" +
                                                               std::to_string(::getpid()) + "_"))
      << fresh;
  lines = Lines(FallbackFilePath());
  EXPECT_NE(lines.back().find(" - the diagnostic file " + removed + " was removed before it could be renamed to "),
            std::string::npos)
      << lines.back();
  EXPECT_TRUE(lines.back().ends_with(": its lines go on in " + fresh)) << lines.back();
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"after", -1, nullptr), S_OK);
  const auto messages = Messages(fresh.substr(fresh.rfind('/') + 1));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "after"), messages.end());
}

}  // namespace
}  // namespace qelog::test
