/*
 * Reports free and total bytes for the disk behind a folder, taken from statvfs unless a
 * replacement probe is installed. The probe is one process-wide value guarded by a mutex; a query
 * copies it under the lock and calls the copy after the lock is released, so a slow probe holds up
 * no other caller. Either source ends in the same three figures, and a null output pointer is
 * skipped.
 */
#include "platform/os/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/os/os_errors.h"

namespace {

std::mutex& ProbeLock() {
  static std::mutex lock;
  return lock;
}
zy::DiskSpaceProbe& Probe() {
  static zy::DiskSpaceProbe probe;
  return probe;
}

}  // namespace

namespace zy {
void SetDiskSpaceProbeForTest(DiskSpaceProbe probe) {
  std::lock_guard<std::mutex> hold(ProbeLock());
  Probe() = std::move(probe);
}
}  // namespace zy

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFree) {
  if (directory == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = zy::ToU8(directory);
  zy::DiskSpace space;
  zy::DiskSpaceProbe probe;
  {
    std::lock_guard<std::mutex> hold(ProbeLock());
    probe = Probe();
  }
  uint64_t available = 0;
  if (probe) {
    if (!probe(path, space)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    available = space.free;
  } else {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) {
      SetLastError(zy::Win32FromErrno(errno, zy::FileCall::kFolder, ERROR_ACCESS_DENIED));
      return FALSE;
    }
    space.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    space.free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    // f_bavail leaves out blocks reserved for privileged users, so this figure can be lower than
    // space.free.
    available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
  if (freeToCaller != nullptr) freeToCaller->QuadPart = available;
  if (totalBytes != nullptr) totalBytes->QuadPart = space.total;
  if (totalFree != nullptr) totalFree->QuadPart = space.free;
  return TRUE;
}
