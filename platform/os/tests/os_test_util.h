// Shared by the os tests: running the helper program as a real child process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/os/process.h"
#include "testsupport/platform_process.h"

namespace zy::test {

inline std::string HelperPath() { return ZY_OS_HELPER; }

using zy::testsupport::kProcessLimitMs;

// Starts the helper with the arguments; returns its process handle.
inline HANDLE StartHelper(std::vector<std::string> args) {
  args.insert(args.begin(), HelperPath());
  return SpawnProcess(args);
}

// The helper with the arguments, owned by the test (ended on every way out).
class Helper : public zy::testsupport::OwnedProcess {
 public:
  explicit Helper(std::vector<std::string> args) : OwnedProcess(StartHelper(std::move(args))) {}
};

// Runs the helper to its end and returns its exit code: 0xFFFF when it could not start or had to be
// ended at its limit.
inline DWORD RunHelper(std::vector<std::string> args) { return Helper(std::move(args)).Finish(); }

}  // namespace zy::test
