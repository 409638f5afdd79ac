// Start-up, account check, audit events and diagnostic lines of the credential store.
#include "security/wyencrypt/wy_frame.h"

#include <grp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>

#include "common/qeexceptionreport.h"
#include "common/qehresult.h"
#include "platform/base/format.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/machine_info.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/sync.h"
#include "security/wyencrypt/wy_login.h"

namespace wy {
namespace {

constexpr DWORD kErrorNoneMapped = 1332;  // an account without a name

std::atomic<DiagSink*> g_sink{nullptr};
std::mutex g_identityLock;
const Identity* g_testIdentity = nullptr;  // guarded by g_identityLock

// The names behind the process's ids, looked up again only when the ids change.
struct IdentityCache {
  bool filled = false;
  uid_t uid = 0;
  gid_t gid = 0;
  Identity identity;
};
IdentityCache g_identity;  // guarded by g_identityLock

// How long an answer drawn from the store's key or the process's ids is used before they are looked at
// again (this process's own writes are seen at once).
constexpr auto kStoreRecheck = std::chrono::milliseconds(50);

// What was last seen of the store's key, behind the global lock.
struct StoreWatch {
  bool known = false;  // the key exists and `stamp` is its last write time
  uint64_t stamp = 0;
  std::chrono::steady_clock::time_point checkedAt{};
  uint64_t generation = 1;
};
StoreWatch& Watch() {
  static auto* w = new StoreWatch;
  return *w;
}

void ForgetStore() {
  StoreWatch& w = Watch();
  w.known = false;
  ++w.generation;
}

// The last account check: its answer for these ids while the store's key is unchanged (guarded by
// the global lock).
struct AccountDecision {
  uint64_t generation = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool allowed = false;
  std::chrono::steady_clock::time_point idsReadAt{};
};
AccountDecision g_decision;

// The account's name (the platform's account lookup); its number when the account has no entry.
std::u16string UserName(uid_t uid) {
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_GetWindowsAccount");
  passwd pw{}, *out = nullptr;
  char buf[4096];
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for the TOKEN_USER for this process", int(sizeof buf));
  HRESULT hr = S_OK;
  std::u16string name;
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &out) == 0 && out) {
    name = zy::ToU16(out->pw_name);
  } else {
    hr = HRESULT_FROM_WIN32(kErrorNoneMapped);
    WY_TRACE(kAlways, u"LookupAccountSid() failed; GetLastError() returned %s", HrText(hr).c_str());
    name = zy::ToU16(std::to_string(uid));
  }
  WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", u"_GetWindowsAccount", HrText(hr).c_str());
  return name;
}

std::u16string GroupName(gid_t gid) {
  group gr{}, *out = nullptr;
  char buf[4096];
  if (getgrgid_r(gid, &gr, buf, sizeof buf, &out) == 0 && out) return zy::ToU16(out->gr_name);
  return zy::ToU16(std::to_string(gid));
}

// The program's path; empty, after the failure line, when it cannot be read.
std::string ProgramPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  const HRESULT hr = HRESULT_FROM_WIN32(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  WY_TRACE(kAlways, u"GetModuleFileName() failed; GetLastError () returned %s", HrText(hr).c_str());
  return {};
}

std::u16string ProcessName() {
  std::u16string name;
  Internal(u"_GetProcessName", [&] {
    const std::string path = ProgramPath();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    name = zy::ToU16(path.substr(path.rfind('/') + 1).substr(0, MAX_PATH));
    return S_OK;
  });
  return name;
}

// The names of the process's groups (its token's group list).
std::vector<std::u16string> GroupNames(gid_t gid) {
  std::vector<gid_t> gids(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for the TOKEN_GROUP for this process", int(gids.size() * sizeof(gid_t)));
  const int n = getgroups(static_cast<int>(gids.size()), gids.data());
  if (n < 0)
    WY_TRACE(kAlways, u"GetTokenInformation() failed; GetLastError() returned %s",
             HrText(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)).c_str());
  gids.resize(n > 0 ? static_cast<size_t>(n) : 0);
  gids.push_back(gid);
  std::vector<std::u16string> names;
  for (gid_t g : gids) names.push_back(GroupName(g));
  return names;
}

bool IsAdministrator(const Identity& me) {
  if (me.uid == 0) return true;
  for (const auto& g : me.groups)
    if (g == u"root") return true;
  return false;
}

// The accounts and groups the administrator allows, from the store's key; empty when not set.
HRESULT AllowedAccounts(std::vector<std::u16string>& out) {
  zy::UniqueKey key;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put());
  if (e == ERROR_FILE_NOT_FOUND) return S_OK;
  if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
  DWORD type = 0, size = 0;
  e = RegQueryValueExW(key.get(), kAllowedAccounts, nullptr, &type, nullptr, &size);
  std::u16string data;
  if (e == ERROR_SUCCESS && type == REG_MULTI_SZ && size >= 2) {
    data.resize(size / 2);
    e = RegQueryValueExW(key.get(), kAllowedAccounts, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size / 2);
  }
  key.reset();
  if (e == ERROR_FILE_NOT_FOUND) return S_OK;
  if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
  if (type != REG_MULTI_SZ) {
    WY_TRACE(kDetail, u"The data found in '%s' is not the proper data type. Expected: %d; Actual: %d", kAllowedAccounts,
          int(REG_MULTI_SZ), int(type));
    return S_OK;  // a list the administrator did not write as one allows nobody
  }
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find(u'\0', at);
    if (end == std::u16string::npos) end = data.size();
    if (end > at) out.emplace_back(data.substr(at, end - at));
    at = end + 1;
  }
  return S_OK;
}

void ReportToEventLog(WORD type, WORD category, DWORD id, const std::vector<std::u16string>& strings) {
  std::vector<LPCWSTR> ptrs;
  for (const auto& s : strings) ptrs.push_back(s.c_str());
  HANDLE log = RegisterEventSourceW(nullptr, kEventSource);
  if (!log) return;
  ReportEventW(log, type, category, id, nullptr, static_cast<WORD>(ptrs.size()), 0, ptrs.data(), nullptr);
  DeregisterEventSource(log);
}

void WriteAudit(WORD type, DWORD id, const HRESULT* hr) {
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_WriteAuditEvent");
  if ((id == 2009 || id == 2015 || id == 2018) && !TraceEnabled(kAuditSuccess)) {
    WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", u"_WriteAuditEvent", HrText(S_FALSE).c_str());
    return;
  }
  Identity me = CurrentIdentity();
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(computer, &n)) computer[0] = 0;
  std::u16string account = (std::u16string(computer) + u"\\" + me.user).substr(0, MAX_PATH);
  std::vector<std::u16string> strings = {account, IsAdministrator(me) ? u"1" : u"0", me.process};
  DiagSink* sink = g_sink.load();
  if (hr) {
    strings.push_back(HrText(*hr));
    if (Global().loggerReady && sink) strings.push_back(sink->DiagnosticFile());
  }
  // The event's own result is not looked at: auditing never changes the call's result.
  if (sink) sink->LogEvent(type, 9, id, strings);
  else ReportToEventLog(type, 9, id, strings);
  WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", u"_WriteAuditEvent", HrText(S_OK).c_str());
}

}  // namespace

void DiagSink::LogEvent(WORD type, WORD category, DWORD id, const std::vector<std::u16string>& strings) {
  ReportToEventLog(type, category, id, strings);
}

void SetDiagSink(DiagSink* sink) { g_sink.store(sink); }

bool TraceEnabled(long flag) {
  DiagSink* sink = g_sink.load();
  return sink && (flag == kAlways || sink->Enabled(flag));
}

void Trace(long flag, const char16_t* format, ...) {
  if (!TraceEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string line = zy::VFormatW(format, args);
  va_end(args);
  if (DiagSink* sink = g_sink.load()) sink->Write(flag, line);
}

std::u16string HrText(HRESULT hr) {
  CQeAutoBstr text = FormatHResult(hr);
  return text.Get() ? std::u16string(text.Get()) : std::u16string();
}

Identity CurrentIdentity() {
  std::lock_guard<std::mutex> lock(g_identityLock);
  if (g_testIdentity) return *g_testIdentity;
  // Supplementary groups change only with the ids here (dropping privileges changes them), so the
  // group list is read again only when the effective ids change.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  IdentityCache& c = g_identity;
  if (!c.filled || c.uid != uid || c.gid != gid) {
    Identity me;
    me.uid = uid;
    me.user = UserName(uid);
    me.groups = GroupNames(gid);
    me.process = c.filled ? c.identity.process : ProcessName();
    c = IdentityCache{true, uid, gid, me};
  }
  return c.identity;
}

void SetIdentityForTest(const Identity* identity) {
  std::lock_guard<std::mutex> lock(g_identityLock);
  g_testIdentity = identity;
}

State& Global() {
  static State* state = new State;  // lives until the process ends; the unload hook closes the handle
  return *state;
}

namespace {

std::atomic<int> g_refusedSid{-1};

// "_GetSpecifiedSid": the SID of a well-known account, sized by a first call that must fail with
// ERROR_INSUFFICIENT_BUFFER.
HRESULT GetSpecifiedSid(WELL_KNOWN_SID_TYPE type, std::vector<BYTE>& sid) {
  return Internal(u"_GetSpecifiedSid", [&] {
    return Guarded(u"_GetSpecifiedSid", [&] {
      DWORD size = 0;
      BOOL sized = FALSE;
      if (g_refusedSid.load() == static_cast<int>(type)) SetLastError(ERROR_INVALID_PARAMETER);  // as for a type it has not
      else sized = CreateWellKnownSid(type, nullptr, nullptr, &size);
      if (sized || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        const DWORD e = GetLastError();
        const HRESULT hr = e != ERROR_SUCCESS ? HRESULT_FROM_WIN32(e) : E_UNEXPECTED;
        WY_TRACE(kAlways, u"CreateWellKnownSid() failed; GetLastError() returned %s", HrText(hr).c_str());
        return hr;
      }
      WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for the SID", int(size));
      sid.assign(size, 0);
      if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        WY_TRACE(kAlways, u"CreateWellKnownSid() failed; GetLastError() returned %s", HrText(hr).c_str());
        return hr;
      }
      return S_OK;
    });
  });
}

// "_AddUserAceToDacl": the account's entry appended to the list, which the first call makes (five
// times the first SID's length plus 96 bytes, zero-filled).
HRESULT AddUserAceToDacl(WELL_KNOWN_SID_TYPE type, std::vector<BYTE>& dacl) {
  return Internal(u"_AddUserAceToDacl", [&] {
    return Guarded(u"_AddUserAceToDacl", [&] {
      std::vector<BYTE> sid;
      HRESULT hr = GetSpecifiedSid(type, sid);
      if (FAILED(hr)) return hr;
      auto* acl = reinterpret_cast<PACL>(dacl.data());
      if (dacl.empty()) {
        const DWORD size = 5 * GetLengthSid(sid.data()) + 96;
        WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for the DACL", int(size));
        dacl.assign(size, 0);
        acl = reinterpret_cast<PACL>(dacl.data());
        if (!InitializeAcl(acl, size, ACL_REVISION)) {
          hr = HRESULT_FROM_WIN32(GetLastError());
          WY_TRACE(kAlways, u"InitializeAcl() failed; GetLastError() returned %s", HrText(hr).c_str());
          dacl.clear();
          return hr;
        }
      }
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, 0, kCommonAccess, sid.data())) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        WY_TRACE(kAlways, u"AddAccessAllowedAce() failed; GetLastError() returned %s", HrText(hr).c_str());
        return hr;
      }
      return S_OK;
    });
  });
}

// "_AddUserAcesToDacl": the five accounts in their order.
HRESULT AddUserAcesToDacl(std::vector<BYTE>& dacl) {
  return Internal(u"_AddUserAcesToDacl", [&] {
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinLocalServiceSid,
                                     WinNetworkServiceSid, WinCreatorOwnerSid}) {
      const HRESULT hr = AddUserAceToDacl(type, dacl);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

}  // namespace

void SetRefusedSidForTest(int type) { g_refusedSid.store(type); }

HRESULT CommonSecurity::Build() {
  return Internal(u"_CreateCommonSecurityDescriptor", [&] {
    dacl_.clear();
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      WY_TRACE(kAlways, u"InitializeSecurityDescriptor() failed; GetLastError() returned %s", HrText(hr).c_str());
      return hr;
    }
    HRESULT hr = AddUserAcesToDacl(dacl_);
    if (FAILED(hr)) return hr;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(dacl_.data()), FALSE)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      WY_TRACE(kAlways, u"SetSecurityDescriptorDacl() failed; GetLastError() returned %s", HrText(hr).c_str());
      return hr;
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return S_OK;
  });
}

HRESULT Initialize() {
  State& s = Global();
  CQeAutoLock guard(&s.lock, TRUE);
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_Initialize");
  if (s.initialised) {
    WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", u"_Initialize", HrText(S_OK).c_str());
    return S_OK;
  }
  DiagSink* sink = g_sink.load();
  s.loggerReady = sink && sink->Start();
  CommonSecurity security;
  if (const HRESULT built = security.Build(); FAILED(built)) {
    WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", u"_Initialize", HrText(built).c_str());
    return built;
  }
  if (!s.mutex) {
    s.mutex.reset(CreateMutexW(security.Attributes(), FALSE, kMutexName));
    if (!s.mutex) {
      HRESULT e = HRESULT_FROM_WIN32(GetLastError());
      WY_TRACE(kAlways, u"CreateMutex(%s) failed; GetLastError() returned %s", kMutexName, HrText(e).c_str());
      WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", u"_Initialize", HrText(E_WYENCRYPT_BAD_ACCOUNT).c_str());
      return E_WYENCRYPT_BAD_ACCOUNT;
    }
  }
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_GenerateRandomNumber");
  HRESULT hr = S_OK;
  WY_TRACE(kDetail, u"Generating cryptographically secure random number");
  if (RAND_bytes(s.pad, 254) == 1) {
    s.padReady = true;
  } else {
    WY_TRACE(kAlways, u"CryptGenRandom() failed; GetLastError() returned %s", HrText(E_FAIL).c_str());
    hr = E_FAIL;
  }
  WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", u"_GenerateRandomNumber", HrText(hr).c_str());
  if (FAILED(hr)) hr = S_FALSE;
  s.initialised = true;
  WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %s", u"_Initialize", HrText(hr).c_str());
  return hr;
}

HRESULT VerifyCallingAccount(BOOL* allowed) {
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_VerifyCallingAccount");
  *allowed = FALSE;
  HRESULT hr = S_OK;
  bool testing;
  {
    std::lock_guard<std::mutex> lock(g_identityLock);
    testing = g_testIdentity != nullptr;
  }
  CQeAutoLock guard(&Global().lock, TRUE);
  const uint64_t generation = StoreGeneration();
  AccountDecision& d = g_decision;
  // Reading the ids is a system call each, which costs more than the encryption of a password;
  // the answer for them is reused for a short while, so a process that gives up its privileges is
  // refused within that time.
  const auto now = std::chrono::steady_clock::now();
  const bool fresh = now - d.idsReadAt < kStoreRecheck;
  const uid_t uid = fresh ? d.uid : geteuid();
  const gid_t gid = fresh ? d.gid : getegid();
  if (!testing && d.generation == generation && d.uid == uid && d.gid == gid) {
    *allowed = d.allowed;
    if (!fresh) d.idsReadAt = now;
  } else {
    bool ok = false;
    hr = Internal(u"_ValidateAccount", [&] {
      return Guarded(u"_ValidateAccount", [&] {
        static const std::u16string program = zy::ToU16(ProgramPath());
        WY_TRACE(kDetail, u"Opening the process token for the current process: %s", program.c_str());
        const Identity me = CurrentIdentity();
        std::vector<std::u16string> list;
        HRESULT result = me.uid != 0 ? AllowedAccounts(list) : S_OK;
        ok = me.uid == 0;
        for (const auto& entry : list) {
          if (entry == me.user) ok = true;
          for (const auto& g : me.groups)
            if (entry == g) ok = true;
        }
        return result;
      });
    });
    *allowed = ok;
    if (SUCCEEDED(hr) && !testing) d = AccountDecision{generation, uid, gid, ok, now};
  }
  WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", u"_VerifyCallingAccount", HrText(hr).c_str());
  return hr;
}

HRESULT Enter(bool checkAccount) {
  HRESULT hr = Initialize();
  if (FAILED(hr) || !checkAccount) return hr;
  BOOL allowed = FALSE;
  hr = VerifyCallingAccount(&allowed);
  if (FAILED(hr)) return hr;
  return allowed ? S_OK : E_WYENCRYPT_BAD_ACCOUNT;
}

void AuditSuccess(DWORD id) { WriteAudit(EVENTLOG_AUDIT_SUCCESS, id, nullptr); }

void AuditFailure(DWORD firstId, HRESULT hr) {
  WriteAudit(EVENTLOG_AUDIT_FAILURE, Global().loggerReady ? firstId + 1 : firstId, &hr);
}

void ReportCaught(const char16_t* function, const SourcePlace& where) {
  WY_TRACE(kAlways, u"Exception caught in %s", function);
  const std::string file = where.file;
  const std::u16string source = ::zy::ToU16(file.substr(file.rfind('/') + 1));
  LogCaughtException(source.c_str(), static_cast<LONG>(where.line), E_UNEXPECTED);
}

uint64_t StoreGeneration() {
  StoreWatch& w = Watch();
  const auto now = std::chrono::steady_clock::now();
  if (w.known && now - w.checkedAt < kStoreRecheck) return w.generation;
  // The key's last write time changes with every value written or deleted, by any process.
  FILETIME written{};
  zy::UniqueKey key;
  bool exists = false;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    exists = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &written) == ERROR_SUCCESS;
    key.reset();
  }
  const uint64_t stamp = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  if (!exists || !w.known || stamp != w.stamp) ++w.generation;  // without the key nothing is kept
  w.known = exists;
  w.stamp = stamp;
  w.checkedAt = now;
  return w.generation;
}

void StoreChanged() {
  CQeAutoLock guard(&Global().lock, TRUE);
  ForgetStore();
}

MutexOwner::MutexOwner(bool writing) : global_(&Global().lock, TRUE) {
  State& s = Global();
  WY_TRACE(kDetail, writing ? u"Waiting %d ms for to obtain ownership of %s" : u"Waiting %d ms to obtain ownership of %s",
        int(kMutexWaitMs), kMutexName);
  DWORD w = WaitForSingleObject(s.mutex.get(), kMutexWaitMs);
  if (w == WAIT_OBJECT_0) {
    owned_ = true;
    hr_ = S_OK;
  } else if (w == WAIT_TIMEOUT) {
    WY_TRACE(kDetail, u"Timed out waiting to take ownership of %s", kMutexName);
    hr_ = E_WYENCRYPT_TIMEOUT;
  } else if (w == WAIT_ABANDONED) {
    // The owner died; its half-done write is finished or undone by the next reader. This call
    // reports the wait and hands the mutex straight back.
    WY_TRACE(kDetail, u"Wait abandoned while waiting to take ownership of %s", kMutexName);
    ReleaseMutex(s.mutex.get());
    hr_ = E_WYENCRYPT_TIMEOUT;
  } else {
    hr_ = HRESULT_FROM_WIN32(GetLastError());
    if (writing)
      WY_TRACE(kAlways, u"WaitForSingleObject() failed; GetLastError() returned %s", HrText(hr_).c_str());
    else
      WY_TRACE(kAlways, u"WaitForSingleObject(%s) failed; GetLastError() returned %s", kMutexName, HrText(hr_).c_str());
  }
}

MutexOwner::~MutexOwner() {
  if (owned_) {
    WY_TRACE(kDetail, u"Releasing ownership of %s", kMutexName);
    ReleaseMutex(Global().mutex.get());
  }
}

// Unload: the mutex handle closes and the cached login blobs go.
__attribute__((destructor)) static void Unload() {
  State& s = Global();
  CQeAutoLock guard(&s.lock, TRUE);
  s.mutex.reset();
  ClearLoginCache();
  ForgetStore();
  zy::SecureWipe(s.pad, sizeof s.pad);
  s.padReady = false;
}

void ResetForTest() {
  Unload();
  CQeAutoLock guard(&Global().lock, TRUE);
  Global().initialised = false;
  std::lock_guard<std::mutex> lock(g_identityLock);
  g_identity = IdentityCache{};
}

}  // namespace wy
