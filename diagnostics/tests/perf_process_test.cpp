// Real processes sharing the counters' sections, read back by perfdump.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "diagnostics/tests/perf_test_fixture.h"
#include "platform/os/file_mapping.h"
#include "platform/os/process.h"
#include "testsupport/platform_process.h"

namespace qeperf::test {
namespace {

using zy::testsupport::OwnedProcess;

class PerfProcessTest : public PerfTest {
 protected:
  void SetUp() override {
    PerfTest::SetUp();
    dir_ = root_.path() + "/sync";
    std::filesystem::create_directories(dir_);
  }
  // The helper, ended on every way out of the test.
  static OwnedProcess Start(std::vector<std::string> args, DWORD* pid = nullptr) {
    args.insert(args.begin(), ZY_PERF_HELPER);
    return OwnedProcess(zy::SpawnProcess(args, {}, pid));
  }
  size_t ReadyCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      n += e.path().filename().string().rfind("ready.", 0) == 0 && e.path().extension() != ".tmp";
    }
    return n;
  }
  void WaitReady(size_t n) const {
    for (int i = 0; i < 6000 && ReadyCount() < n; ++i) usleep(10000);
    ASSERT_EQ(ReadyCount(), n);
  }
  std::string Dump(DWORD expectedExit = 0) const {
    const std::string out = dir_ + "/dump.txt";
    EXPECT_EQ(OwnedProcess(zy::SpawnProcess({ZY_PERFDUMP, "-o", out, "6"})).Finish(), expectedExit);
    return ReadFile(out);
  }
  static size_t Count(const std::string& text, const std::string& pattern) {
    std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }
  std::string dir_;
};

TEST_F(PerfProcessTest, TwentyProcessesHoldBlocksTheTwentyFirstIsRefused) {
  std::vector<OwnedProcess> holders;
  std::set<DWORD> pids;
  for (int k = 0; k < 20; ++k) {
    DWORD pid = 0;
    holders.push_back(Start({"hold", "6", "1", std::to_string(100 + k), dir_}, &pid));
    pids.insert(pid);
  }
  WaitReady(20);
  const std::string dump = Dump();
  EXPECT_EQ(Count(dump, "section Global\\\\WyKELPPerf_PERF_DATA: 20 blocks in use, slot count 6\n"), 1u) << dump;
  for (DWORD pid : pids) EXPECT_EQ(Count(dump, "block \\d+ pid " + std::to_string(pid) + " name perf_test_helper\n"), 1u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(Count(dump, "  6\\.1\\.0 Messages submitted - ZyMal = " + std::to_string(100 + k) + "\n"), 1u) << k;
  }
  // The 21st: no free block.
  EXPECT_EQ(Start({"once", "6", "1", "5"}).Finish(), 2u);
  EXPECT_EQ(Events().back(), 1018u);

  WriteFile(dir_ + "/release", "");
  for (OwnedProcess& h : holders) EXPECT_EQ(h.Finish(), 0u);
  EXPECT_EQ(Start({"once", "6", "1", "5"}).Finish(), 0u);  // released blocks are free again
}

TEST_F(PerfProcessTest, KilledMutexHolderDoesNotBlockTheNext) {
  OwnedProcess locker = Start({"lockmutex", "WyKELPPerf", dir_});
  WaitReady(1);
  ASSERT_TRUE(TerminateProcess(locker.get(), 9));
  locker.Finish();
  EXPECT_EQ(Start({"once", "6", "1", "5"}).Finish(), 0u);
}

TEST_F(PerfProcessTest, BlocksOfEndedProcessesAreFreed) {
  ASSERT_EQ(QePerf_InitPerformanceCounters(6), 0);  // this process keeps the section alive
  DWORD pid = 0;
  OwnedProcess killed = Start({"hold", "6", "1", "9", dir_}, &pid);
  WaitReady(1);
  ASSERT_TRUE(TerminateProcess(killed.get(), 9));
  killed.Finish();
  EXPECT_EQ(Count(Dump(), "pid " + std::to_string(pid) + " "), 1u);  // left behind
  // A process of the same name takes no live block over, and the dead one's block goes back.
  std::filesystem::remove(dir_ + "/ready." + std::to_string(pid));
  DWORD second = 0;
  OwnedProcess next = Start({"hold", "6", "1", "11", dir_}, &second);
  WaitReady(1);
  const std::string dump = Dump();
  EXPECT_EQ(Count(dump, "pid " + std::to_string(pid) + " "), 0u) << dump;
  EXPECT_EQ(Count(dump, "pid " + std::to_string(second) + " "), 1u) << dump;
  EXPECT_EQ(Count(dump, ": 2 blocks in use"), 1u) << dump;
  WriteFile(dir_ + "/release", "");
  EXPECT_EQ(next.Finish(), 0u);
}

// Another process cuts a publisher's section to 0 bytes (anyone of the account can): the publisher
// is not killed by SIGBUS; it reports the object lost and maps it again, afresh once nobody else
// holds the cut one.
TEST_F(PerfProcessTest, PublisherSurvivesItsSectionCutShort) {
  OwnedProcess publisher = Start({"cut", dir_});
  WaitReady(1);
  HANDLE held = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\WyKELPPerf_PERF_DATA");
  ASSERT_NE(held, nullptr);
  const size_t eventsBefore = Events().size();
  ASSERT_EQ(truncate(("/dev/shm" + zy::SharedMemoryObjectName(u"Global\\WyKELPPerf_PERF_DATA")).c_str(), 0), 0);
  auto result = [&](int step) {
    WriteFile(dir_ + "/go" + std::to_string(step), "");
    const std::string path = dir_ + "/result" + std::to_string(step);
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i) {
      if (WaitForSingleObject(publisher.get(), 10) == WAIT_OBJECT_0 && !std::filesystem::exists(path)) return std::string("ended");
    }
    return ReadFile(path);
  };
  // While this process holds the cut section, there is nothing to map: refused, reported.
  EXPECT_EQ(result(1), "80070057");
  std::vector<DWORD> events = Events();
  ASSERT_GE(events.size(), eventsBefore + 2);
  EXPECT_EQ(events[eventsBefore], 1008u);      // the view was lost
  EXPECT_EQ(events[eventsBefore + 1], 1008u);  // and the cut section cannot be mapped
  CloseHandle(held);
  EXPECT_EQ(result(2), "0");  // made afresh
  EXPECT_EQ(publisher.Finish(), 0u);
}

TEST_F(PerfProcessTest, PerfdumpRefusesBadSections) {
  const uint32_t size6 = 1456 + 80 * 6;
  const std::pair<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>, const char*> cases[] = {
      {{200, {{12, 6}}}, "size does not match its slot count"},
      {{size6, {{12, 6}, {4, size6 - 4}}}, "a block offset off the block grid"},
      {{size6, {{12, 6}, {4, 16}, {16, 112}, {112, 16}}}, "a block list that loops"},
  };
  for (const auto& [section, reason] : cases) {
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, section.first,
                                  u"Global\\WyKELPPerf_PERF_DATA");
    ASSERT_NE(h, nullptr);
    auto* v = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    for (auto [at, w] : section.second) std::memcpy(v + at, &w, 4);
    UnmapViewOfFile(v);
    EXPECT_EQ(Dump(1), std::string("section Global\\WyKELPPerf_PERF_DATA: refused: ") + reason + "\n");
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace qeperf::test
