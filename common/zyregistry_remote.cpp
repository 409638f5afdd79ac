// Another machine's registry, and the report of why it was out of reach.
#include "common/qeeventlog.h"
#include "common/zyregistry.h"
#include "platform/base/format.h"
#include "platform/os/os_owners.h"
#include "platform/os/service.h"

namespace {

constexpr const WCHAR* kCommonSource = u"QuorvelOrvane_ZyCommon";
constexpr const WCHAR* kRemoteService = u"RemoteRegistry";

// Gives the thread's last error as an HRESULT, so call it before anything else can change that
// error. A positive code is wrapped: 5 becomes 0x80070005. Zero stays 0, and a value already
// negative as a LONG passes through unchanged.
HRESULT LastErrorCode() {
  DWORD e = GetLastError();
  return static_cast<LONG>(e) > 0 ? static_cast<HRESULT>(0x80070000u | (e & 0xFFFF)) : static_cast<HRESULT>(e);
}

}  // namespace

// `*out` is written only on success. When the connection fails, the caller gets the connect error
// itself, whatever the report finds out afterwards.
LONG CZyRegistry::ConnectRemote(const WCHAR* machine, HKEY hive, CZyRegistry** out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  zy::UniqueKey remote;
  LONG r = RegConnectRegistryW(machine, hive, remote.put());
  if (r != ERROR_SUCCESS) {
    ReportRemoteRegistryState(machine);
    return r;
  }
  auto* reg = new (std::nothrow) CZyRegistry(remote.get(), u"Software\\Brenmoor", false);
  // `remote` still holds the key here, since it is released only once there is an object to take
  // it.
  if (reg == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  reg->SetRootKey(remote.release(), false);  // the registry object owns it from here
  reg->Open(true);
  reg->ownsRoot_ = TRUE;
  *out = reg;
  return ERROR_SUCCESS;
}

void CZyRegistry::ReportRemoteRegistryState(const WCHAR* machine) {
  std::u16string text;
  bool failed = false, running = false;
  SC_HANDLE manager = OpenSCManagerW(machine, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = nullptr;
  if (manager == nullptr) {
    failed = true;
    // The error is read here, before the handles are closed below, because CloseServiceHandle may
    // set another.
    text = zy::FormatW(u"OpenSCManager failed 0x%8.8x", static_cast<uint32_t>(LastErrorCode()));
  } else if ((service = OpenServiceW(manager, kRemoteService, SERVICE_QUERY_STATUS)) == nullptr) {
    failed = true;
    text = zy::FormatW(u"OpenService of %s failed 0x%8.8x", kRemoteService, static_cast<uint32_t>(LastErrorCode()));
  } else {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) {
      failed = true;
      text = zy::FormatW(u"QueryServiceStatus of %s failed 0x%8.8x", kRemoteService,
                         static_cast<uint32_t>(LastErrorCode()));
    } else {
      // Only the running state counts, so a service that is stopped, paused or still starting is
      // reported.
      running = status.dwCurrentState == SERVICE_RUNNING;
    }
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  // A running service does not explain the failed connection, so nothing is logged.
  if (!failed && running) return;
  CQeEventLog log(kCommonSource, nullptr);
  const WCHAR* strings[2] = {machine ? machine : u"", failed ? text.c_str() : u""};
  // 103 says the state could not be read and carries the reason as its second string; 104 says the
  // service was read as not running, with that string empty.
  log.ReportEvent(EVENTLOG_ERROR_TYPE, 0, failed ? 103 : 104, nullptr, 2, 0, strings, nullptr);
}
