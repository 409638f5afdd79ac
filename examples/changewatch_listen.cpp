// libChangewatch.so: subscribes to the configuration changes of the server's databases and prints the
// events that come within a time, with the stored database login.
// Usage: changewatch_listen PORT [MILLISECONDS]   (default 33187, 2000)
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "diagnostics/logger/diag_file_tidy.h"
#include "settings/changewatch.h"

constexpr const char* kUsage =
    "usage: changewatch_listen [PORT [MILLISECONDS]]   (default 33187, 2000)\n"
    "Prints the configuration changes announced within the time.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : kDbEventDefaultPort);
  const DWORD wait = argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) : 2000;
  CChangewatch watch;
  HRESULT hr = watch.Connect(nullptr, port, nullptr, nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "connect failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("connected to 127.0.0.1:%u\n", port);
  watch.Register(OrvaneDynDb::eDbEvent_Configuration_Modify);
  CDbEventBlock block;
  while (watch.GetNextEvent(block, wait) == S_OK) std::printf("event %d\n", static_cast<int>(block.m_eventType));
  watch.Close();
  return 0;
}
