// 10,000 CZyVrelDataAccess::FindSubscriberByObjectId calls against the same row reads through the
// SQLite C API with one prepared statement (the columns of the row that the record reads), in a
// 1000-user directory database. Target: the layer within 3x of SQLite. Each Find opens its own
// connection, as the layer's operations do, with the login stored in the credential store as on an
// installed server. A third run finds with no stored login: each connection then takes the process
// login after the store's failure, which it audits.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "ratio.h"
#include "bench/subscriber_keys.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "directory/vrel_records.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/wyencrypt.h"
#include "support/sqlite_stmt.h"
#include "testbed/temp_server.h"

namespace {

constexpr int kLookups = 10000;
constexpr const char16_t* kUser = u"vrelbench";
constexpr const char16_t* kPassword = u"Bench-Pw1";
// The view's columns that the subscriber record has no attribute for.
constexpr const char* kUnreadColumns[] = {"SmtpAddress"};

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{1000, 1, false}};
  std::vector<std::string> keys;
  std::vector<CZyVrelID> ids;
  bool loginStored = false;  // the store takes it from root or an account it allows
  Fixture() {
    server.SetAsMachineRoot();
    // The credential store opens the process's diagnostic file: inside the temporary root, not in
    // the working folder.
    CQeLoggerDLL().SetOutputPath(zy::ToU16((server.root() / "logs/").string()).c_str());
    zy::ado::AddSqlLogin(server.layout().instanceFolder, kUser, kPassword);
    loginStored = SUCCEEDED(SetDbCredentials(kUser, kPassword));
    keys = zy::bench::SubscriberIds(server.layout().directoryDb, "SELECT ObjectId FROM vw_Subscriber");
    for (const auto& k : keys) ids.emplace_back(zy::ToU16(k));
  }
  // The credential store started the logger's thread, which reads the registry: it ends before the
  // server's machine root goes.
  ~Fixture() { CQeLoggerDLL().StopBackgroundThread(); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_SqlitePrepared(benchmark::State& state) {
  Fixture& f = F();
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.server.layout().directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  {  // the statement goes before the connection
    zy::sql::Stmt stmt(db, "SELECT * FROM vw_Subscriber WHERE ObjectId = ?");
    std::vector<int> columns;
    for (int c = 0, n = sqlite3_column_count(stmt.get()); c < n; ++c) {
      bool read = true;
      for (const char* unread : kUnreadColumns) read = read && std::strcmp(sqlite3_column_name(stmt.get(), c), unread) != 0;
      if (read) columns.push_back(c);
    }
    size_t bytes = 0;
    for (auto _ : state) {
      for (int i = 0; i < kLookups; ++i) {
        const std::string& key = f.keys[static_cast<size_t>(i) % f.keys.size()];
        sqlite3_bind_text(stmt.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
          for (int c : columns) {
            if (sqlite3_column_type(stmt.get(), c) == SQLITE_TEXT) {
              sqlite3_column_text16(stmt.get(), c);
              bytes += static_cast<size_t>(sqlite3_column_bytes16(stmt.get(), c));
            } else {
              bytes += static_cast<size_t>(sqlite3_column_int64(stmt.get(), c));
            }
          }
        }
        sqlite3_reset(stmt.get());
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
  state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_SqlitePrepared)->Unit(benchmark::kMillisecond)->Iterations(1);

void Find(benchmark::State& state, int lookups) {
  Fixture& f = F();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<CZyVrelSubscriber> records;
    for (int i = 0; i < lookups; ++i) {
      CZyVrelDataAccess::FindSubscriberByObjectId(f.ids[static_cast<size_t>(i) % f.ids.size()], records);
      found += records.size();
    }
  }
  if (found != static_cast<size_t>(lookups) * state.iterations()) state.SkipWithError("a look-up found no row");
  state.counters["lookups"] = lookups;
}

void BM_FindSubscriberByObjectId(benchmark::State& state) {
  if (!F().loginStored) {
    state.SkipWithError("the credential store did not take the login");
    return;
  }
  Find(state, kLookups);
}
BENCHMARK(BM_FindSubscriberByObjectId)->Unit(benchmark::kMillisecond)->Iterations(1);

// Fewer look-ups: each writes a durable audit event.
void BM_FindSubscriberByObjectIdNoStoredLogin(benchmark::State& state) {
  F();
  zy::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt", 0, KEY_WRITE, key.put()) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(key.get(), u"WyEncryptName");
    RegDeleteValueW(key.get(), u"WyEncryptPassword");
    key.reset();
  }
  Find(state, kLookups / 10);
  // Stored again, so that the cases run after this one time the stored login.
  if (F().loginStored && FAILED(SetDbCredentials(kUser, kPassword))) state.SkipWithError("the login was not stored again");
}
BENCHMARK(BM_FindSubscriberByObjectIdNoStoredLogin)->Unit(benchmark::kMillisecond)->Iterations(1);

ZY_BENCH_RATIO("BM_FindSubscriberByObjectId", "BM_SqlitePrepared", 3);

}  // namespace
