// A child process for the os tests: each command does one thing another process must be seen doing.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/file_mapping.h"
#include "platform/os/process.h"
#include "platform/os/registry.h"
#include "platform/os/sync.h"

extern char** environ;

namespace {

int RegWrite(const char* subKey, const char* prefix, int count) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) return 2;
  for (int i = 0; i < count; ++i) {
    std::string name = std::string(prefix) + std::to_string(i);
    DWORD v = static_cast<DWORD>(i);
    if (LSTATUS e = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4)) {
      std::fprintf(stderr, "write %s failed: %d %s\n", name.c_str(), e, zy::RegistryErrorText().c_str());
      return 3;
    }
  }
  RegCloseKey(key);
  return 0;
}

int RegSet(const char* subKey, const char* name, const char* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) return 2;
  LSTATUS e = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(key);
  return e ? 3 : 0;
}

// Deletes the value, or without a name the key with everything under it.
int RegDel(const char* subKey, const char* name) {
  if (!name) return RegDeleteTreeA(HKEY_LOCAL_MACHINE, subKey) ? 3 : 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS, &key)) return 2;
  LSTATUS e = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return e ? 3 : 0;
}

int Events(const char* source, int count, const char* tag) {
  HANDLE log = RegisterEventSourceA(nullptr, source);
  if (!log) return 2;
  for (int i = 0; i < count; ++i) {
    std::string text = std::string(tag) + std::to_string(i);
    const char* strings[] = {text.c_str(), "second"};
    if (!ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 1, 1000 + static_cast<DWORD>(i), nullptr, 2, 0, strings,
                      nullptr)) {
      return 3;
    }
  }
  DeregisterEventSource(log);
  return 0;
}

int MutexHold(const char* name) {
  HANDLE m = CreateMutexA(nullptr, TRUE, name);
  if (!m) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

// Creates a section, writes the text into it and holds it until killed.
int SectionHold(const char* name, const char* text) {
  std::u16string wide = zy::ToU16(name);
  HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, wide.c_str());
  if (!s) return 2;
  auto* view = static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 3;
  std::strncpy(view, text, 4095);
  for (;;) pause();
}

// Prints each entry of the environment array that begins with `prefix`, as the array holds it (a
// shell would merge two entries of one name).
int Environ(const char* prefix) {
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) std::printf("%s\n", *e);
  return 0;
}

// Prints, for each signal a started program relies on, how it stands: "default", "ignored" or
// "caught", and "blocked" where the mask holds it.
int Signals() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE, SIGCHLD}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    const char* disposition = now.sa_handler == SIG_DFL ? "default" : now.sa_handler == SIG_IGN ? "ignored" : "caught";
    std::printf("%s %s%s\n", strsignal(signal), disposition, sigismember(&mask, signal) ? " blocked" : "");
  }
  return 0;
}

// Waits for its standard input to end (the test starts many at once that way), then opens every
// store of the machine root: the registry (a value written), the event log (an event written) and a
// named mutex.
int OpenTheRoot(const char* tag) {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  if (const int e = RegSet("SOFTWARE\\FreshRoot", tag, "opened")) {
    std::fprintf(stderr, "%s: registry: %s\n", tag, zy::RegistryErrorText().c_str());
    return e;
  }
  if (Events("FreshRoot", 1, tag) != 0) {
    std::fprintf(stderr, "%s: event log: %u\n", tag, static_cast<unsigned>(GetLastError()));
    return 4;
  }
  HANDLE m = CreateMutexA(nullptr, FALSE, "FreshRootMutex");
  if (!m) {
    std::fprintf(stderr, "%s: mutex: %u\n", tag, static_cast<unsigned>(GetLastError()));
    return 5;
  }
  CloseHandle(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "regwrite" && argc == 5) return RegWrite(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "regset" && argc == 5) return RegSet(argv[2], argv[3], argv[4]);
  if (cmd == "regdel" && (argc == 3 || argc == 4)) return RegDel(argv[2], argc == 4 ? argv[3] : nullptr);
  if (cmd == "event" && argc == 5) return Events(argv[2], std::atoi(argv[3]), argv[4]);
  if (cmd == "mutexhold" && argc == 3) return MutexHold(argv[2]);
  if (cmd == "sectionhold" && argc == 4) return SectionHold(argv[2], argv[3]);
  if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
  if (cmd == "environ" && argc == 3) return Environ(argv[2]);
  if (cmd == "signals" && argc == 2) return Signals();
  if (cmd == "openroot" && argc == 3) return OpenTheRoot(argv[2]);
  if (cmd == "waitfile" && argc == 3) {  // lives until the test makes the file
    while (access(argv[2], F_OK) != 0) Sleep(5);
    return 0;
  }
  if (cmd == "sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  if (cmd == "cwd" && argc == 3) {  // writes the working folder into a file
    char buf[4096];
    FILE* f = std::fopen(argv[2], "w");
    if (!f || !getcwd(buf, sizeof buf)) return 2;
    std::fputs(buf, f);
    std::fclose(f);
    return 0;
  }
  std::fprintf(stderr, "os_test_helper: unknown command\n");
  return 64;
}
