// Writes a DWORD setting under HKEY_LOCAL_MACHINE of the test's machine root, creating the key.
#pragma once

#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

namespace chw::test {

inline bool SetDword(const char16_t* keyPath, const char16_t* name, DWORD value) {
  zy::UniqueKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace chw::test
