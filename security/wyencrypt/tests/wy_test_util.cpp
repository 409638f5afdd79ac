/*
 * Gives the store's tests a clean start and a way to see what the store did. A StoreRoot resets
 * the library and writes the account the tests run as into the registry's allowed list, then
 * resets again at the end. Events reads a log back as decoded records, and a process begun by
 * StartHelper or StartProgram is reaped with WaitHelper.
 */
#include "security/wyencrypt/tests/wy_test_util.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "platform/os/registry.h"

extern char** environ;

namespace wytest {

StoreRoot::StoreRoot() {
  wy::ResetForTest();
  passwd* pw = getpwuid(geteuid());
  SetAllowedAccounts({U16(pw ? pw->pw_name : "root")});
}

// Runs before root_ is destroyed, so the library lets go of its state while the machine root still
// exists.
StoreRoot::~StoreRoot() { wy::ResetForTest(); }

void SetAllowedAccounts(const std::vector<std::u16string>& accounts) {
  std::u16string multi;
  // REG_MULTI_SZ: each name ends in a NUL and one more closes the list, so {a, b} becomes
  // a\0b\0\0.
  for (const auto& a : accounts) multi += a + u'\0';
  multi += u'\0';
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, wy::kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, wy::kAllowedAccounts, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                 static_cast<DWORD>(multi.size() * 2));
  RegCloseKey(key);
}

bool CapturingSink::Has(std::u16string_view text) const {
  for (const auto& l : lines)
    if (l.find(text) != std::u16string::npos) return true;
  return false;
}

std::vector<zy::EventRecord> AuditEvents() { return Events(wy::kEventSource); }

std::vector<zy::EventRecord> Events(const char16_t* source) {
  std::vector<zy::EventRecord> out;
  HANDLE log = OpenEventLogW(nullptr, source);
  if (!log) return out;
  std::vector<BYTE> buf(1 << 16);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed))
      break;
    // One read can return several records back to back; Length leads from one to the next.
    for (DWORD at = 0; at < read;) {
      zy::EventRecord r;
      auto* head = reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + at);
      if (!zy::DecodeEventRecord(buf.data() + at, read - at, r)) break;
      if (r.source == source) out.push_back(r);
      at += head->Length;
    }
  }
  CloseEventLog(log);
  return out;
}

std::u16string U16(const std::string& s) { return zy::ToU16(s); }
std::string U8(const std::u16string& s) { return zy::ToU8(s); }

pid_t StartHelper(const std::vector<std::string>& args, int* stdoutFd) {
  std::vector<std::string> all = {WY_HELPER};
  all.insert(all.end(), args.begin(), args.end());
  return StartProgram(all, stdoutFd);
}

pid_t StartProgram(std::vector<std::string> all, int* stdoutFd) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (stdoutFd) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdoutFd) {
    // With the parent's write end left open, a reader would never see the end of the child's
    // output.
    close(fds[1]);
    *stdoutFd = fds[0];
  }
  return pid;
}

int WaitHelper(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A helper killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wytest
