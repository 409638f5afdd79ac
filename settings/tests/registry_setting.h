// Writes a DWORD setting under HKEY_LOCAL_MACHINE of the test's machine root, creating the key.
#pragma once

#include "platform/os/registry.h"

namespace chw::test {

inline bool SetDword(const char16_t* keyPath, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool written =
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace chw::test
