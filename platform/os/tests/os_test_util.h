// Shared by the os tests: running the helper program as a real child process.
#pragma once

#include <string>
#include <vector>

#include "platform/os/process.h"

namespace zy::test {

inline std::string HelperPath() { return ZY_OS_HELPER; }

// Starts the helper with the arguments; returns its process handle.
inline HANDLE StartHelper(std::vector<std::string> args) {
  args.insert(args.begin(), HelperPath());
  return SpawnProcess(args);
}

// Runs the helper to its end and returns its exit code.
inline DWORD RunHelper(std::vector<std::string> args) {
  HANDLE h = StartHelper(std::move(args));
  if (!h) return 0xFFFF;
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return code;
}

}  // namespace zy::test
