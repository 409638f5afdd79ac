// A store of the machine root (the registry, the event log) is made by one process at a time, and
// opened by every other one only once it is whole. A process that finds the store's file missing,
// empty or without its tables takes this lock, looks again and makes what is still missing while
// the others wait for the lock; then each opens what the first one made. The lock is the folder's
// own (flock on the folder that holds the file): a process killed halfway holds it no longer and
// leaves no lock file behind; what it left unfinished (a database without tables) is made again by
// the next holder. Header-only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/os/os_owners.h"

namespace zy {

class CreationLock {
 public:
  CreationLock() = default;

  // Locks the folder of `file`, waiting at most `limit` for a process that makes a store there.
  bool Take(const std::string& file, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    fd_ = std::move(fd);
    return true;
  }
  bool held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it ends the lock
};

}  // namespace zy
