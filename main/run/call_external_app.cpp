/*
 * Waits for a running program and, when it must go, ends it together with the processes below it.
 * The tree is worked out from the parent ids in /proc, which is why it is read while the root
 * still runs. WaitWhileBusy only reports why the waiting stopped and leaves the process alone;
 * EndProcessTree ends a tree at once, AwaitTreeEnd only after a grace time.
 */
#include "main/run/call_external_app.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_owners.h"
#include "platform/os/process.h"

namespace zy::mainrun::modCallExternalApp {
namespace {

// Every process below `root`, parents before their children, from one look at /proc.
std::vector<DWORD> Descendants(DWORD root) {
  std::multimap<DWORD, DWORD> children;  // parent -> child
  if (const zy::UniqueDir d{opendir("/proc")}) {
    while (dirent* e = readdir(d.get())) {
      const std::string name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in("/proc/" + name + "/stat");
      std::string stat;
      std::getline(in, stat);
      // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
      const size_t close = stat.rfind(')');
      // Reading starts after the last parenthesis: "42 (a) b) S 7" gives state S and parent 7. A
      // process that has gone since the directory was read gives an empty line and is skipped
      // here.
      if (close == std::string::npos) continue;
      char state = 0;
      unsigned long ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &ppid) != 2) continue;
      children.emplace(static_cast<DWORD>(ppid), static_cast<DWORD>(std::stoul(name)));
    }
  }
  std::vector<DWORD> out;
  std::vector<DWORD> todo = {root};
  while (!todo.empty()) {
    const DWORD p = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::chrono::steady_clock::time_point SystemIdleClock() { return std::chrono::steady_clock::now(); }
IdleClock g_idleClock = SystemIdleClock;

void End(DWORD pid) {
  if (const zy::UniqueHandle h{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)}) TerminateProcess(h.get(), 1);
}

}  // namespace

// A negative timeout waits without limit. True means only that the wait did not fail, so a timeout
// gives true as well.
bool bWaitForProcess(int32_t processId, int32_t timeoutMs) {
  zy::UniqueHandle h(OpenProcess(SYNCHRONIZE, TRUE, static_cast<DWORD>(processId)));
  const DWORD r = WaitForSingleObject(h.get(), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  return r != WAIT_FAILED;
}

IdleClock SetIdleClockForTest(IdleClock clock) {
  return std::exchange(g_idleClock, clock != nullptr ? clock : SystemIdleClock);
}

BusyWaitEnd WaitWhileBusy(HANDLE process, int32_t idleMs, const std::function<std::string()>& activity,
                          const std::function<bool()>& stopAsked) {
  const IdleClock now = g_idleClock;
  const auto idleLimit = std::chrono::milliseconds(std::max<int32_t>(idleMs, 0));
  // A quarter of the idle limit, held between 10 and 250 ms: 400 gives 100, 20 gives 10, 60000
  // gives 250.
  const DWORD poll = static_cast<DWORD>(std::clamp<int32_t>(idleMs / 4, 10, 250));
  std::string last = activity();
  auto lastChange = now();
  for (;;) {
    if (stopAsked()) return BusyWaitEnd::kStopped;
    const DWORD r = WaitForSingleObject(process, poll);
    if (r == WAIT_OBJECT_0) return BusyWaitEnd::kEnded;
    if (r != WAIT_TIMEOUT) return BusyWaitEnd::kFailed;
    std::string seen = activity();
    // Any difference in the text, not just growth, restarts the idle time.
    if (seen != last) {
      last = std::move(seen);
      lastChange = now();
    } else if (now() - lastChange >= idleLimit) {
      return BusyWaitEnd::kIdle;
    }
  }
}

void EndProcessTree(HANDLE process) {
  const DWORD root = GetProcessId(process);
  // Found while the root lives (afterwards its children belong to another parent); each is ended
  // after its parent, so none is left to start another.
  const std::vector<DWORD> below = root != 0 ? Descendants(root) : std::vector<DWORD>{};
  TerminateProcess(process, 1);
  for (DWORD pid : below) End(pid);
  WaitForSingleObject(process, 10000);
}

bool AwaitTreeEnd(HANDLE process, DWORD graceMs) {
  const DWORD root = GetProcessId(process);
  // A stopped process cannot act on a pending SIGTERM until it is continued, and would just use up
  // the grace time.
  if (root != 0) {
    ::kill(static_cast<pid_t>(root), SIGCONT);
    for (DWORD pid : Descendants(root)) ::kill(static_cast<pid_t>(pid), SIGCONT);
  }
  if (WaitForSingleObject(process, graceMs) == WAIT_OBJECT_0) return true;
  EndProcessTree(process);
  return false;
}

}  // namespace zy::mainrun::modCallExternalApp
