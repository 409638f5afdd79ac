// A process of the performance-counter tests: each command is one thing another process must be
// seen doing. Exit code 0, or 2 when the counter could not be set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "diagnostics/perf_counters.h"
#include "platform/base/text.h"
#include "platform/os/sync.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Ready(const std::string& dir) {
  const std::string path = dir + "/ready." + std::to_string(getpid());
  std::ofstream(path + ".tmp") << getpid();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if ((cmd == "hold" || cmd == "once") && argc >= 5) {  // set a counter; "hold" keeps the block until released
    const DWORD object = std::strtoul(argv[2], nullptr, 10), counter = std::strtoul(argv[3], nullptr, 10);
    const HRESULT hr = QePerf_SetPerformanceCounter(object, counter, 0, std::strtoul(argv[4], nullptr, 10));
    if (cmd == "hold" && argc == 6) {
      Ready(argv[5]);
      while (!Exists(std::string(argv[5]) + "/release")) usleep(10000);
    }
    QePerf_TermPerformanceCounters(object);
    return hr == 0 ? 0 : 2;
  }
  if (cmd == "cut" && argc == 3) {  // sets a counter, then once more after each "go<n>" of the test
    const std::string dir = argv[2];
    if (QePerf_SetPerformanceCounter(6, 1, 0, 5) != 0) return 2;
    Ready(dir);
    for (int step = 1; step <= 2; ++step) {
      while (!Exists(dir + "/go" + std::to_string(step))) usleep(10000);
      const HRESULT hr = QePerf_SetPerformanceCounter(6, 1, 0, 1);
      const std::string result = dir + "/result" + std::to_string(step);
      std::ofstream(result + ".tmp") << std::hex << static_cast<uint32_t>(hr);
      std::rename((result + ".tmp").c_str(), result.c_str());
    }
    QePerf_TermPerformanceCounters(6);
    return 0;
  }
  if (cmd == "lockmutex" && argc == 4) {  // takes an object's mutex and is killed holding it
    const std::u16string name = u"Global\\" + zy::ToU16(argv[2]) + u"_PERF_DATA_MUTEX";
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 3;
    Ready(argv[3]);
    for (;;) pause();
  }
  std::fprintf(stderr, "perf_test_helper: unknown command\n");
  return 64;
}
