/*
 * Chooses the factory that opens sessions for a connection string. Factories sit in one
 * process-wide list under lower-case names that may hold a "*", and a lookup returns the first
 * that matches. The built-in names, all served by the SQLite session, are added on the first
 * registration or lookup, whichever comes first.
 */
#include "platform/ado/provider.h"

#include <atomic>
#include <mutex>

#include "platform/ado/internal/sqlite_provider.h"

namespace zy::ado {

namespace {

std::atomic<uint64_t> g_sessions{0};

struct Entry {
  std::u16string name;  // lower case, "*" kept
  ProviderFactory factory;
};

std::mutex g_mutex;
// Callers must hold g_mutex, for reading as well as for changes.
std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

// A name already present keeps its place and only its factory changes, so the search order stays
// that of first registration.
void RegisterLocked(std::u16string_view name, ProviderFactory factory) {
  auto key = AsciiLower(name);
  auto& reg = Registry();
  for (auto& e : reg)
    if (e.name == key) {
      e.factory = std::move(factory);
      return;
    }
  reg.push_back({key, std::move(factory)});
}

void RegisterBuiltinsLocked() {
  static bool done = false;
  if (done) return;
  done = true;
  for (auto name : {u"SQLOLEDB", u"SQLOLEDB.1", u"SQLNCLI*", u"MSOLEDBSQL*", u"SQL Server",
                    u"SQL Server Native Client*", u"SQL Native Client", u"ODBC Driver * for SQL Server"})
    RegisterLocked(name, &OpenSqliteSession);
}

// Only the first "*" is a wildcard. The length test keeps head and tail from overlapping: "odbc
// driver * for sql server" needs at least 12 + 15 characters.
bool Matches(const std::u16string& pattern, const std::u16string& name) {
  auto star = pattern.find(u'*');
  if (star == std::u16string::npos) return pattern == name;
  auto head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  return name.size() >= head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Session::Session() : generation_(++g_sessions) {}

void RegisterProvider(std::u16string_view name, ProviderFactory factory) {
  std::lock_guard lock(g_mutex);
  // Built-ins go in first, so that registering one of their names replaces its factory instead of
  // being overwritten later.
  RegisterBuiltinsLocked();
  RegisterLocked(name, std::move(factory));
}

ProviderFactory FindProvider(const ConnectionProperties& props) {
  std::u16string name = props.provider;
  // MSDASQL is the bridge to ODBC drivers, so the driver's name decides, as it does when no
  // provider is given.
  if (name.empty() || EqualsNoCaseAscii(name, u"MSDASQL") || EqualsNoCaseAscii(name, u"MSDASQL.1")) {
    name = props.driver;
    if (name.empty())
      throw ComError(adErrProviderNotFound,
                     u"Data source name not found and no default driver specified: the connection string "
                     u"names no provider and no driver");
  }
  auto key = AsciiLower(name);
  std::lock_guard lock(g_mutex);
  RegisterBuiltinsLocked();
  for (const auto& e : Registry())
    if (Matches(e.name, key)) return e.factory;
  throw ComError(adErrProviderNotFound, u"Provider cannot be found. It may not be properly installed: \"" + name + u"\"");
}

}  // namespace zy::ado
