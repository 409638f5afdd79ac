#include "diagnostics/logger/logger_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace qelog {
namespace {

// The output folder that stands in for one that could not be made: "Logs" in the current folder.
constexpr std::string_view kFallbackFolder = "Logs/";

// open(2), which makes the fallback folder when it is missing (it is made with the first file opened
// in it, and again should another process have removed it empty meanwhile) and tries again.
int OpenMakingFolder(const std::string& path, int flags) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0 || errno != ENOENT || attempt == 3 || !path.starts_with(kFallbackFolder) ||
        path.find('/', kFallbackFolder.size()) != std::string::npos)
      return fd;
    if (::mkdir("Logs", 0777) != 0 && errno != EEXIST) return -1;
  }
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = OpenMakingFolder(path, flags);
  if (fd < 0) return nullptr;
  ULONGLONG position = 0;
  if (!truncate) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return nullptr;
    }
    position = static_cast<ULONGLONG>(end);
  }
  return std::unique_ptr<LogFile>(new LogFile(fd, position));
}

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  const int fd = OpenMakingFolder(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LogFile>(new LogFile(fd, 0));
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::Write(std::string_view bytes) {
  state_ = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      state_ = 1 | 4;  // badbit | failbit
      return false;
    }
    position_ += static_cast<ULONGLONG>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool LogFile::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    state_ = 1 | 4;
    return false;
  }
  position_ = 0;
  return true;
}

}  // namespace qelog
