// Inside the performance-counter library: what its parts share.
//
// Lock order: the interval lock, then an object's in-process lock, then the variables lock. Across
// processes, each object's named mutex guards its section's header and lists; it is taken only with
// the object's in-process lock held and never waited for longer than 60 s.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/qesync.h"
#include "diagnostics/perf_objects.h"
#include "platform/base/wintypes.h"

namespace qeperf {

// Time seam: whole seconds since 1970 (UTC) and the local time, settable by tests.
uint32_t NowSeconds();
SYSTEMTIME NowLocal();
void SetClockForTest(uint32_t (*seconds)(), SYSTEMTIME (*local)());

// The executable's file name without folder and extension; "Perflib" until the library has loaded.
const std::u16string& ProcessName();

// Registry under HKEY_LOCAL_MACHINE (the product key and the service keys).
extern const char16_t kProductKey[];       // Software\Quorvel Systems\Quorvel Orvane
extern const char16_t kVariablesKey[];     // <product>\QeLogMgr\PerformanceCounterVariables
std::u16string ServiceKey(uint32_t object);      // SYSTEM\CurrentControlSet\Services\<service>
bool RegReadDword(const std::u16string& key, const char16_t* name, DWORD& value);
bool RegReadString(const std::u16string& key, const char16_t* name, std::u16string& value);
LONG RegWriteDword(const std::u16string& key, const char16_t* name, DWORD value);
LONG RegWriteString(const std::u16string& key, const char16_t* name, const std::u16string& value);
void RegRemoveValue(const std::u16string& key, const char16_t* name);
bool RegKeyExists(const std::u16string& key);

// Under the object's lock: reloads the instance-name lists and computes the object's layout.
Layout ComputeObjectLayout(uint32_t object);

// Performance variables: the names of instance type 1 ("Ports") and 2 ("Integrations").
void ReloadLists();  // from the registry, under the variables lock
std::array<uint32_t, 3> ListCounts();
std::vector<std::u16string> ListNames(uint8_t instanceType);

// Application events of the source "QuorvelOrvane_LogMgr", category 1.
constexpr uint16_t kWarning = 2;  // EVENTLOG_WARNING_TYPE
constexpr uint16_t kError = 1;
// (process name; object text; the further texts).
void ReportObjectEvent(uint32_t object, DWORD id, std::initializer_list<std::u16string> more);
void ReportEvent(WORD type, DWORD id, std::initializer_list<std::u16string> strings);
// "%s (%s)" of the object's display name (resource catalogue of the system language, else the
// English one, else empty) and its service name.
std::u16string ObjectText(uint32_t object);

// Registration of one object in language `language` (a primary language id).
HRESULT RegisterObject(uint32_t object, uint32_t language);
uint32_t RegistrationLanguage();

// Exceptions at an export: a thrown result code is returned as it is, anything else as E_FAIL.
// `line` names the place, as the report of a caught exception would.
HRESULT CaughtAt(int line);

}  // namespace qeperf
