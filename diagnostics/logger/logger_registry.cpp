/*
 * Keeps one registry key open and moves values through it: Create or Open fills key_, the reads
 * and writes use it, and Close drops it. Without an open key the reads and writes stop early, with
 * ERROR_INVALID_HANDLE or an empty optional. The optional readers fold every failure into nullopt,
 * so their callers cannot tell a missing value from a failed read.
 */
#include "diagnostics/logger/logger_registry.h"

#include <cstring>
#include <vector>

namespace qelog {

LONG RegKey::Create(const std::u16string& path, HKEY parent) {
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         key_.put(), nullptr);
}

LONG RegKey::Open(const std::u16string& path, HKEY parent) {
  return RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, key_.put());
}

void RegKey::Close() { key_.reset(); }

LONG RegKey::ReadBytes(const char16_t* name, void* data, DWORD size) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  // Zeroing first makes a short value readable: one stored byte 05 comes back through ReadDword as
  // 5.
  std::memset(data, 0, size);
  DWORD type = 0, got = size;
  return RegQueryValueExW(key_.get(), name, nullptr, &type, static_cast<BYTE*>(data), &got);
}

std::optional<DWORD> RegKey::ReadDword(const char16_t* name) const {
  DWORD value = 0;
  if (ReadBytes(name, &value, sizeof value) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

std::optional<std::u16string> RegKey::ReadString(const char16_t* name) const {
  if (!key_) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // A stored string may lack its terminator, so one zero unit is added: size 6 gives 4 units.
  std::vector<char16_t> buffer(size / 2 + 1, u'\0');
  DWORD got = static_cast<DWORD>(buffer.size() * 2);
  if (RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS)
    return std::nullopt;
  return std::u16string(buffer.data());
}

LONG RegKey::WriteDword(const char16_t* name, DWORD value) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegKey::WriteString(const char16_t* name, const std::u16string& value) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  // The byte count includes the terminator, so "ab" is stored as 6 bytes.
  return RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * 2));
}

}  // namespace qelog
