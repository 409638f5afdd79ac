// For the IMAP back end's tests that run their cases in child processes: a child watched in time and in
// resident memory, so that a regressed time bound (a server's flood read for ever) fails a case
// instead of taking the machine. Resident memory rather than an address-space limit: the sanitizers
// reserve terabytes of address space that they never touch.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zy::jov::imaptest {

// The most resident memory a child may take (the sanitizers' own share included).
inline constexpr size_t kChildResidentLimit = size_t{1536} << 20;

// The resident bytes of a process; 0 when it cannot be read (it ended).
inline size_t ResidentBytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/statm";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

struct WatchedEnd {
  int status = -1;          // the exit code, 128 + the signal, or -1
  bool overTime = false;    // killed at the time bound
  bool overMemory = false;  // killed at the memory bound
  size_t peakResident = 0;
};

// Waits for the child `pid`, killing it (SIGKILL) once it has run `limit` or holds more than
// `residentLimit` bytes.
inline WatchedEnd WatchChild(pid_t pid, std::chrono::seconds limit, size_t residentLimit = kChildResidentLimit) {
  WatchedEnd end;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      end.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      return end;
    }
    if (done < 0) return end;
    const size_t resident = ResidentBytes(pid);
    if (resident > end.peakResident) end.peakResident = resident;
    end.overMemory = resident > residentLimit;
    end.overTime = std::chrono::steady_clock::now() > until;
    if (end.overMemory || end.overTime) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.status = 128 + SIGKILL;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zy::jov::imaptest
