/*
 * Builds each settings struct from its defaults and lets registry values replace them one by one.
 * Each call opens the key anew, so a changed value is seen at the next read. A missing key or
 * value, or one of the wrong type, is no error: the default stays.
 */
#include "settings/chw_settings.h"

#include <algorithm>

#include "platform/base/text.h"
#include "settings/odbc_login.h"
#include "platform/os/registry.h"

namespace chw {
namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch";

class Key {
 public:
  Key() {
    // A null key makes each later read a no-op and tells the destructor there is nothing to close.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  void Dword(const char16_t* name, uint32_t& value) const {
    if (key_ == nullptr) return;
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data) {
      value = data;
    }
  }
  void Dword(const char16_t* name, uint32_t& value, uint32_t lowest, uint32_t highest) const {
    Dword(name, value);
    // Applies to whatever value holds by now: a ConnectRetryMs of 5 becomes 10, while an absent
    // one keeps 2000.
    value = std::clamp(value, lowest, highest);
  }
  void Text(const char16_t* name, std::string& value) const {
    if (key_ == nullptr) return;
    char16_t buffer[256] = {};
    // Holds back one character because registry text may lack its terminator: "ab" stored as 4
    // bytes gets its zero at index 2. Longer than 510 bytes, the query fails and the default
    // stays.
    DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      buffer[size / sizeof(char16_t)] = 0;
      value = zy::ToU8(std::u16string(buffer));
    }
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

Timings ReadTimings() {
  Timings t;
  Key key;
  key.Dword(u"ConnectRetryMs", t.connectRetryMs, 10, 60000);
  key.Dword(u"AuthWaitMs", t.authWaitMs, 100, 120000);
  key.Dword(u"HeartbeatMs", t.heartbeatMs, 100, 300000);
  key.Dword(u"HeartbeatReplyMs", t.heartbeatReplyMs, 100, 120000);
  key.Dword(u"PeekWaitMs", t.peekWaitMs, 100, 300000);
  key.Dword(u"WatchRetryMs", t.watchRetryMs, 10, 300000);
  key.Dword(u"MaxQueuedEvents", t.queueLimit, 16, 100000);
  return t;
}

OdbcSettings ReadOdbcSettings() {
  OdbcSettings s;
  Key key;
  key.Text(u"OdbcDriver", s.driver);
  key.Text(u"OdbcLocalServer", s.localServer);
  key.Dword(u"OdbcPort", s.port);
  return s;
}

}  // namespace chw
