// The registry: keys and typed values with Win32 semantics, kept in <root>/registry.db (SQLite, WAL)
// and shared by every process that uses the same machine root.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/os/handle.h"
#include "platform/os/os_errors.h"
#include "platform/os/security.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_HAS_CHILDREN = 1020;

// Keys. Key and value names are case-insensitive; the spelling given at creation is kept.
// A subkey path may name several levels ("A\B\C"); empty levels are skipped.
ZY_PLATFORM_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
ZY_PLATFORM_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
ZY_PLATFORM_API LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
ZY_PLATFORM_API LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
ZY_PLATFORM_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
ZY_PLATFORM_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
ZY_PLATFORM_API LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
ZY_PLATFORM_API LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
ZY_PLATFORM_API LSTATUS RegCloseKey(HKEY key);
ZY_PLATFORM_API LSTATUS RegFlushKey(HKEY key);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys. An empty subKey names `key` itself.
ZY_PLATFORM_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
ZY_PLATFORM_API LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes the subkey with everything below it; a NULL subKey empties `key` (values and subkeys).
ZY_PLATFORM_API LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
ZY_PLATFORM_API LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);

// Values. A NULL or empty name is the key's default value.
ZY_PLATFORM_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
ZY_PLATFORM_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
ZY_PLATFORM_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
ZY_PLATFORM_API LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
ZY_PLATFORM_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
ZY_PLATFORM_API LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);

// Enumeration: subkeys in case-insensitive alphabetical order, values in the order they were created.
ZY_PLATFORM_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classChars, FILETIME* lastWriteTime);
ZY_PLATFORM_API LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classChars, FILETIME* lastWriteTime);
ZY_PLATFORM_API LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars);
ZY_PLATFORM_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
ZY_PLATFORM_API LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
ZY_PLATFORM_API LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);
ZY_PLATFORM_API LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);

// Signals `event` once when the key (or, with watchSubtree, anything below it) changes, in this or
// another process. Only the asynchronous form with an event is offered; the synchronous form blocks
// until the change.
ZY_PLATFORM_API LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous);

// Only the local machine is reachable: a NULL, empty or local name gives the predefined key back,
// any other machine ERROR_BAD_NETPATH.
ZY_PLATFORM_API LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result);
ZY_PLATFORM_API LSTATUS RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result);

// Key security is kept and not enforced: the access list that is set (with DACL_SECURITY_INFORMATION;
// owner and group are not kept) is what reading gives back, as a self-relative descriptor; a key
// that never had one set gives an empty list. A malformed list is ERROR_INVALID_ACL.
ZY_PLATFORM_API LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
ZY_PLATFORM_API LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD size);

// Hive files are .reg texts (see registry_text.h): save writes the key's tree, restore and load read
// one into the key, unload deletes the loaded tree, replace is accepted and ignored.
ZY_PLATFORM_API LSTATUS RegSaveKeyW(HKEY key, LPCWSTR file, const SECURITY_ATTRIBUTES* security);
ZY_PLATFORM_API LSTATUS RegRestoreKeyW(HKEY key, LPCWSTR file, DWORD flags);
ZY_PLATFORM_API LSTATUS RegLoadKeyW(HKEY key, LPCWSTR subKey, LPCWSTR file);
ZY_PLATFORM_API LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR subKey);
ZY_PLATFORM_API LSTATUS RegReplaceKeyW(HKEY key, LPCWSTR subKey, LPCWSTR newFile, LPCWSTR oldFile);

namespace zy {

// The reason of the last registry failure of this thread, for messages ("registry.db ... is not a
// database"); empty when there was none.
ZY_PLATFORM_API std::string RegistryErrorText();

// The full path of an open key, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\X"; empty for an invalid handle.
ZY_PLATFORM_API std::u16string RegKeyPath(HKEY key);

// True when two key or value names are the same name (names compare case-insensitively).
ZY_PLATFORM_API bool RegNamesEqual(std::u16string_view a, std::u16string_view b);

// A predefined root by its name ("HKEY_LOCAL_MACHINE" or "HKLM", ...), NULL when it is none.
ZY_PLATFORM_API HKEY RegRootByName(std::u16string_view name);

// What a caller keeps beside values it read, to tell later without reading them again whether they
// may have changed: two equal valid stamps of one store mean that no process wrote to it in between.
// A write through a store, in any process, moves the stamp at once; the store file replaced or
// changed outside a store moves it once the file is looked at again, which a stamp of a predefined
// root does when nothing in the process looked at it in the last few milliseconds. Take the stamp
// before the reads it covers. An invalid stamp (a write under way, no usable change marks) equals no
// other.
struct RegStamp {
  uint64_t store = 0, file = 0, mark = 0;
  bool valid() const { return store != 0; }
  bool operator==(const RegStamp& o) const { return valid() && store == o.store && file == o.file && mark == o.mark; }
};
// The stamp of the store behind `key` (a predefined root: the current machine root's store; an open
// key: the store it was opened in).
ZY_PLATFORM_API RegStamp RegChangeStamp(HKEY key);

// While one lives on a thread, the calls there on predefined roots look at the store file (for being
// replaced or changed outside a store) once rather than each time: one operation made of several
// registry reads pays that once. Changes written through a store are seen at once all the same.
class ZY_PLATFORM_API RegFileCheckScope {
 public:
  RegFileCheckScope();
  ~RegFileCheckScope();
  RegFileCheckScope(const RegFileCheckScope&) = delete;
  RegFileCheckScope& operator=(const RegFileCheckScope&) = delete;
};

}  // namespace zy
