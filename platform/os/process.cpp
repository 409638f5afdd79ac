/*
 * Starts, watches, ends and prioritises processes behind Win32-style handles, using POSIX spawn,
 * wait and signal calls. A start splits the command line into arguments, checks the working
 * folder, prepares descriptors and environment, spawns, and wraps the pid in a kernel object that
 * waits can poll. A child's exit status can be collected just once, so that object remembers the
 * result under WaitLock(), and a table of live children under its own mutex lets a later open by
 * pid share the object.
 */
#include "platform/os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <thread>

#include "platform/base/text.h"
#include "platform/os/internal/kernel_object.h"
#include "platform/os/machine_root.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_owners.h"

extern char** environ;

namespace zy {
namespace {

// What is known about one process. Children of this process are reaped here; other processes are
// watched through a pidfd.
class Process : public KernelObject {
 public:
  // Takes over `pidfd`, which the destructor closes; -1 means there is none. `child` chooses
  // waitpid, which works for this process's own children alone.
  Process(pid_t pid, bool child, int pidfd) : pid_(pid), child_(child), pidfd_(pidfd) {}
  ~Process() override {
    if (pidfd_ >= 0) close(pidfd_);
  }

  // An ended process stays ended, so a successful wait takes nothing away and any number of
  // waiters can succeed.
  bool TryAcquire(bool&) override { return Ended(); }
  // A process can end without any call here waking the waiters, so they have to look again by
  // themselves.
  bool Polled() const override { return true; }

  // Called with WaitLock() held.
  bool Ended() {
    // The answer is kept for good: once waitpid has reaped the child, the kernel may give its pid
    // to another process.
    if (ended_) return true;
    if (child_) {
      int status = 0;
      // WNOHANG gives 0 while the child runs, which matches neither branch below, so the call
      // doesn't block while WaitLock() is held.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        ended_ = true;
        // Examples: exit(3) gives 3; death by signal 11 gives 128 + 11 = 139; death by signal
        // after MarkTerminated(7) gives 7. A child that exits by itself before the kill lands
        // keeps its own code.
        if (WIFEXITED(status)) code_ = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) code_ = terminated_ ? terminateCode_ : 128u + WTERMSIG(status);
      } else if (r < 0 && errno == ECHILD) {
        ended_ = true;  // reaped elsewhere: the code is lost
      }
    } else if (pidfd_ >= 0) {
      // A pidfd turns readable when its process ends, but carries no exit code here, so code_
      // stays 0.
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) ended_ = true;
    } else {
      // Signal 0 tests for existence and sends nothing. EPERM means the process is there but
      // belongs to someone else, so ESRCH alone counts as ended.
      ended_ = kill(pid_, 0) != 0 && errno == ESRCH;
    }
    return ended_;
  }

  pid_t pid() const { return pid_; }
  DWORD code() const { return code_; }
  void MarkTerminated(DWORD code) {
    terminated_ = true;
    terminateCode_ = code;
  }

 private:
  pid_t pid_;
  bool child_;
  int pidfd_;
  bool ended_ = false;
  DWORD code_ = 0;
  bool terminated_ = false;
  DWORD terminateCode_ = 0;
};

std::mutex g_childrenMu;
// Weak, so the table keeps no object alive. An expired entry goes when OpenProcess next looks up
// its pid, or is overwritten when the pid is registered again.
std::map<pid_t, std::weak_ptr<Process>> g_children;

// A pseudo handle with no object behind it: compare against it before calling ObjectAs.
HANDLE const kCurrentProcess = INVALID_HANDLE_VALUE;

// 100 lies outside the nice range of -20 to 19, so it can mark an unknown class. Each value must
// fall in the matching band of GetPriorityClass.
int NiceFor(DWORD priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return 19;
    case BELOW_NORMAL_PRIORITY_CLASS: return 10;
    case NORMAL_PRIORITY_CLASS: return 0;
    case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
    case HIGH_PRIORITY_CLASS: return -10;
    case REALTIME_PRIORITY_CLASS: return -20;
    default: return 100;
  }
}

// A spawn that failed as CreateProcess answers: a working folder that is no folder is ERROR_DIRECTORY.
DWORD ErrorFor(int err) { return err == ENOTDIR ? ERROR_DIRECTORY : zy::Win32FromErrno(err); }

pid_t PidOf(HANDLE h) {
  if (h == kCurrentProcess) return getpid();
  auto p = ObjectAs<Process>(h);
  return p ? p->pid() : -1;
}

}  // namespace

// An exec keeps ignored signals and the signal mask, so without this a child would start with
// whatever the calling thread had blocked or ignored.
CleanSpawnAttributes::CleanSpawnAttributes() {
  posix_spawnattr_init(&attr_);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setsigmask(&attr_, &none);
  // Without these flags posix_spawn disregards both sets.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

CleanSpawnAttributes::~CleanSpawnAttributes() { posix_spawnattr_destroy(&attr_); }

HANDLE SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, DWORD* processId) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Checked up front because a missing folder would otherwise come back from the spawn as ENOENT,
  // the same as a missing program.
  if (!options.workingDirectory.empty()) {
    struct stat st {};
    if (stat(options.workingDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return nullptr;
    }
  }
  std::vector<char*> args;
  // These pointers lead into the caller's strings, which must stay unchanged until the spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  // Each passed descriptor goes through a copy above every number asked for, so that no duplication
  // overwrites a descriptor still to be passed; the copies are the caller's and close after the start.
  std::vector<zy::UniqueFd> copies;
  // Example: passing 5 as 3 and 3 as 5 gives above = 6. The copies land on 6 and 7 or higher, and
  // are then duplicated onto 3 and 5 without clobbering each other. Starting at 3 keeps copies off
  // the standard streams.
  int above = 3;
  for (const auto& p : options.pass) above = std::max(above, p.as + 1);
  for (const auto& p : options.pass) {
    // Close-on-exec drops the copy in the child, while the number made by adddup2 stays open
    // there.
    copies.emplace_back(::fcntl(p.fd, F_DUPFD_CLOEXEC, above));
    if (!copies.back()) {
      const int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(zy::Win32FromErrno(err));
      return nullptr;
    }
    posix_spawn_file_actions_adddup2(&actions, copies.back().get(), p.as);
  }
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The comparison includes the "=": a new "TMP=/a" replaces "TMP=/b" but leaves "TMPDIR=/c". An
    // entry in `set` without "=" replaces nothing and is still appended.
    const bool replaced = std::any_of(options.set.begin(), options.set.end(), [&](const std::string& s) {
      const size_t eq = s.find('=');
      return eq != std::string::npos && entry.compare(0, eq + 1, s, 0, eq + 1) == 0;
    });
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), options.set.begin(), options.set.end());
  std::vector<char*> env;
  // Pointers are taken once `entries` has stopped growing, and after any anchoring, since either
  // could move the text. Relative folder settings are resolved here against the parent's folder,
  // because the child may start in another.
  for (auto& entry : entries) {
    if (auto anchored = AnchoredPathSetting(entry)) entry = std::move(*anchored);
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  const CleanSpawnAttributes clean;
  pid_t pid = 0;
  int rc;
  std::shared_ptr<Process> p;
  {
    // Registered before a waiter elsewhere could reap it.
    std::lock_guard<std::mutex> lock(g_childrenMu);
    bool search = argv[0].find('/') == std::string::npos;
    rc = search ? posix_spawnp(&pid, argv[0].c_str(), &actions, clean.get(), args.data(), env.data())
                : posix_spawn(&pid, argv[0].c_str(), &actions, clean.get(), args.data(), env.data());
    if (rc == 0) {
      p = std::make_shared<Process>(pid, true, -1);
      g_children[pid] = p;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is used and not errno.
  if (rc != 0) {
    SetLastError(ErrorFor(rc));
    return nullptr;
  }
  if (processId) *processId = static_cast<DWORD>(pid);
  return MakeHandle(p);
}

// Splits by the quoting rules of the Microsoft C runtime, applied alike to the first word. Blanks
// separate arguments outside quotes; `"a b" c` gives two, and `""` gives an empty one.
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i >= s.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
      if (s[i] == u'\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == u'\\') ++n, ++i;
        if (i < s.size() && s[i] == u'"') {
          // Before a quote, backslashes pair up: two give one backslash and leave the quote for
          // the next round to open or close; three give one backslash and a literal quote.
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          // Not followed by a quote, backslashes are plain text, so C:\dir\file comes through
          // unchanged.
          arg.append(n, u'\\');
        }
      } else if (s[i] == u'"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
          arg += u'"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          // A quote in mid-word only switches the mode, so a" "b is one argument. An unclosed
          // quote runs to the end of the text.
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace zy

static BOOL CreateProcessImpl(const std::u16string* application, const std::u16string& commandLine,
                              const std::u16string* directory, PROCESS_INFORMATION* info) {
  std::vector<std::string> argv;
  for (const auto& a : zy::SplitCommandLine(commandLine)) argv.push_back(zy::ToU8(a));
  // The application replaces the first word: "x y" with application "/bin/z" runs /bin/z with the
  // argument y. An empty application string ends in ERROR_INVALID_PARAMETER from SpawnProcess.
  if (application) {
    if (argv.empty()) argv.push_back(zy::ToU8(*application));
    else argv[0] = zy::ToU8(*application);
  }
  zy::SpawnOptions options;
  if (directory) options.workingDirectory = zy::ToU8(*directory);
  DWORD pid = 0;
  HANDLE h = zy::SpawnProcess(argv, options, &pid);
  if (!h) return FALSE;
  if (info) {
    *info = PROCESS_INFORMATION{h, nullptr, pid, pid};
  } else {
    // With nowhere to return the handle it is closed; the child runs on.
    CloseHandle(h);
  }
  return TRUE;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCWSTR currentDirectory, STARTUPINFOW*, PROCESS_INFORMATION* info) {
  std::u16string app = application ? application : u"";
  std::u16string dir = currentDirectory ? currentDirectory : u"";
  return CreateProcessImpl(application ? &app : nullptr, commandLine ? commandLine : u"",
                           currentDirectory ? &dir : nullptr, info);
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCSTR currentDirectory, STARTUPINFOA*, PROCESS_INFORMATION* info) {
  std::u16string app = application ? zy::ToU16(application) : u"";
  std::u16string dir = currentDirectory ? zy::ToU16(currentDirectory) : u"";
  return CreateProcessImpl(application ? &app : nullptr, zy::ToU16(commandLine ? commandLine : ""),
                           currentDirectory ? &dir : nullptr, info);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  pid_t pid = static_cast<pid_t>(processId);
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(zy::g_childrenMu);
    auto it = zy::g_children.find(pid);
    if (it != zy::g_children.end()) {
      // Sharing the object matters: if two objects watched one child, whichever reaped it first
      // would leave the other with ECHILD and no code.
      if (auto p = it->second.lock()) return zy::MakeHandle(p);
      zy::g_children.erase(it);
    }
  }
  // One of our own children without a live handle is still ours to reap.
  siginfo_t si{};
  // Succeeds for a child whether running or ended, and fails for any other process. WNOWAIT leaves
  // the status uncollected, so that Ended() can still read it.
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) {
    auto p = std::make_shared<zy::Process>(pid, true, -1);
    std::lock_guard<std::mutex> lock(zy::g_childrenMu);
    zy::g_children[pid] = p;
    return zy::MakeHandle(p);
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // If the pidfd cannot be had for another reason but the process can be signalled, the object
    // is made with fd -1 and Ended() falls back to kill.
    if (errno == ESRCH || kill(pid, 0) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return zy::MakeHandle(std::make_shared<zy::Process>(pid, false, fd));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == zy::kCurrentProcess) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto p = zy::ObjectAs<zy::Process>(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Ended() may reap the child and write the code, so it and the read of code() share one hold of
  // the lock.
  std::lock_guard<std::mutex> lock(zy::WaitLock());
  *exitCode = p->Ended() ? p->code() : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  // Doesn't return, and skips exit handlers and static destructors.
  if (process == zy::kCurrentProcess) _exit(static_cast<int>(exitCode));
  auto p = zy::ObjectAs<zy::Process>(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // Held from the check through the kill, so no waiter can reap a child in between and free its
    // pid for reuse.
    std::lock_guard<std::mutex> lock(zy::WaitLock());
    if (p->Ended()) {
      SetLastError(ERROR_ACCESS_DENIED);  // as for a process that has already ended
      return FALSE;
    }
    p->MarkTerminated(exitCode);
    if (kill(p->pid(), SIGKILL) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // SIGKILL may take effect after kill returns, so a woken waiter can still find the process
  // running and look again later.
  zy::WakeWaiters();
  return TRUE;
}

HANDLE GetCurrentProcess() { return zy::kCurrentProcess; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetProcessId(HANDLE process) {
  pid_t pid = zy::PidOf(process);
  if (pid < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(pid);
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  int nice = zy::NiceFor(priorityClass);
  if (nice == 100) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = zy::PidOf(process);
  if (pid < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Linux keeps a nice value per thread: set it on every thread of the process.
  bool any = false, failed = false;
  // Holds one entry per thread, named by thread id. If none can be read, the call below falls back
  // to the pid alone.
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      any = true;
      // One refusal fails the whole call, though threads already changed keep their new value.
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(std::atoi(e->d_name)), nice) != 0) failed = true;
    }
    closedir(d);
  }
  if (!any && setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) failed = true;
  if (failed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  pid_t pid = zy::PidOf(process);
  if (pid < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // -1 is also a valid nice value, so only errno, cleared first, tells a failure apart.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (nice == -1 && errno != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The bands surround the values NiceFor sets and also place values set elsewhere: 7 is below
  // normal, -3 above normal.
  if (nice >= 15) return IDLE_PRIORITY_CLASS;
  if (nice >= 5) return BELOW_NORMAL_PRIORITY_CLASS;
  if (nice > -3) return NORMAL_PRIORITY_CLASS;
  if (nice > -8) return ABOVE_NORMAL_PRIORITY_CLASS;
  if (nice > -15) return HIGH_PRIORITY_CLASS;
  return REALTIME_PRIORITY_CLASS;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    // pause returns after a signal handler has run, hence the loop.
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; an unsigned difference of two
// readings stays right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
