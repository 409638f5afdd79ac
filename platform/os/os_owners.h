// Owners of the operating system's handles (platform/base/owner.h): a registry key, a kernel-object
// HANDLE, a file descriptor and a directory stream, each closed exactly once. A predefined root key
// (HKEY_LOCAL_MACHINE, ...) may be held too: closing it does nothing.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "platform/base/owner.h"
#include "platform/os/handle.h"
#include "platform/os/registry.h"

namespace zy {

struct KeyTraits {
  using Value = HKEY;
  static HKEY Invalid() noexcept { return nullptr; }
  static bool Valid(HKEY k) noexcept { return k != nullptr; }
  static void Close(HKEY k) noexcept { RegCloseKey(k); }
};
using UniqueKey = Owner<KeyTraits>;

// Both NULL and INVALID_HANDLE_VALUE mean no handle, as the calls that make them return either.
struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Invalid() noexcept { return nullptr; }
  static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) noexcept { CloseHandle(h); }
};
using UniqueHandle = Owner<HandleTraits>;

// close is not retried on EINTR: on Linux the descriptor is gone either way.
struct FdTraits {
  using Value = int;
  static int Invalid() noexcept { return -1; }
  static bool Valid(int fd) noexcept { return fd >= 0; }
  static void Close(int fd) noexcept { ::close(fd); }
};
using UniqueFd = Owner<FdTraits>;

struct DirTraits {
  using Value = DIR*;
  static DIR* Invalid() noexcept { return nullptr; }
  static bool Valid(DIR* d) noexcept { return d != nullptr; }
  static void Close(DIR* d) noexcept { ::closedir(d); }
};
using UniqueDir = Owner<DirTraits>;

}  // namespace zy
