#include "diagnostics/logger/logger_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelog {

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
