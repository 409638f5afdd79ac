// A store of the machine root (the registry, the event log) is made by one process at a time, and
// opened by every other one only once it is whole. A process that finds the store's file missing,
// empty or without its tables takes this lock, looks again and makes what is still missing while
// the others wait for the lock; then each opens what the first one made. The lock is the folder's
// own (flock on the folder that holds the file): a process killed halfway holds it no longer and
// leaves no lock file behind; what it left unfinished (a database without tables) is made again by
// the next holder. A reader that may not write (a read-only open) takes it too, to wait for a store
// being made. The waiters back off (1 ms, doubling, at most kLongestPause apart), so that many of
// them cost the machine little however long a maker holds the lock. A root on a file system that does
// not lock folders (a network share) gets no lock: the caller fails the open and says why.
// Header-only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/os/os_owners.h"

namespace zy {

class CreationLock {
 public:
  CreationLock() = default;

  static constexpr std::chrono::milliseconds kLongestPause{100};

  // Locks the folder of `file`, waiting at most `limit` for a process that makes a store there. False
  // (errno says why: EWOULDBLOCK when the limit passed) without the lock.
  bool Take(const std::string& file, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        errno = EWOULDBLOCK;
        return false;
      }
      const auto nap = std::min<std::chrono::nanoseconds>(pause, left);
      const timespec wait{static_cast<time_t>(nap.count() / 1000000000), static_cast<long>(nap.count() % 1000000000)};
      ::nanosleep(&wait, nullptr);
      pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
    }
    fd_ = std::move(fd);
    return true;
  }
  bool held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it ends the lock
};

}  // namespace zy
