// The frame every export of the credential store runs in: the one-time start-up, the calling-account
// check, the audit events, the diagnostic lines and the catch of anything thrown.
//
// Lock order: the global lock, then the system-wide mutex "Global\WyEncrypt_Mutex".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/qelock.h"
#include "diagnostics/result_codes_named.h"
#include "platform/os/handle.h"
#include "platform/os/os_owners.h"
#include "platform/os/security.h"

namespace wy {

// The file and line of a call, taken where the call is written (a default argument). Built on the
// compilers' builtins: std::source_location is missing from some compilers we build with.
struct SourcePlace {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourcePlace Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourcePlace{file, line};
  }
};

constexpr const char16_t* kKeyPath = u"Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt";
constexpr const char16_t* kMutexName = u"Global\\WyEncrypt_Mutex";
constexpr const char16_t* kAllowedAccounts = u"AllowedAccounts";
constexpr const char16_t* kEventSource = u"QuorvelOrvane_WyEncrypt";
constexpr DWORD kMutexWaitMs = 10000;

// Diagnostic flags of the component "WyEncrypt".
constexpr long kAlways = -1, kExports = 0, kInternal = 1, kAlloc = 2, kDetail = 10, kAuditSuccess = 11;

// Where diagnostic lines and audit events go. The shared library plugs in the process's logger when
// it loads (wy_logger.cpp); without a sink nothing is written, the logger counts as not started and
// audit events go straight to the event log. Lines never carry a login or a key.
class DiagSink {
 public:
  virtual ~DiagSink() = default;
  virtual bool Start() = 0;  // open the diagnostic file, start the logger; true when it is ready
  virtual bool Enabled(long flag) = 0;
  virtual void Write(long flag, const std::u16string& line) = 0;
  virtual std::u16string DiagnosticFile() = 0;
  // One audit event under the store's event source; by default straight to the event log.
  virtual void LogEvent(WORD type, WORD category, DWORD id, const std::vector<std::u16string>& strings);
};
void SetDiagSink(DiagSink* sink);  // for tests, and for the logger

// The one way diagnostic lines leave the library (formats as the platform's wide printf). Callers go
// through WY_TRACE, so that a line whose flag is off costs no formatting of its arguments.
void Trace(long flag, const char16_t* format, ...);
bool TraceEnabled(long flag);
#define WY_TRACE(flag, ...)                                    \
  do {                                                         \
    if (::wy::TraceEnabled(flag)) ::wy::Trace(flag, __VA_ARGS__); \
  } while (0)
std::u16string HrText(HRESULT hr);  // "[0x%08X; literal]"

// Who the process runs as.
struct Identity {
  uid_t uid = 0;
  std::u16string user;                 // the account's name
  std::vector<std::u16string> groups;  // the names of its groups
  std::u16string process;              // the program's file name
};
Identity CurrentIdentity();
void SetIdentityForTest(const Identity* identity);  // NULL: the real one again

// Process-wide state, behind the global lock.
struct State {
  CQeCritSect lock;
  bool initialised = false;
  bool loggerReady = false;
  bool padReady = false;
  zy::UniqueHandle mutex;
  BYTE pad[256] = {};
};
State& Global();
// Changes whenever the store's key may have changed: written by this process (at once, through
// StoreChanged) or by another (its last write time, looked at again after 50 ms). Caches of what the
// key holds are valid while it stays the same; there are none while the key does not exist. Call
// under the global lock.
uint64_t StoreGeneration();
void StoreChanged();

// Tests that change the machine root: start-up runs again, the mutex, the login cache and the cached
// identity go (so that a test sees the lines of the identity's first look-up).
void ResetForTest();

// The store's common security descriptor, for its key and its mutex: revision 1, an access list
// (revision 2) of one allowed entry of 0x1F003F (every standard right and SYNCHRONIZE) for each of the
// administrators, the system account, the local service, the network service and the creator-owner,
// in that order.
constexpr DWORD kCommonAccess = 0x1F003F;
class CommonSecurity {
 public:
  CommonSecurity() = default;
  CommonSecurity(const CommonSecurity&) = delete;
  CommonSecurity& operator=(const CommonSecurity&) = delete;
  // "_CreateCommonSecurityDescriptor": S_OK, or the failure of a step (its line written).
  HRESULT Build();
  // The descriptor as security attributes, not inheritable; valid while this object lives.
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  SECURITY_DESCRIPTOR descriptor_{};
  std::vector<BYTE> dacl_;
  SECURITY_ATTRIBUTES attributes_{};
};
// Tests: the well-known account whose SID cannot be made (-1: none), a failure of the descriptor.
void SetRefusedSidForTest(int type);

HRESULT Initialize();
// S_OK with *allowed set, or the failure of reading the list.
HRESULT VerifyCallingAccount(BOOL* allowed);
// Start-up and, unless `checkAccount` is false, the account check turned into E_WYENCRYPT_BAD_ACCOUNT.
HRESULT Enter(bool checkAccount);

// Audit events. A failure takes the first id of its pair without a started logger, the second with.
void AuditSuccess(DWORD id);
void AuditFailure(DWORD firstId, HRESULT hr);

// Runs an export's body with its entry and exit lines; anything thrown ends it with E_UNEXPECTED and,
// when `caughtFailureId` is non-zero, that failure audit event. The caught-exception report names the
// export's own place in its source file.
template <typename Body>
HRESULT Export(const char16_t* name, DWORD caughtFailureId, Body body,
               SourcePlace where = SourcePlace::Here());

// The same catch for the internal functions that end an exception themselves: E_UNEXPECTED after the
// report naming the function's place.
template <typename Body>
HRESULT Guarded(const char16_t* name, Body body, SourcePlace where = SourcePlace::Here());

// An internal function's entry and exit lines (flag 1) around its body, which returns an HRESULT.
template <typename Body>
HRESULT Internal(const char16_t* name, Body body) {
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", name);
  const HRESULT hr = body();
  WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", name, HrText(hr).c_str());
  return hr;
}

// "Exception caught in <function>" and the caught-exception report (event 100) with the source file's
// name and the line.
void ReportCaught(const char16_t* function, const SourcePlace& where);

// The mutex, waited for up to 10 s. S_OK when owned; E_WYENCRYPT_TIMEOUT (nothing owned) when the
// wait timed out or was abandoned; the wait's failure otherwise.
class MutexOwner {
 public:
  explicit MutexOwner(bool writing);
  MutexOwner(const MutexOwner&) = delete;
  MutexOwner& operator=(const MutexOwner&) = delete;
  ~MutexOwner();
  HRESULT result() const { return hr_; }

 private:
  CQeAutoLock global_;
  HRESULT hr_ = E_UNEXPECTED;
  bool owned_ = false;
};

template <typename Body>
HRESULT Guarded(const char16_t* name, Body body, SourcePlace where) {
  try {
    return body();
  } catch (...) {
    try {
      ReportCaught(name, where);
    } catch (...) {  // the report's own failure changes nothing
    }
    return E_UNEXPECTED;
  }
}

template <typename Body>
HRESULT Export(const char16_t* name, DWORD caughtFailureId, Body body, SourcePlace where) {
  WY_TRACE(kExports, u"Entering WyEncrypt!%s()", name);
  HRESULT hr;
  try {
    hr = body();
  } catch (...) {
    hr = E_UNEXPECTED;
    try {
      ReportCaught(name, where);
      if (caughtFailureId != 0) AuditFailure(caughtFailureId, hr);
    } catch (...) {  // nothing leaves an export
    }
  }
  WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", name, HrText(hr).c_str());
  return hr;
}

}  // namespace wy
