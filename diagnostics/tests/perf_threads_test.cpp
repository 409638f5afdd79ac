// Threads of one process: the first sets race to initialise an object, and intervals start and end
// under their own keys at once.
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

}  // namespace
}  // namespace qeperf::test
