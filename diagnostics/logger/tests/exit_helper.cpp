// A program that logs to the end: from main, from a static destructor, and from a thread still
// writing while the process exits. Usage: logger_exit_helper <output folder>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/text.h"

namespace {

struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { g_QeLogger.WriteDiagnostic(-1, -1, u"from a static destructor"); }
} g_logsWhenDestroyed;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_QeLogger.SetOutputPath(zy::ToU16(argv[1]).c_str());
  g_QeLogger.SetAppName(u"ExitHelper");
  g_QeLogger.StartBackgroundThread();
  if (g_QeLogger.WriteDiagnostic(-1, -1, u"from main") != 0) return 3;
  static std::atomic<bool> started{false};
  std::thread([] {
    for (;;) {
      g_QeLogger.WriteDiagnostic(-1, -1, u"from a thread at exit");
      started.store(true);
    }
  }).detach();
  while (!started.load()) usleep(1000);
  usleep(20000);
  return 0;
}
