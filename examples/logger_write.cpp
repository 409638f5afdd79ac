// libQeLoggerDLL.so: writes two lines into a diagnostics file of its own and prints the file's name.
// The folder must be one the process can write: the logger loses its lines silently otherwise (its
// own failures go to <machine root>/logmgr/BadLog.txt). Usage: logger_write FOLDER
#include <cstdio>
#include <string_view>

#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/text.h"

constexpr const char* kUsage =
    "usage: logger_write FOLDER\n"
    "Writes two lines into a diagnostics file in FOLDER (made when missing) and prints its name.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  g_QeLogger.SetOutputPath(zy::ToU16(argv[1]).c_str());
  g_QeLogger.SetAppName(u"LoggerExample");
  if (FAILED(g_QeLogger.OpenDiagnosticFile(nullptr, TRUE))) return 1;
  // Handle and flag -1: a line written whatever the grid says. A component's lines take its handle
  // and one of its flags, and are written when "Flags" of its key in the grid has that bit.
  g_QeLogger.WriteDiagnostic(-1, -1, u"hello from the example");
  g_QeLogger.WriteFormatDiagnostic(-1, -1, u"%s %d", u"a number:", 42);
  std::printf("%s\n", zy::ToU8(g_QeLogger.CurrentDiagnosticFile()).c_str());
  g_QeLogger.CloseAll();
  return 0;
}
