/*
 * Supplies database tests with one shared temporary server, registry values that are put back
 * afterwards, and direct access to the server's directory database. The server is started by the
 * first call that needs it, including the calls made inside ReadOne and AddLogin.
 */
#include "common/tests/dbhelper_fixture.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "platform/ado/logins.h"
#include "platform/os/registry.h"
#include "common/zydbhelper.h"
#include "support/sqlite_stmt.h"

namespace zy::dbtest {

namespace {

// The caller must close the returned key.
HKEY OpenProductKey() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CZyDbHelper::kProductKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot open the server's key");
  return key;
}

void Write(const std::u16string& name, const std::optional<std::u16string>& value) {
  HKEY key = OpenProductKey();
  // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8. Without a value
  // the entry is deleted.
  if (value)
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(char16_t)));
  else
    RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
}

}  // namespace

const testbed::TempServer& Server() {
  static const auto* server = [] {
    testbed::ServerOptions options;
    options.users = 2;
    auto* s = new testbed::TempServer(options);
    s->SetAsMachineRoot();
    return s;
  }();
  // Deletes the server when the process exits, since the pointer above would not do so itself.
  static const struct Cleanup {
    ~Cleanup() { delete server; }
  } cleanup;
  return *server;
}

ProductValue::ProductValue(const WCHAR* name, const WCHAR* value) : name_(name) {
  HKEY key = OpenProductKey();
  char16_t buffer[1024] = {};
  // Holds back one unit of the zeroed buffer, so the text is terminated even if it was stored
  // without a terminator.
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  // If the value does not exist, old_ stays empty and the destructor removes the entry again.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS)
    old_ = std::u16string(buffer);
  RegCloseKey(key);
  Write(name_, value ? std::optional<std::u16string>(value) : std::nullopt);
}

ProductValue::~ProductValue() { Write(name_, old_); }

// Returns the first column of the first row as text; no row and a NULL column both give nullopt.
std::optional<std::string> ReadOne(const std::string& sql) {
  sqlite3* db = nullptr;
  const std::string file = Server().layout().directoryDb.string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file);
  }
  // Declared before the statement so that the statement is destroyed first and the connection
  // closes after it.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
  zy::sql::Stmt stmt(db, sql);
  if (!stmt.ok()) throw std::runtime_error(std::string("bad test query: ") + sqlite3_errmsg(db));
  std::optional<std::string> out;
  if (stmt.step() && !stmt.isNull(0)) out = stmt.text(0);
  return out;
}

void AddLogin(const std::u16string& user, const std::u16string& password) {
  ado::AddSqlLogin(Server().layout().instanceFolder, user, password);
}

}  // namespace zy::dbtest
