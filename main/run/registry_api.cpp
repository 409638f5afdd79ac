/*
 * Wraps the registry calls so that each operation opens its own key, does one thing and lets the
 * owner object close the handle on return; nothing is kept between calls. The reads that take a
 * default turn a failure into that default, and the Set functions return silently when the key
 * does not open. CheckReadable and CreateKey are the two that throw, for callers that must know
 * about a failure.
 */
#include "main/run/registry_api.h"
#include "platform/os/os_owners.h"

namespace zy::mainrun::RegistryAPI {
namespace {

// The key, or an empty owner when it cannot be opened.
zy::UniqueKey OpenKey(HKEY root, const std::string& path, REGSAM access) {
  // The return code is dropped on purpose of the interface: callers test the owner, which stays
  // empty after a failed open.
  zy::UniqueKey key;
  RegOpenKeyExA(root, path.c_str(), 0, access, key.put());
  return key;
}

}  // namespace

// False also for a key that exists but cannot be opened for reading; CheckReadable tells the two
// cases apart.
bool KeyExists(HKEY root, const std::string& path) { return static_cast<bool>(OpenKey(root, path, KEY_READ)); }

void CheckReadable(HKEY root, const std::string& path) {
  zy::UniqueKey h;
  const LSTATUS rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, h.put());
  if (rc == ERROR_SUCCESS) {
    h.reset();
    return;
  }
  // An absent key counts as readable, since there is simply nothing stored yet.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return;
  // The system error number goes into the text when the registry gives no reason of its own.
  std::string why = RegistryErrorText();
  if (why.empty()) why = "the registry cannot be read (system error " + std::to_string(rc) + ")";
  throw RunFailure(static_cast<int32_t>(rc), why, "RegistryAPI");
}

std::optional<RawValue> QueryValue(HKEY root, const std::string& path, const std::string& name, size_t buffer) {
  zy::UniqueKey k = OpenKey(root, path, KEY_READ);
  if (!k) return std::nullopt;
  RawValue v;
  v.data.resize(buffer);
  // Carries the capacity in and the number of bytes stored out, which is why the data is cut to it
  // at the end.
  DWORD size = static_cast<DWORD>(buffer);
  const LSTATUS rc = RegQueryValueExA(k.get(), name.c_str(), nullptr, &v.type, v.data.data(), &size);
  if (rc == ERROR_MORE_DATA) {
    // Returned as a value without bytes but with the flag set, so that the caller can tell "too
    // long" from "missing", which gives an empty optional.
    v.tooLong = true;
    v.data.clear();
    return v;
  }
  if (rc != ERROR_SUCCESS) return std::nullopt;
  v.data.resize(size);
  return v;
}

void CreateKey(HKEY root, const std::string& path) {
  zy::UniqueKey h;
  DWORD disposition = 0;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, h.put(),
                      &disposition) != ERROR_SUCCESS)
    throw RunFailure(1001, "Unable to create the registry key", "RegistryAPI");
}

std::optional<std::string> TryGetStringValue(HKEY root, const std::string& path, const std::string& name) {
  zy::UniqueKey k = OpenKey(root, path, KEY_READ);
  if (!k) return std::nullopt;
  BYTE buf[1024];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  // Without this test, size - 1 would wrap around to a huge length for a value with no bytes.
  if (size == 0) return std::string();
  // The returned bytes less the last one, the terminator.
  return std::string(reinterpret_cast<const char*>(buf), size - 1);
}

std::string GetStringValue(HKEY root, const std::string& path, const std::string& name, const std::string& def) {
  return TryGetStringValue(root, path, name).value_or(def);
}

std::optional<int32_t> TryGetDwordValue(HKEY root, const std::string& path, const std::string& name) {
  zy::UniqueKey k = OpenKey(root, path, KEY_READ);
  if (!k) return std::nullopt;
  BYTE buf[4];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  uint32_t v = 0;
  // Puts the number together from its low byte up: 10 27 00 00 gives 0x2710, which is 10000. A
  // value shorter than four bytes leaves the high bytes 0.
  for (DWORD i = 0; i < size && i < 4; ++i) v |= static_cast<uint32_t>(buf[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

int32_t GetDwordValue(HKEY root, const std::string& path, const std::string& name, int32_t def) {
  // A stored 0 is returned as 0; the default stands in for a failed read, not for a zero.
  return TryGetDwordValue(root, path, name).value_or(def);
}

std::vector<uint8_t> GetBinaryValue(HKEY root, const std::string& path, const std::string& name,
                                    const std::vector<uint8_t>& def) {
  zy::UniqueKey k = OpenKey(root, path, KEY_READ);
  if (!k) return def;
  std::vector<uint8_t> buf(4096);
  DWORD size = static_cast<DWORD>(buf.size());
  DWORD type = 0;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, buf.data(), &size) != ERROR_SUCCESS) return def;
  // Cut to the bytes really read. A value stored with no bytes gives an empty vector, not the
  // default.
  buf.resize(size);
  return buf;
}

void SetStringValue(HKEY root, const std::string& path, const std::string& name, const std::string& value) {
  zy::UniqueKey k = OpenKey(root, path, KEY_WRITE);
  if (!k) return;
  RegSetValueExA(k.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

void SetDwordValue(HKEY root, const std::string& path, const std::string& name, int32_t value) {
  zy::UniqueKey k = OpenKey(root, path, KEY_WRITE);
  if (!k) return;
  // Split as unsigned, low byte first, the order TryGetDwordValue expects, so a negative number
  // comes back unchanged: -1 is stored as FF FF FF FF.
  const uint32_t u = static_cast<uint32_t>(value);
  const BYTE b[4] = {static_cast<BYTE>(u), static_cast<BYTE>(u >> 8), static_cast<BYTE>(u >> 16),
                     static_cast<BYTE>(u >> 24)};
  RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, b, 4);
}

// The bytes are stored as they are, with no terminator. GetBinaryValue reads back at most 4096 of
// them; a longer value gives its default.
void SetBinaryValue(HKEY root, const std::string& path, const std::string& name, const std::vector<uint8_t>& value) {
  zy::UniqueKey k = OpenKey(root, path, KEY_WRITE);
  if (!k) return;
  RegSetValueExA(k.get(), name.c_str(), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

}  // namespace zy::mainrun::RegistryAPI
