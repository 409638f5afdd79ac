// Processes: start a program with an argument array (never through a shell), wait for it, read its
// exit code, end it, change its priority; the process's own id, Sleep and tick counts.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

#include "platform/base/api.h"
#include "platform/os/handle.h"
#include "platform/os/security.h"

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

// Priority classes, mapped to nice values: idle 19, below normal 10, normal 0, above normal -5,
// high -10, realtime -20.
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;

struct ZY_PLATFORM_API STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
struct ZY_PLATFORM_API STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};

struct ZY_PLATFORM_API PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // always NULL here
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// The command line is split into arguments by the Windows rules (quotes, backslashes before quotes);
// the first one is the program unless `application` is given. Window flags are accepted and ignored.
// The environment block, when given, is the Windows form: "NAME=value\0...\0\0".
ZY_PLATFORM_API BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
ZY_PLATFORM_API BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Any process by id. Waiting works for every process; the exit code is known only for processes that
// this process started (others report 0 once ended).
ZY_PLATFORM_API HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE (259) while running; a process ended by a signal reports 128 + the signal number.
ZY_PLATFORM_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
ZY_PLATFORM_API BOOL TerminateProcess(HANDLE process, UINT exitCode);
ZY_PLATFORM_API HANDLE GetCurrentProcess();  // a pseudo handle, needs no CloseHandle
ZY_PLATFORM_API DWORD GetCurrentProcessId();
ZY_PLATFORM_API DWORD GetProcessId(HANDLE process);
ZY_PLATFORM_API BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
ZY_PLATFORM_API DWORD GetPriorityClass(HANDLE process);

ZY_PLATFORM_API void Sleep(DWORD milliseconds);
ZY_PLATFORM_API DWORD GetTickCount();
ZY_PLATFORM_API ULONGLONG GetTickCount64();

namespace zy {

struct ZY_PLATFORM_API SpawnOptions {
  std::string workingDirectory;  // empty: the caller's
  bool hidden = false;           // no windows here: accepted for the callers that ask for it
  // Descriptors of the caller the program gets, each under the number given (every other one
  // opened close-on-exec stays closed to it): a lock whose hold lasts as long as the program, a pipe
  // whose end tells the program that its starter is gone.
  struct Passed {
    int fd;
    int as;
  };
  std::vector<Passed> pass;
  // "NAME=value" the program gets in place of any variable of that name in the caller's environment.
  std::vector<std::string> set;
};

// Spawn attributes under which a program starts clean: every signal at its default and none blocked,
// whatever its starter ignored or blocked (a child that inherited an ignored SIGTERM would outlive
// the end it is told of). Every spawn of ours passes them.
class ZY_PLATFORM_API CleanSpawnAttributes {
 public:
  CleanSpawnAttributes();
  ~CleanSpawnAttributes();
  CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
  CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Starts argv[0] (searched on PATH when it has no '/') with the arguments as given. Returns the process
// handle, or NULL with the last error set (ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY, ...). The program
// starts with every signal at its default and none blocked (CleanSpawnAttributes), and with the
// settings that name folders absolute (AnchoredPathSetting), however the caller has them.
ZY_PLATFORM_API HANDLE SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                    DWORD* processId = nullptr);

// The Windows rules for splitting a command line into arguments.
ZY_PLATFORM_API std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

}  // namespace zy
