// Threads of one process: the first sets race to initialise an object, and intervals start and end
// under their own keys at once.
#include <atomic>
#include <thread>

#include "diagnostics/tests/perf_test_fixture.h"
#include "platform/os/file_mapping.h"

namespace qeperf::test {
namespace {

TEST_F(PerfTest, ThreadsInitialiseOnceAndKeepIntervalCountsExact) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::u16string key = u"Call" + zy::ToU16(std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(QePerf_StartIntervalCounter(1, 9, 0, key.c_str()), 0);  // "Ports Used Current", kind 7
        EXPECT_EQ(QePerf_SetPerformanceCounter(6, 1, 0, 1), 0);
        EXPECT_EQ(QePerf_EndIntervalCounter(1, 9, 0, key.c_str()), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\WyIntegrationPerf_PERF_DATA");
  ASSERT_NE(h, nullptr);
  auto* words = static_cast<const uint32_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(words[0], 1u);                  // one block: the process initialised the object once
  EXPECT_EQ(words[(16 + 72) / 4 + 15], 0u);  // every interval that started has ended
  UnmapViewOfFile(words);
  CloseHandle(h);
}

// A clock that lets other threads run: a set of a window counter reads it between finding the view
// and writing into it.
uint32_t YieldingSeconds() {
  std::this_thread::yield();
  return static_cast<uint32_t>(time(nullptr));
}

// Sets racing the release of the same object never write through a view that is gone: a release
// waits for the sets inside the view, and a set after it maps the object again.
TEST_F(PerfTest, SetsRacingTheReleaseOfTheirObject) {
  SetClockForTest(YieldingSeconds, nullptr);
  constexpr int kSets = 20000;
  std::atomic<bool> done{false}, refused{false};
  std::thread setter([&] {
    for (int i = 0; i < kSets; ++i) {
      const HRESULT hr = QePerf_SetPerformanceCounter(3, 4, 0, 1);  // "TTS Sessions/sec", a window
      if (hr != 0 && hr != E_INVALIDARG) refused = true;  // E_INVALIDARG: released again before the write
    }
    done = true;
  });
  std::thread releaser([&] {
    while (!done) EXPECT_EQ(QePerf_TermPerformanceCounters(3), 0);
  });
  setter.join();
  releaser.join();
  EXPECT_FALSE(refused);
  EXPECT_EQ(QePerf_SetPerformanceCounter(3, 4, 0, 1), 0);
}

}  // namespace
}  // namespace qeperf::test
