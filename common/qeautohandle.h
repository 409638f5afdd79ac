// TQeAutoHandle: the holder of one kernel HANDLE, closed when the holder is given another or goes.
// NULL (and INVALID_HANDLE_VALUE) are never closed. It moves but never copies.
#pragma once

#include "platform/os/os_owners.h"

class TQeAutoHandle {
 public:
  TQeAutoHandle() = default;
  explicit TQeAutoHandle(HANDLE handle) : owner_(handle) {}
  TQeAutoHandle(TQeAutoHandle&&) noexcept = default;
  TQeAutoHandle& operator=(TQeAutoHandle&&) noexcept = default;
  TQeAutoHandle(const TQeAutoHandle&) = delete;
  TQeAutoHandle& operator=(const TQeAutoHandle&) = delete;

  // Closes the held handle and takes `handle`.
  TQeAutoHandle& operator=(HANDLE handle) {
    if (handle != owner_.get()) owner_.reset(handle);
    return *this;
  }
  operator HANDLE() const { return owner_.get(); }
  HANDLE Get() const { return owner_.get(); }
  // Gives the handle to the caller, who closes it.
  HANDLE Detach() { return owner_.release(); }

 private:
  zy::UniqueHandle owner_;
};
