// Another process steering running loggers, as an administration tool does: writes one broadcast
// time stamp (an automation date) and, optionally, the "Writing Enabled" value.
// Usage: logger_broadcast_writer <value name> <date as a decimal number> [writing enabled]
#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/os/registry.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc > 3) {
    HKEY values = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Broadcast\\Values",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &values, nullptr) != ERROR_SUCCESS)
      return 1;
    const DWORD on = static_cast<DWORD>(std::atoi(argv[3]));
    RegSetValueExW(values, u"Writing Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(values);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Broadcast", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  const double date = std::strtod(argv[2], nullptr);
  const std::u16string name = zy::ToU16(argv[1]);
  const LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&date), sizeof date);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : 1;
}
