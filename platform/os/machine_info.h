// Facts about the machine: computer name, domain or workgroup, user name, OS version, and the
// workstation queries that report them together.
#pragma once

#include <string>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"
#include "platform/os/os_errors.h"

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr DWORD UNLEN = 256;

// The computer name, upper-case and at most 15 characters, as a NetBIOS name: the registry value
// HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName "ComputerName" when the machine
// root has one, else the host name. `size` is in characters: in, the buffer's room; out, the length
// without the terminator, or (ERROR_BUFFER_OVERFLOW) the room needed with it.
ZY_PLATFORM_API BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
ZY_PLATFORM_API BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

// The user who runs the process. `size` counts the terminator on return; a short buffer gives
// ERROR_INSUFFICIENT_BUFFER and the size needed.
ZY_PLATFORM_API BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
ZY_PLATFORM_API BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct ZY_PLATFORM_API OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct ZY_PLATFORM_API OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(OSVERSIONINFOW) == 276);

// The kernel's version in the NT family's shape: platform id 2, major, minor and build from the
// kernel release ("6.1.0" gives 6, 1, 0). dwOSVersionInfoSize must be 148 (A) or 276 (W).
ZY_PLATFORM_API BOOL GetVersionExW(OSVERSIONINFOW* info);
ZY_PLATFORM_API BOOL GetVersionExA(OSVERSIONINFOA* info);

// Workstation queries (level 100 and 102; user level 0 and 1). The returned block is freed with
// NetApiBufferFree.
using NET_API_STATUS = DWORD;
using LMSTR = LPWSTR;
constexpr NET_API_STATUS NERR_Success = 0;
constexpr DWORD PLATFORM_ID_NT = 500;

struct ZY_PLATFORM_API WKSTA_INFO_100 {
  DWORD wki100_platform_id;
  LMSTR wki100_computername;
  LMSTR wki100_langroup;
  DWORD wki100_ver_major;
  DWORD wki100_ver_minor;
};
struct ZY_PLATFORM_API WKSTA_INFO_102 {
  DWORD wki102_platform_id;
  LMSTR wki102_computername;
  LMSTR wki102_langroup;
  DWORD wki102_ver_major;
  DWORD wki102_ver_minor;
  LMSTR wki102_lanroot;
  DWORD wki102_logged_on_users;
};
struct ZY_PLATFORM_API WKSTA_USER_INFO_0 {
  LMSTR wkui0_username;
};
struct ZY_PLATFORM_API WKSTA_USER_INFO_1 {
  LMSTR wkui1_username;
  LMSTR wkui1_logon_domain;
  LMSTR wkui1_oth_domains;
  LMSTR wkui1_logon_server;
};

ZY_PLATFORM_API NET_API_STATUS NetWkstaGetInfo(LMSTR serverName, DWORD level, LPBYTE* buffer);
ZY_PLATFORM_API NET_API_STATUS NetWkstaUserGetInfo(LMSTR reserved, DWORD level, LPBYTE* buffer);
ZY_PLATFORM_API NET_API_STATUS NetApiBufferFree(LPVOID buffer);

namespace zy {

// The workgroup or domain: the registry value HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters
// "Domain" when set, else the host's NIS domain when it has one, else "WORKGROUP".
ZY_PLATFORM_API std::u16string MachineDomain();

}  // namespace zy
