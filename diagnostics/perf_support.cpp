// The library's small services: the time seam, the process name, registry values, events, and what
// an export does with an exception.
#include <unistd.h>

#include <ctime>
#include <exception>
#include <sys/time.h>

#include "common/qeexceptionreport.h"
#include "diagnostics/perf_internal.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/registry.h"

namespace qeperf {
namespace {

uint32_t RealSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }
SYSTEMTIME RealLocal() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return t;
}

// NowSeconds and NowLocal call through these pointers. They are not atomic, so a swap must not run
// while another thread reads the clock.
uint32_t (*g_seconds)() = RealSeconds;
SYSTEMTIME (*g_local)() = RealLocal;

// The local static is built on first use, so the load-time constructor below can assign it
// whatever the order of static initialisation. "Perflib" remains when no name can be read.
std::u16string& Name() {
  static std::u16string name = u"Perflib";
  return name;
}

// Library load: the executable's file name without folder and extension (at most 259 characters).
struct ProcessNameAtLoad {
  ProcessNameAtLoad() {
    char path[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return;
    std::string file(path, static_cast<size_t>(n));
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
    file = file.substr(file.find_last_of('/') + 1);
    // Only the last extension goes: "a.b.bin" becomes "a.b". A name whose only dot is its first
    // character stays whole.
    if (const size_t dot = file.find_last_of('.'); dot != std::string::npos && dot > 0) file.resize(dot);
    std::u16string name = zy::ToU16(file);
    if (name.size() > 259) name.resize(259);
    if (!name.empty()) Name() = name;
  }
} g_processNameAtLoad;

// Returns null on failure; otherwise the caller owns the handle and must close it.
HKEY Open(const std::u16string& key, REGSAM access, bool create) {
  HKEY h = nullptr;
  const LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, access, nullptr, &h, nullptr)
                         : RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, access, &h);
  return rc == ERROR_SUCCESS ? h : nullptr;
}

void WriteEvent(WORD type, DWORD id, const std::vector<std::u16string>& strings) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QuorvelOrvane_LogMgr");
  if (!log) return;
  std::vector<LPCWSTR> texts;
  // The pointers refer to the buffers in `strings`, which has to stay unchanged until ReportEventW
  // returns.
  for (const auto& s : strings) texts.push_back(s.c_str());
  ReportEventW(log, type, 1, id, nullptr, static_cast<WORD>(texts.size()), 0, texts.data(), nullptr);
  DeregisterEventSource(log);
}

}  // namespace

uint32_t NowSeconds() { return g_seconds(); }
SYSTEMTIME NowLocal() { return g_local(); }
void SetClockForTest(uint32_t (*seconds)(), SYSTEMTIME (*local)()) {
  // Each null argument restores its own real clock, so one can be replaced without the other.
  g_seconds = seconds ? seconds : RealSeconds;
  g_local = local ? local : RealLocal;
}

const std::u16string& ProcessName() { return Name(); }

const char16_t kProductKey[] = u"Software\\Quorvel Systems\\Quorvel Orvane";
const char16_t kVariablesKey[] = u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\PerformanceCounterVariables";

std::u16string ServiceKey(uint32_t object) {
  return std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + Object(object).service;
}

bool RegReadDword(const std::u16string& key, const char16_t* name, DWORD& value) {
  HKEY h = Open(key, KEY_QUERY_VALUE, false);
  if (!h) return false;
  DWORD type = 0, size = sizeof value;
  const LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(h);
  // `value` counts only after true, since the query is handed its storage before type and size are
  // checked.
  return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value;
}

bool RegReadString(const std::u16string& key, const char16_t* name, std::u16string& value) {
  HKEY h = Open(key, KEY_QUERY_VALUE, false);
  if (!h) return false;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and learns only the type and the size in bytes.
  LONG rc = RegQueryValueExW(h, name, nullptr, &type, nullptr, &size);
  std::u16string buffer;
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // Sizes are in bytes, units in two bytes: "ab" stored with its NUL has size 6, so the buffer
    // gets 4 units and is later cut to 3. The second query is still told 6, so a value that has
    // grown in between fails instead of overrunning.
    buffer.resize(size / 2 + 1);
    rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  } else if (rc == ERROR_SUCCESS) {
    rc = ERROR_INVALID_DATA;
  }
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return false;
  buffer.resize(std::min<size_t>(size / 2, buffer.size()));
  value.assign(buffer.c_str());  // up to the first NUL
  return true;
}

LONG RegWriteDword(const std::u16string& key, const char16_t* name, DWORD value) {
  HKEY h = Open(key, KEY_SET_VALUE, true);
  // Whatever stopped the key from opening is reported as access denied, because Open drops the
  // system's code.
  if (!h) return ERROR_ACCESS_DENIED;
  const LONG rc = RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
  return rc;
}

LONG RegWriteString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY h = Open(key, KEY_SET_VALUE, true);
  if (!h) return ERROR_ACCESS_DENIED;
  // The byte count includes the terminating NUL: "ab" is written as 6 bytes.
  const LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(h);
  return rc;
}

void RegRemoveValue(const std::u16string& key, const char16_t* name) {
  // Opened without creating, so removing a value from a missing key does not make the key.
  if (HKEY h = Open(key, KEY_SET_VALUE, false)) {
    RegDeleteValueW(h, name);
    RegCloseKey(h);
  }
}

// A key that exists but cannot be opened for querying counts as missing.
bool RegKeyExists(const std::u16string& key) {
  HKEY h = Open(key, KEY_QUERY_VALUE, false);
  if (h) RegCloseKey(h);
  return h != nullptr;
}

void ReportEvent(WORD type, DWORD id, std::initializer_list<std::u16string> strings) {
  WriteEvent(type, id, std::vector<std::u16string>(strings));
}

void ReportObjectEvent(uint32_t object, DWORD id, std::initializer_list<std::u16string> more) {
  // The process name and object text come first, so the strings in `more` start at the third
  // insert of the event message.
  std::vector<std::u16string> strings = {ProcessName(), ObjectText(object)};
  strings.insert(strings.end(), more.begin(), more.end());
  WriteEvent(kWarning, id, strings);
}

HRESULT CaughtAt(int line) {
  HRESULT hr = E_FAIL;
  try {
    // Rethrows the exception being handled, so this must be called from within a catch block; with
    // none active, the throw ends the process. A thrown HRESULT keeps its code, and other
    // exceptions become E_FAIL.
    throw;
  } catch (HRESULT code) {
    hr = code;
  } catch (...) {
  }
  LogCaughtException(u"Appmema", line, hr);
  return hr;
}

}  // namespace qeperf
