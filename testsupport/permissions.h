// For tests: file permissions that hold for the calling thread even when the tests run as root. Root
// passes over a folder's missing write permission (the capabilities CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH and CAP_FOWNER); a test of a read-only folder takes them out of this thread's
// effective set for a scope and puts them back on every way out. Linux keeps capabilities per
// thread, so other threads of the test are not touched. Without those capabilities it does nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zy::testsupport {

class ObeyFilePermissions {
 public:
  ObeyFilePermissions() {
    constexpr unsigned kOverrides = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~kOverrides;
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ObeyFilePermissions() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread
  __user_cap_data_struct saved_[2] = {};
  bool changed_ = false;
};

}  // namespace zy::testsupport
