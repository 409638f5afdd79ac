// The program's registry procedures: key tests, key creation and typed value reads and writes with
// defaults. Paths, names and text pass as UTF-8 (the ANSI code page here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/run/vbrt.h"
#include "platform/os/registry.h"

namespace zy::mainrun::RegistryAPI {

bool KeyExists(HKEY root, const std::string& path);
// Throws RunFailure, with the registry's own reason, when the key cannot be opened for reading for a
// reason other than its absence (a corrupt or unreadable registry store).
void CheckReadable(HKEY root, const std::string& path);

// A value as stored: its registry type and bytes. Empty when the key does not open or the value is
// missing; `tooLong` when it does not fit the buffer.
struct RawValue {
  DWORD type = 0;
  std::vector<uint8_t> data;
  bool tooLong = false;
};
std::optional<RawValue> QueryValue(HKEY root, const std::string& path, const std::string& name, size_t buffer);
// Creates the key (or opens it) and closes it; failure throws error 1001 "Unable to create the
// registry key".
void CreateKey(HKEY root, const std::string& path);

// The default whenever the key does not open for reading or the value cannot be read into the
// buffer of its type (1024 bytes for text with its terminator, 4096 for binary, 4 for a number).
std::string GetStringValue(HKEY root, const std::string& path, const std::string& name, const std::string& def);
int32_t GetDwordValue(HKEY root, const std::string& path, const std::string& name, int32_t def);
// The same reads without a default: empty when the default would be returned.
std::optional<std::string> TryGetStringValue(HKEY root, const std::string& path, const std::string& name);
std::optional<int32_t> TryGetDwordValue(HKEY root, const std::string& path, const std::string& name);
std::vector<uint8_t> GetBinaryValue(HKEY root, const std::string& path, const std::string& name,
                                    const std::vector<uint8_t>& def);

// Nothing is written, and nothing reported, when the key does not open for writing.
void SetStringValue(HKEY root, const std::string& path, const std::string& name, const std::string& value);
void SetDwordValue(HKEY root, const std::string& path, const std::string& name, int32_t value);
void SetBinaryValue(HKEY root, const std::string& path, const std::string& name, const std::vector<uint8_t>& value);

}  // namespace zy::mainrun::RegistryAPI
