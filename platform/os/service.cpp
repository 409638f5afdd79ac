/*
 * Hands out opaque handles for the service manager and for services, and keeps what they stand for
 * in one table guarded by g_mu. A manager handle comes first, since OpenServiceW accepts no other
 * kind; the service handle it returns is what QueryServiceStatus needs. CloseServiceHandle drops
 * either kind from the table.
 */
#include "platform/os/service.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/os/registry.h"
#include "platform/os/internal/registry_internal.h"

namespace {

struct ScObject {
  bool manager;
  std::u16string name;
};

std::mutex g_mu;
std::unordered_map<uintptr_t, ScObject> g_handles;
// Handles are counter values, not addresses: 0x5C00, then 0x5C04 and so on. Closing one does not
// put its number back in use, so a stale handle fails the lookup instead of reaching a newer
// object.
uintptr_t g_next = 0x5C00;

SC_HANDLE Add(ScObject o) {
  std::lock_guard<std::mutex> lock(g_mu);
  uintptr_t h = g_next;
  g_next += 4;
  g_handles.emplace(h, std::move(o));
  return reinterpret_cast<SC_HANDLE>(h);
}

// Copies the entry out under the lock, so the caller's copy stays good if another thread closes
// the handle meanwhile.
bool Find(SC_HANDLE h, ScObject& o) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_handles.end()) return false;
  o = it->second;
  return true;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD) {
  if (machineName && *machineName && !zy::IsLocalMachineName(machineName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName && std::u16string(databaseName) != u"ServicesActive") {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  return Add(ScObject{true, u""});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD) {
  ScObject m;
  if (!Find(manager, m) || !m.manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!serviceName || !*serviceName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(serviceName);
  HKEY key = nullptr;
  // The key is opened only to learn whether it exists; failure for another reason also reads as no
  // such service.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  RegCloseKey(key);
  return Add(ScObject{false, serviceName});
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  ScObject s;
  if (!Find(service, s) || s.manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_handles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
