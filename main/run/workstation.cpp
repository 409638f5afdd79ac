/*
 * Fills WorkStationInfo from two network API queries, one about the machine and one about the
 * logged-on user, and sets the process's priority class. The constructor queries only on an NT
 * platform; Refresh can be called again to overwrite the fields. The queries are independent, and
 * one that fails leaves its fields as they were.
 */
#include "main/run/workstation.h"

#include "platform/base/text.h"
#include "platform/os/machine_info.h"
#include "platform/os/os_owners.h"
#include "platform/os/process.h"

namespace zy::mainrun {
namespace {

std::string strFromWidePtr(const WCHAR* p) {
  if (p == nullptr) return std::string();
  return ToU8(std::u16string_view(p, WideLength(p)));
}

}  // namespace

WorkStationInfo::WorkStationInfo() {
  OSVERSIONINFOA info{};
  // GetVersionExA recognises the structure by this size and fails without it.
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT) Refresh();
}

void WorkStationInfo::Refresh() {
  LPBYTE buffer = nullptr;
  // The level, 102, decides the structure returned, so it must agree with the cast below.
  if (NetWkstaGetInfo(nullptr, 102, &buffer) == NERR_Success && buffer != nullptr) {
    const auto* w = reinterpret_cast<const WKSTA_INFO_102*>(buffer);
    PlatformId = static_cast<int32_t>(w->wki102_platform_id);
    ComputerName = strFromWidePtr(w->wki102_computername);
    Domain = strFromWidePtr(w->wki102_langroup);
    VerMajor = static_cast<int32_t>(w->wki102_ver_major);
    VerMinor = static_cast<int32_t>(w->wki102_ver_minor);
    LanRoot = strFromWidePtr(w->wki102_lanroot);
    LoggedOnUsers = static_cast<int32_t>(w->wki102_logged_on_users);
    // The strings lie inside this buffer, so they are copied before it is freed.
    NetApiBufferFree(buffer);
  }
  buffer = nullptr;
  if (NetWkstaUserGetInfo(nullptr, 1, &buffer) == NERR_Success && buffer != nullptr) {
    const auto* u = reinterpret_cast<const WKSTA_USER_INFO_1*>(buffer);
    UserName = strFromWidePtr(u->wkui1_username);
    LogonDomain = strFromWidePtr(u->wkui1_logon_domain);
    OtherDomains = strFromWidePtr(u->wkui1_oth_domains);
    LogonServer = strFromWidePtr(u->wkui1_logon_server);
    NetApiBufferFree(buffer);
  }
}

namespace mdlPriority {

bool SetProcessPriority(uint32_t priorityClass) {
  zy::UniqueHandle h(OpenProcess(PROCESS_SET_INFORMATION, TRUE, GetCurrentProcessId()));
  if (!h) return false;
  const BOOL ok = SetPriorityClass(h.get(), priorityClass);
  return ok != FALSE;
}

}  // namespace mdlPriority
}  // namespace zy::mainrun
