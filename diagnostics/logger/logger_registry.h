// The logger's registry keys under HKEY_LOCAL_MACHINE, and an open key with the reads and writes the
// logger makes.
#pragma once

#include <optional>
#include <string>

#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

namespace qelog {

inline constexpr const char16_t* kProductKey = u"Software\\Quorvel Systems\\Quorvel Orvane";
inline constexpr const char16_t* kSettingsKey = u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr";
inline constexpr const char16_t* kGridKey =
    u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid";
inline constexpr const char16_t* kProcessKey = u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Process";
inline constexpr const char16_t* kBroadcastKey =
    u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Broadcast";
inline constexpr const char16_t* kBroadcastValuesKey =
    u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Broadcast\\Values";

class RegKey {
 public:
  // Opens `path` under `parent` (HKLM by default), creating it when missing. A Win32 error code.
  LONG Create(const std::u16string& path, HKEY parent = HKEY_LOCAL_MACHINE);
  LONG Open(const std::u16string& path, HKEY parent = HKEY_LOCAL_MACHINE);
  void Close();
  HKEY Get() const { return key_.get(); }
  bool IsOpen() const { return static_cast<bool>(key_); }

  // Up to `size` bytes of the value whatever its type; the rest of `data` stays zero. A Win32 error
  // code (ERROR_MORE_DATA when the value is longer).
  LONG ReadBytes(const char16_t* name, void* data, DWORD size) const;
  // Four bytes whatever the type.
  std::optional<DWORD> ReadDword(const char16_t* name) const;
  std::optional<std::u16string> ReadString(const char16_t* name) const;
  LONG WriteDword(const char16_t* name, DWORD value) const;
  LONG WriteString(const char16_t* name, const std::u16string& value) const;

 private:
  zy::UniqueKey key_;
};

}  // namespace qelog
