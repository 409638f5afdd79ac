// For the tests of what links the platform: a process started through the platform's own process calls
// (zy::SpawnProcess), owned by the test. Its waits have a limit, and it is ended (TerminateProcess)
// and its handle closed on every way out of the test, a failed assertion included, so that no child
// runs on into a machine root being removed.
#pragma once

#include <utility>

#include "platform/os/os_owners.h"
#include "platform/os/process.h"

namespace zy::testsupport {

// How long a test waits for such a process to end, a loaded machine's margin included.
constexpr DWORD kProcessLimitMs = 120000;
// What Finish answers for a process that had to be ended at its limit (or never started).
constexpr DWORD kProcessNotEnded = 0xFFFF;

class OwnedProcess {
 public:
  explicit OwnedProcess(HANDLE process) : h_(process) {}
  ~OwnedProcess() { End(); }
  OwnedProcess(OwnedProcess&&) noexcept = default;
  OwnedProcess& operator=(OwnedProcess&& other) noexcept {
    if (this != &other) {
      End();
      h_ = std::move(other.h_);
    }
    return *this;
  }

  HANDLE get() const { return h_.get(); }
  explicit operator bool() const { return static_cast<bool>(h_); }
  // Waits at most `limitMs` for it to end: its exit code, or kProcessNotEnded (it is ended then). The
  // handle is closed either way.
  DWORD Finish(DWORD limitMs = kProcessLimitMs) {
    DWORD code = kProcessNotEnded;
    if (h_ && WaitForSingleObject(h_.get(), limitMs) == WAIT_OBJECT_0) GetExitCodeProcess(h_.get(), &code);
    End();
    return code;
  }
  // Ends it if it still runs, waits for that and closes its handle.
  void End() {
    if (!h_) return;
    TerminateProcess(h_.get(), 9);
    WaitForSingleObject(h_.get(), kProcessLimitMs);
    h_.reset();
  }

 private:
  zy::UniqueHandle h_;
};

}  // namespace zy::testsupport
