// The exported class through the library itself. The library's engine is made when the library is
// loaded, so this program first makes a machine root and runs itself again inside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics/logger/qeloggerdll.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/spawn.h"

namespace {

// Logs through the exported class and judges the result by reading back the text files on disk.
// main starts a child inside a temporary machine root; there SetUp points the process's one engine
// at the output folder and opens a new diagnostic file before each fixture test. That engine
// outlives the tests, so a component added by one is still in the grid for the next, and only the
// file starts fresh. The exit test instead runs a separate helper program and scans what it left
// behind. Paths are built from ZY_MACHINE_ROOT, which must be set by then.
std::string OutputFolder() { return std::string(std::getenv("ZY_MACHINE_ROOT")) + "/out/"; }

// Lines end in "\r\n": getline removes the "\n" and substr the "\r", which binary mode keeps in
// the text.
std::vector<std::string> Lines(const std::u16string& file) {
  std::ifstream in(zy::ToU8(file), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
  return lines;
}

// Returns what follows the eighth comma, so commas inside the message survive, as in
// "first,second". A line without a message has only seven commas and cannot go through here; tests
// compare the tail of such lines instead.
std::string Message(const std::string& line) {
  size_t at = 0;
  for (int i = 0; i < 8; ++i) at = line.find(',', at + 1);
  return line.substr(at + 1);
}

class LoggerFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_QeLogger.SetOutputPath(zy::ToU16(OutputFolder()).c_str());
    g_QeLogger.SetAppName(u"Facade");
    ASSERT_EQ(g_QeLogger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  }
  // Reading while the engine still has the file open works because a line is in its file when the
  // write returns.
  std::vector<std::string> Messages() { return Lines(g_QeLogger.CurrentDiagnosticFile()); }
};

TEST_F(LoggerFacadeTest, EveryInstanceWritesThroughTheOneEngine) {
  CQeLoggerDLL mine;
  CQeLoggerDLL other = mine;
  LONG handle = 0;
  EXPECT_EQ(mine.GetDiagnosticHandle(u"Settara", &handle, TRUE), S_OK);
  LONG again = -5;
  EXPECT_EQ(g_QeLogger.GetDiagnosticHandle(u"SETTARA", &again, FALSE), S_OK);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(mine.WriteDiagnostic(-1, -1, u"from mine"), S_OK);
  EXPECT_EQ(other.WriteFormatDiagnostic(-1, -1, u"%s %d %hs", u"from other", 7, "narrow"), S_OK);
  // S_OK here does not mean a line was written: the new component has flag 0 off, and the count of
  // 3 below (the opening line and two messages) proves that nothing was added.
  EXPECT_EQ(g_QeLogger.WriteFormatDiagnostic(handle, 0, u"%s", u"flag off: not formatted"), S_OK);
  const auto lines = Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[1]), "from mine");
  EXPECT_EQ(Message(lines[2]), "from other 7 narrow");
}

TEST_F(LoggerFacadeTest, FormattedWritesAreCutAndUnusedNumbersChangeNothing) {
  const std::u16string long_text(1500, u'q');
  EXPECT_EQ(g_QeLogger.WriteFormatDiagnostic(-1, -1, u"%s", long_text.c_str()), S_OK);
  // The type of the fourth argument picks the overload: a number here, a text in the next call.
  EXPECT_EQ(g_QeLogger.WriteFormatDiagnosticWithContext(-1, -1, 11, 12, u"c1", u"n=%d", 5), S_OK);
  EXPECT_EQ(g_QeLogger.WriteFormatDiagnosticWithContext(-1, -1, 13, u"c1", u"c2", u"n=%d", 6), S_OK);
  EXPECT_EQ(g_QeLogger.WriteDiagnosticWithContext(-1, -1, u"numbered", -1, 99, u"c2"), S_OK);
  VARIANT none;
  VariantInit(&none);
  EXPECT_EQ(g_QeLogger.WriteDiagnosticMC(u"Src", -1, -1, 3, none, 4321, 77, u"ignored"), S_OK);
  const auto lines = Messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Message(lines[1]), std::string(1024, 'q'));
  // Thread id -1 stands for the calling thread, so its system id is expected in the line; the
  // explicit 4321 is written as given.
  const std::string tid = std::to_string(static_cast<LONG>(gettid()));
  // substr(13) drops the time field and its comma, the part that changes from run to run.
  EXPECT_EQ(lines[2].substr(13), "**,-1," + tid + ",c1,,-1,-1,n=5");
  EXPECT_EQ(lines[3].substr(13), "**,-1," + tid + ",c1,c2,-1,-1,n=6");
  EXPECT_EQ(lines[4].substr(13), "**,-1," + tid + ",,c2,-1,-1,numbered");
  EXPECT_EQ(lines[5].substr(13), "Src,3,4321,,,-1,-1");
}

TEST_F(LoggerFacadeTest, PortFormsAreNotImplementedAndChangeNothing) {
  EXPECT_EQ(g_QeLogger.AssociateThreadWithPort(1, 2), E_NOTIMPL);
  EXPECT_EQ(g_QeLogger.DisassociateThreadWithPort(1, 2), E_NOTIMPL);
  EXPECT_EQ(g_QeLogger.SetPortDiags(1, TRUE), E_NOTIMPL);
  EXPECT_EQ(g_QeLogger.AssociateThreadWithPortAndGuid(1, 2, u"{x}"), E_NOTIMPL);
  g_QeLogger.WriteDiagnostic(-1, -1, u"plain");
  EXPECT_EQ(Messages().back().substr(13), "**,-1," + std::to_string(static_cast<LONG>(gettid())) + ",,,-1,-1,plain");
}

TEST_F(LoggerFacadeTest, TheVariableFormOfAnEventCopiesItsTexts) {
  EXPECT_EQ(g_QeLogger.LogApplicationEvent(2, u"QuorvelOrvane_Facade", 1, 55, 2, u"first", u"second"), S_OK);
  EXPECT_EQ(g_QeLogger.LogApplicationEvent(2, u"QuorvelOrvane_Facade", 1, 56, 0), S_OK);
  const auto lines = Messages();
  // The 24 characters are the source name (20) and ",55,".
  EXPECT_EQ(lines[lines.size() - 2].substr(13, 24), "QuorvelOrvane_Facade,55,");
  EXPECT_EQ(Message(lines[lines.size() - 2]), "first,second");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 6), ",-1,-1");
}

TEST_F(LoggerFacadeTest, AccessorsAndTheBackgroundThread) {
  BSTR name = nullptr;
  ASSERT_EQ(g_QeLogger.GetAppName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Facade");
  SysFreeString(name);
  EXPECT_EQ(std::u16string(g_QeLogger.CurrentOutputPath()), zy::ToU16(OutputFolder()));
  EXPECT_FALSE(g_QeLogger.IsDiskFull());
  EXPECT_FALSE(g_QeLogger.IsDiagLoggingSuspended());
  EXPECT_EQ(g_QeLogger.StartBackgroundThread(), S_OK);
  g_QeLogger.TickleBackgroundThread();
  EXPECT_EQ(g_QeLogger.StopBackgroundThread(), S_OK);
  // No diagnostic was written since SetUp, and the line made by opening the file does not count.
  EXPECT_EQ(g_QeLogger.NumDiagStatements(), 0u);
}

TEST(LoggerExitTest, LinesWrittenWhileTheProcessEndsAreWholeAndKept) {
  const std::string folder = std::string(std::getenv("ZY_MACHINE_ROOT")) + "/exit/";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(zy::testsupport::Run({ZY_EXIT_HELPER, folder}), 0);
  int fromMain = 0, fromDestructor = 0, fromThread = 0;
  // A line logged late may open another file, so the whole folder is read. Directory order is
  // unspecified, hence only totals are compared.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    ASSERT_TRUE(all.empty() || all.substr(all.size() - 2) == "\r\n") << entry.path();
    for (const auto& line : Lines(zy::ToU16(entry.path().string()))) {
      // None of the helper's messages holds a comma, so any count other than 8 means a torn or
      // mixed line.
      ASSERT_EQ(std::count(line.begin(), line.end(), ','), 8) << line;
      const std::string message = Message(line);
      fromMain += message == "from main";
      fromDestructor += message == "from a static destructor";
      fromThread += message == "from a thread at exit";
    }
  }
  EXPECT_EQ(fromMain, 1);
  EXPECT_EQ(fromDestructor, 1);
  // How many lines the thread manages depends on timing, but the helper waits for its first one
  // before leaving main.
  EXPECT_GT(fromThread, 0);
}

}  // namespace

// Runs the tests in a child that starts inside a fresh machine root.
int main(int argc, char** argv) {
  if (!zy::testsupport::InChild("ZY_LOGGER_FACADE_CHILD")) {
    // The root is a local so that it lasts until the child has run. argv is passed on before
    // InitGoogleTest can strip the test flags from it, so a filter reaches the child.
    zy::TempMachineRoot root;
    return zy::testsupport::RunAgainInChild(argv, "ZY_LOGGER_FACADE_CHILD");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
