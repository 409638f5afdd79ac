// Free disk space: GetDiskFreeSpaceExW over statvfs, and a seam through which a test gives the
// figures for the folders it names (a full disk cannot be made on demand).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

// The bytes free to the caller, the disk's size and its free bytes for the disk that holds
// `directory` (a path of this machine). FALSE with the thread's last error set on failure.
ZY_PLATFORM_API BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                                         ULARGE_INTEGER* totalFree);

namespace zy {

struct DiskSpace {
  uint64_t total = 0;
  uint64_t free = 0;
};
// Answers for a folder (UTF-8): true with the figures, or false to fail with ERROR_PATH_NOT_FOUND.
using DiskSpaceProbe = std::function<bool(const std::string& directory, DiskSpace& space)>;
// Installs a probe in place of statvfs for the whole process; an empty one restores statvfs.
ZY_PLATFORM_API void SetDiskSpaceProbeForTest(DiskSpaceProbe probe);

}  // namespace zy
