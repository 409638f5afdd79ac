#include "testsupport/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zy::testsupport {
namespace {

bool Named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> Environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const std::string& name : options.unset) keep = keep && !Named(entry, name);
    for (const std::string& s : options.set) keep = keep && !Named(entry, s.substr(0, s.find('=')));
    if (keep) env.push_back(entry);
  }
  env.insert(env.end(), options.set.begin(), options.set.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the child with stdin, stdout and stderr on `in`/`out`/`err` when >= 0; the rest as
// `options` say.
pid_t Start(const std::vector<std::string>& argv, const SpawnOptions& options, int in, int out, int err) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> args = argv, env = Environment(options);
  std::vector<char*> argp = Pointers(args), envp = Pointers(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  else if (!options.input.empty()) posix_spawn_file_actions_addopen(&fa, 0, options.input.c_str(), O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  else if (!options.output.empty())
    posix_spawn_file_actions_addopen(&fa, 1, options.output.c_str(),
                                     O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC), 0600);
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  else if (!options.error.empty() && out < 0 && options.error == options.output)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else if (!options.error.empty())
    posix_spawn_file_actions_addopen(&fa, 2, options.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool WaitStatus(pid_t pid, int* status) {
  while (true) {
    const pid_t r = ::waitpid(pid, status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  // The child's ends are dup'ed onto 0 and 1; every pipe end is close-on-exec, so none leaks.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  };
  if ((options.inputPipe != nullptr && ::pipe2(in, O_CLOEXEC) != 0) ||
      (options.outputPipe != nullptr && ::pipe2(out, O_CLOEXEC) != 0)) {
    closeAll();
    return -1;
  }
  const pid_t pid = Start(argv, options, in[0], out[1], -1);
  if (pid < 0) {
    closeAll();
    return -1;
  }
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  if (options.inputPipe != nullptr) *options.inputPipe = in[1];
  if (options.outputPipe != nullptr) *options.outputPipe = out[0];
  return pid;
}

namespace {

// How a child's wait ended.
enum class Waited { kEnded, kTimedOut, kNoChild };

// Waits at most `limit` for the child and reaps it, `*status` as waitpid gives it; past the limit the
// child is killed (SIGKILL) and reaped.
Waited WaitWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Waited::kNoChild;
    }
    if (info.si_pid == pid) return WaitStatus(pid, status) ? Waited::kEnded : Waited::kNoChild;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  WaitStatus(pid, status);
  return Waited::kTimedOut;
}

// A wait status as Wait answers it: the exit code, or 128 + the signal.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Reaps a child that has ended or been killed.
void Reap(pid_t pid) {
  int status = 0;
  WaitStatus(pid, &status);
}

}  // namespace

int Wait(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  switch (WaitWithin(pid, limit, &status)) {
    case Waited::kEnded: return ExitCode(status);
    case Waited::kTimedOut: return kWaitTimedOut;
    case Waited::kNoChild: break;
  }
  return -1;
}

int WaitAtMost(pid_t pid, std::chrono::milliseconds limit) { return Wait(pid, limit); }

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;  // not ours
  ::kill(pid, SIGKILL);
  Reap(pid);
}

namespace {

// A process's state letter, start (clock ticks after boot) and whether it is a kernel thread, from
// /proc/<pid>/stat; false when it is gone.
bool StateAndStart(const std::string& pid, char* state, unsigned long long* start, bool* kernel = nullptr) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  fields >> *state;
  for (int i = 4; i <= 21 && fields >> field; ++i) {
    constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
    if (i == 9 && kernel != nullptr) *kernel = (std::strtoul(field.c_str(), nullptr, 10) & kKernelThread) != 0;
  }
  return static_cast<bool>(fields >> *start);
}

// The processes whose environment holds `mark` ("NAME=value"), this one left out. `unread` tells
// whether a process of this user started since `since` gave no environment to read: one inside an
// exec, between its old image and its new one, that may be marked once it is through.
std::vector<pid_t> Marked(const std::string& mark, unsigned long long since, bool* unread) {
  std::vector<pid_t> out;
  *unread = false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
    if (!in) continue;  // another user's, or gone
    bool any = false;
    for (std::string entry; std::getline(in, entry, '\0');) {
      any = true;
      if (entry == mark) {
        out.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
    char state = 0;
    unsigned long long start = 0;
    bool kernel = false;
    if (!any && StateAndStart(e->d_name, &state, &start, &kernel) && !kernel && state != 'Z' && start >= since)
      *unread = true;
  }
  ::closedir(proc);
  return out;
}

}  // namespace

ChildTree::ChildTree(const std::vector<std::string>& argv, SpawnOptions options) {
  static std::atomic<int> made{0};
  mark_ = "ZY_TEST_CHILD_TREE_" + std::to_string(::getpid()) + "_" + std::to_string(++made) + "=1";
  options.set.push_back(mark_);
  pid_ = Spawn(argv, options);
  reaped_ = pid_ < 0;
  char state = 0;
  if (pid_ > 0) StateAndStart(std::to_string(pid_), &state, &since_);
}

int ChildTree::Wait(std::chrono::milliseconds limit) {
  if (reaped_) return -1;
  reaped_ = true;
  return WaitAtMost(pid_, limit);
}

void ChildTree::End() {
  if (pid_ < 0) return;
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Reap(pid_);
    reaped_ = true;
  }
  // What it started, found by the mark: looked for again while one is found (it may have started
  // another between the look and the kill) or a process of this user was inside an exec, where its
  // environment cannot be read (a child's child that the child forked just before it ended). For
  // 10 s at most: a loaded machine may leave such a process unscheduled for seconds, where a count of
  // looks ran out before it was through its exec.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool unread = false;
    const std::vector<pid_t> left = Marked(mark_, since_, &unread);
    if (left.empty() && !unread) break;
    for (pid_t p : left) ::kill(p, SIGKILL);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Run(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const pid_t pid = Spawn(argv, options);
  return pid < 0 ? -1 : Wait(pid, options.limit);
}

namespace {

std::string TimedOutLine(std::chrono::milliseconds limit) {
  return "\n(not done within its limit of " + std::to_string(limit.count()) + " ms)\n";
}

}  // namespace

Captured SpawnAndCapture(const std::vector<std::string>& argv, const SpawnOptions& options) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = Start(argv, options, -1, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Captured r;
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }
  // Both pipes at once, so a child that fills one while we read the other cannot stall; until both
  // close (the child and whatever it left holding them ended) or the limit passes.
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  bool timedOut = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  char buf[65536];
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000))) : 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      r.err += TimedOutLine(options.limit);
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Its pipes are closed: a child that has not ended by the limit is killed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  int status = 0;
  const Waited waited = WaitWithin(pid, std::max(left, std::chrono::milliseconds(0)), &status);
  if (waited == Waited::kTimedOut && !timedOut) r.err += TimedOutLine(options.limit);
  if (waited == Waited::kEnded && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

Captured SpawnAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& unset) {
  SpawnOptions options;
  options.unset = unset;
  return SpawnAndCapture(argv, options);
}

bool Gone(pid_t pid) {
  char state = 0;
  unsigned long long start = 0;
  return !StateAndStart(std::to_string(pid), &state, &start) || state == 'Z';
}

std::string SelfProgram() { return "/proc/self/exe"; }

std::optional<std::string> SkippedInChild(const std::string& output) {
  // GoogleTest writes "<file>:<line>: Skipped", the reason's lines, then "[  SKIPPED ] <case>".
  const size_t end = output.find("\n[  SKIPPED ] ");
  if (end == std::string::npos) return std::nullopt;
  const std::string head = ": Skipped\n";
  const size_t at = output.rfind(head, end);
  if (at == std::string::npos) return std::string("skipped in the child");
  std::string reason = output.substr(at + head.size(), end - at - head.size());
  return reason.empty() ? std::string("skipped in the child") : reason;
}

bool InChild(const char* marker) { return std::getenv(marker) != nullptr; }

int RunAgainInChild(char** argv, const char* marker) {
  std::vector<std::string> args;
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.insert(args.begin(), SelfProgram());
  SpawnOptions options;
  options.set = {std::string(marker) + "=1"};
  // The whole program again: CTest's time limit for it ends it first.
  options.limit = std::chrono::hours(2);
  const int code = Run(args, options);
  return code < 0 || code >= 128 ? 1 : code;
}

}  // namespace zy::testsupport
