#include "main/run/call_external_app.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace zy::mainrun::modCallExternalApp {
namespace {

// Every process below `root`, parents before their children, from one look at /proc.
std::vector<DWORD> Descendants(DWORD root) {
  std::multimap<DWORD, DWORD> children;  // parent -> child
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in("/proc/" + name + "/stat");
      std::string stat;
      std::getline(in, stat);
      // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      unsigned long ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &ppid) != 2) continue;
      children.emplace(static_cast<DWORD>(ppid), static_cast<DWORD>(std::stoul(name)));
    }
    closedir(d);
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

void End(DWORD pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

}  // namespace

bool bWaitForProcess(int32_t processId, int32_t timeoutMs) {
  HANDLE h = OpenProcess(SYNCHRONIZE, TRUE, static_cast<DWORD>(processId));
  const DWORD r = WaitForSingleObject(h, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (h != nullptr) CloseHandle(h);
  return r != WAIT_FAILED;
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

}  // namespace zy::mainrun::modCallExternalApp
