// Shared by the performance-counter tests: a machine root, a shared-memory prefix of this process,
// the English texts in a resource folder, and the events the library wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/perf_counters.h"
#include "diagnostics/perf_internal.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/temp_machine_root.h"

namespace qeperf::test {

// A file that cannot be opened reads as an empty string. Binary mode keeps the \r\n endings that
// tests compare.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  // Parents are made first because an ofstream does not create folders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class PerfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = "zytest.perf." + std::to_string(getpid()) + ".";
    // Set before a test touches a counter, so that test processes running side by side do not
    // share blocks; child processes inherit it.
    setenv("ZY_SHM_PREFIX", prefix_.c_str(), 1);
    resources_ = root_.path() + "/install/GuiResources/Resources/";
    WriteFile(resources_ + "ENU/QeLogMgrSvrRes.res",
              ReadFile(ZY_PERF_CATALOGUE));
    RegWriteString(kProductKey, u"InstalledFolderPath", zy::ToU16(root_.path() + "/install"));
  }
  void TearDown() override {
    // Releases every object, including those a test never used, before the clock and the shared
    // gate are reset.
    for (DWORD o = 0; o < kObjectCount; ++o) QePerf_TermPerformanceCounters(o);
    SetClockForTest(nullptr, nullptr);
    shm_unlink(("/" + prefix_ + "gate").c_str());
  }

  // Ids of the events of the library's source, oldest first.
  static std::vector<DWORD> Events() {
    std::vector<DWORD> ids;
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    // Without a log the list is empty, the same as when no event was written.
    if (!log) return ids;
    std::vector<BYTE> buffer(1 << 16);
    DWORD read = 0, needed = 0;
    // A call fills the buffer with as many whole records as fit; the loop ends when a read fails,
    // as it does at the end of the log.
    while (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
      for (DWORD at = 0; at < read;) {
        auto* r = reinterpret_cast<EVENTLOGRECORD*>(buffer.data() + at);
        // The source name follows the fixed part of the record directly, as zero-terminated
        // UTF-16.
        auto* source = reinterpret_cast<const char16_t*>(r + 1);
        if (std::u16string(source) == u"QuorvelOrvane_LogMgr") ids.push_back(r->EventID);
        // Records differ in length, so each one's own Length leads to the next.
        at += r->Length;
      }
    }
    CloseEventLog(log);
    return ids;
  }

  zy::TempMachineRoot root_;
  std::string prefix_;
  std::string resources_;
};

}  // namespace qeperf::test
