// libQeLogMgrPerfAPI.so: publishes a counter that `perfdump` shows while the process lives.
// Usage: perf_counter [SECONDS]   (sets counter 1 of object 6 to 42 and keeps it that long)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "diagnostics/perf_counters.h"

constexpr const char* kUsage =
    "usage: perf_counter [SECONDS]   (default 0)\n"
    "Sets counter 1 of object 6 to 42 and keeps it that long.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0;
  HRESULT hr = QePerf_SetPerformanceCounter(6, 1, 0, 42);
  std::printf("counter 1 of object 6 set to 42: 0x%08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  sleep(seconds);
  QePerf_TermPerformanceCounters(6);
  return hr == 0 ? 0 : 1;
}
