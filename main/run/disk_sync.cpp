/*
 * Flushes a finished file and then the folder that names it, both through one helper that opens
 * the path read-only, calls fsync and turns a failure into a RunFailure. The observer hears of a
 * path only after its sync succeeded.
 */
#include "main/run/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "main/run/logging.h"
#include "main/run/vbrt.h"
#include "platform/base/text.h"

namespace zy::mainrun::DiskSync {
namespace {

std::function<void(const std::string&)>& Observer() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

void Sync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    throw RunFailure(kErrPathNotFound, "cannot open " + ShownText(path) + " to sync it: " + std::strerror(errno));
  const int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    const std::string why = "cannot sync " + ShownText(path) + ": " + std::strerror(err);
    Module1::NoteDiskFullIf(err, why);
    throw RunFailure(kErrDiskFull, why);
  }
  if (Observer()) Observer()(path);
}

}  // namespace

void SyncFileAndFolder(const std::string& path) {
  Sync(path, O_RDONLY);
  SyncFolder(std::filesystem::path(path).parent_path().string());
}

// A bare name such as "a.mdb" has an empty parent path, which stands for the current folder.
void SyncFolder(const std::string& folder) { Sync(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY); }

void SetObserverForTesting(std::function<void(const std::string&)> observer) { Observer() = std::move(observer); }

}  // namespace zy::mainrun::DiskSync
