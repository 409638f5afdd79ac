// The background thread: broadcast stamps written by another process, the daily cycle, free disk
// space, the size budget, and a stop that joins.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "diagnostics/logger/tests/logger_fixture.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "testsupport/eventually.h"
#include "testsupport/platform_process.h"

namespace qelog::test {
namespace {

std::atomic<int> g_passes{0};
std::atomic<ULONGLONG> g_reported{0};
void CountPass(ULONGLONG total) {
  g_reported.store(total);
  ++g_passes;
}

class LoggerThreadTest : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    g_passes.store(0);
    g_reported.store(0);
  }
  void TearDown() override {
    if (engine_) engine_->StopBackgroundThread();
    LoggerTest::TearDown();
  }

  // Waits up to 20 s (a loaded machine) for `done`.
  static bool WaitFor(const std::function<bool()>& done) {
    return zy::testsupport::Eventually(done, std::chrono::seconds(20));
  }
  // Lets the thread run `n` more passes (a budget must be set so that each pass reports).
  // (One more than asked: the first may have begun before the call.)
  void Passes(int n) {
    const int start = g_passes.load();
    for (int k = 1; k <= n + 1; ++k) {
      engine().TickleBackgroundThread();
      ASSERT_TRUE(WaitFor([&] { return g_passes.load() >= start + k; }));
    }
  }
  // A stamp as the other process writes it: the test clock's universal time plus `seconds`.
  void Broadcast(const char* value, int seconds, const char* writingEnabled = nullptr) {
    SYSTEMTIME utc = TestClock::Read().utc;
    DATE date = 0;
    SystemTimeToVariantTime(&utc, &date);
    date += seconds / 86400.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", date);
    std::vector<std::string> argv{ZY_BROADCAST_WRITER, value, text};
    if (writingEnabled != nullptr) argv.push_back(writingEnabled);
    zy::testsupport::OwnedProcess process(zy::SpawnProcess(argv));
    ASSERT_TRUE(process);
    ASSERT_EQ(process.Finish(), 0u);
  }
  size_t FilesWith(const char* prefix) const {
    size_t n = 0;
    for (const auto& f : Files()) n += f.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(LoggerThreadTest, AStampWrittenByAnotherProcessAfterTheStartCyclesTheFile) {
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  Broadcast("Cycle Diag File Time Set", -60);  // older than the thread: never acted on
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  Broadcast("Writing Enabled Time Set", 5, "0");
  ASSERT_TRUE(WaitFor([&] { return e.WriteDiagnostic(-1, -1, u"x", -1, nullptr) == E_LOGMGR_NOTENABLED; }));
  EXPECT_EQ(FilesWith("diag_"), 1u);
  Broadcast("Writing Enabled Time Set", 6, "1");
  Broadcast("Cycle Diag File Time Set", 10);
  EXPECT_TRUE(WaitFor([&] { return FilesWith("diag_") == 2; }));
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"x", -1, nullptr), S_OK);
}

TEST_F(LoggerThreadTest, AGridStampReloadsTheGridAndABrokenStampEndsOnlyTheThread) {
  SetGridComponent(u"Jov", 0x0, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  SetGridComponent(u"Jov", 0x1, std::nullopt);
  Broadcast("Diagnostic Grid Time Set", 10);
  EXPECT_TRUE(WaitFor([&] { return e.IsDiagnosticFlagEnabled(0, 0) == TRUE; }));
  RegKey key;
  ASSERT_EQ(key.Create(kBroadcastKey), ERROR_SUCCESS);
  const double broken = 1e300;
  RegSetValueExW(key.Get(), u"Diagnostic Grid Time Set", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&broken),
                 sizeof broken);
  EXPECT_TRUE(WaitFor([&] { return !e.BackgroundThreadRunning(); }));
  EXPECT_EQ(e.WriteDiagnostic(0, 0, u"logging goes on", -1, nullptr), S_OK);
  key.Close();
  RegKey again;
  ASSERT_EQ(again.Create(kBroadcastKey), ERROR_SUCCESS);
  RegDeleteValueW(again.Get(), u"Diagnostic Grid Time Set");
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);  // a new thread can be started
  EXPECT_TRUE(e.BackgroundThreadRunning());
}

TEST_F(LoggerThreadTest, TheDailyCycleRunsOnceInTheMinuteTwentyTwoHundred) {
  SetSetting(u"Max Diagnostic Megabytes Saved", 1000);  // each pass reports, so passes can be counted
  TestClock::Set(2006, 11, 1, 21, 59, 58, 0);
  CQeLogMgr& e = MakeEngine();
  e.SetDiagSizeCallback(CountPass);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  VARIANT none;
  VariantInit(&none);
  ASSERT_EQ(e.WriteData(u"Src", 1, none), S_OK);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  Passes(1);
  EXPECT_EQ(FilesWith("diag_"), 1u);
  TestClock::Set(2006, 11, 1, 22, 0, 5, 0);
  Passes(1);
  EXPECT_EQ(FilesWith("diag_"), 2u);
  EXPECT_EQ(FilesWith("data_"), 2u);
  Passes(2);  // the same minute again: nothing
  EXPECT_EQ(FilesWith("diag_"), 2u);
  TestClock::Set(2006, 11, 2, 22, 0, 30, 0);
  Passes(1);
  EXPECT_EQ(FilesWith("diag_"), 3u);
  EXPECT_EQ(FilesWith("data_"), 3u);
}

TEST_F(LoggerThreadTest, AFullDiskRecyclesTheFileUntilSpaceIsFreeAgain) {
  SetSetting(u"Disk Free Threshold", 1 << 20);
  SetSetting(u"Max Diagnostic Megabytes Saved", 1000);
  CQeLogMgr& e = MakeEngine();
  e.SetDiagSizeCallback(CountPass);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  Passes(1);
  EXPECT_FALSE(e.IsDiskFull());
  TestDisk::SetFull(true);
  Passes(1);
  EXPECT_TRUE(e.IsDiskFull());
  EXPECT_FALSE(e.IsDiagLoggingSuspended());
  EXPECT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), E_LOGMGR_NOOPENDUETORECYCLING);
  TestDisk::SetFull(false);
  TestDisk::SetUnreadable(true);  // a disk that cannot be read counts as full
  Passes(1);
  EXPECT_TRUE(e.IsDiskFull());
  TestDisk::SetUnreadable(false);
  Passes(1);
  EXPECT_FALSE(e.IsDiskFull());
  EXPECT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
}

TEST_F(LoggerThreadTest, TheSizeBudgetCountsOtherFilesAndStartsANewFileWhenExceeded) {
  SetSetting(u"Max Diagnostic Megabytes Saved", 10);
  CQeLogMgr& e = MakeEngine();
  e.SetDiagSizeCallback(CountPass);
  e.SetWriteDiagStatusLine(FALSE);
  for (const auto& [name, size] : {std::pair{"diag_old.txt", 9000000}, std::pair{"diag_session_1.txt", 5000000}}) {
    std::filesystem::create_directories(out_);
    std::ofstream(out_ + name).close();
    std::filesystem::resize_file(out_ + name, size);
  }
  const std::u16string line(1290, u'x');
  for (int i = 0; i < 999; ++i) e.WriteDiagnostic(-1, -1, line.c_str(), -1, nullptr);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  Passes(1);
  BSTR current = nullptr;
  e.GetDiagnosticFile(&current);
  const std::string first = zy::ToU8(current);
  SysFreeString(current);
  const ULONGLONG size = std::filesystem::file_size(first);
  EXPECT_EQ(g_reported.load(), 9000000 + size);  // 999 lines: below the minimum, nothing else
  EXPECT_EQ(FilesWith("diag_JovExport"), 1u);
  EXPECT_TRUE(Events().empty());

  for (int i = 0; i < 501; ++i) e.WriteDiagnostic(-1, -1, line.c_str(), -1, nullptr);
  Passes(1);
  // The size in the event is the file's before the event's own copy was appended to it.
  const ULONGLONG bigger = std::filesystem::file_size(first) - (Lines(first).back().size() + 2);
  EXPECT_EQ(FilesWith("diag_JovExport"), 2u);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 1002u);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::u16string>{U(first.c_str()), u"0", u"9000000", U(std::to_string(bigger).c_str())}));
  // Its copy went into the file in use before the new one was opened.
  EXPECT_EQ(Lines(first).back().substr(13, 25), "QuorvelOrvane_LogMgr,1002");
}

TEST_F(LoggerThreadTest, WithoutASleepPassesFollowEachOtherAndWithoutABudgetNoneReports) {
  SetSetting(u"Max Background Sleep Seconds", 0);
  SetGridComponent(u"Jov", 0x0, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  e.SetDiagSizeCallback(CountPass);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  // Two grid stamps, each acted on by a pass: once the second is seen, the pass that acted on the
  // first has ended, its budget check included.
  SetGridComponent(u"Jov", 0x1, std::nullopt);
  Broadcast("Diagnostic Grid Time Set", 10);
  ASSERT_TRUE(WaitFor([&] { return e.IsDiagnosticFlagEnabled(0, 0) == TRUE; }));
  SetGridComponent(u"Jov", 0x0, std::nullopt);
  Broadcast("Diagnostic Grid Time Set", 20);
  ASSERT_TRUE(WaitFor([&] { return e.IsDiagnosticFlagEnabled(0, 0) == FALSE; }));
  EXPECT_EQ(g_passes.load(), 0);  // no budget: no scan, no report
  SetSetting(u"Max Diagnostic Megabytes Saved", 1000);
  EXPECT_TRUE(WaitFor([] { return g_passes.load() >= 5; }));  // no tickles: only back-to-back passes
}

TEST_F(LoggerThreadTest, APassWaitsForItsSleepATickleOrAChange) {
  // The key each pass watches is closed when the pass ends, which signals its watch: a pass that did
  // not clear that signal would start the next at once, and the thread would never sleep.
  SetSetting(u"Max Diagnostic Megabytes Saved", 1000);
  CQeLogMgr& e = MakeEngine();
  e.SetDiagSizeCallback(CountPass);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  Passes(1);
  const int before = g_passes.load();
  Passes(3);  // four tickles, each waited for
  // Four passes for the tickles, one more at most that ended on its six-second sleep.
  EXPECT_LE(g_passes.load(), before + 5);
}

TEST_F(LoggerThreadTest, StartLoadsTheExceptionLibraryOnceAndStopJoins) {
  const std::string path = std::string(ZY_TEST_DIR) + "/libQeException.so";
  int before = 0;  // engines of earlier tests in this process installed them once each
  if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    before = reinterpret_cast<int (*)()>(dlsym(loaded, "ExceptionHandlerInstallations"))();
    dlclose(loaded);
  }
  CQeLogMgr& e = MakeEngine();
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << "the engine did not load the exception library";
  auto installations = reinterpret_cast<int (*)()>(dlsym(lib, "ExceptionHandlerInstallations"));
  EXPECT_EQ(installations(), before + 1);
  EXPECT_TRUE(e.BackgroundThreadRunning());
  ASSERT_EQ(e.StopBackgroundThread(), S_OK);
  EXPECT_FALSE(e.BackgroundThreadRunning());
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  EXPECT_EQ(installations(), before + 1);  // its handlers stay installed: the library was never released
  e.Shutdown();
  EXPECT_FALSE(e.BackgroundThreadRunning());
  dlclose(lib);
}

}  // namespace
}  // namespace qelog::test
