// 10,000 single-row look-ups by key (a subscriber's display name by its object id, through the
// view) in a 1000-user directory database: through CZyDbHelper as its callers use it, and through
// the SQLite C API with one prepared statement. Target: CZyDbHelper within 2x of SQLite. The login
// is stored in the credential store, which the helper loads from beside itself, as on an installed
// server.
//   - Helper: one object, its parameter replaced for each look-up (ClearParameters, Add, Execute).
//   - HelperPerLookup: a new object for each look-up, as most callers make one per operation (its
//     Connect reads the registry and takes a pooled session).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "ratio.h"
#include "bench/subscriber_keys.h"
#include "common/zydbhelper.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "support/sqlite_stmt.h"
#include "testbed/temp_server.h"

namespace {

constexpr int kLookups = 10000;
constexpr const char16_t* kUser = u"dbhelperbench";
constexpr const char16_t* kPassword = u"Bench-Pw1";
constexpr const char* kSql = "SELECT DisplayName FROM vw_Subscriber WHERE ObjectId = ?";

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{1000, 1, false}};
  std::vector<std::string> keys;
  std::vector<std::u16string> wideKeys;
  bool loginStored = false;  // the store takes it from root or an account it allows
  Fixture() {
    server.SetAsMachineRoot();
    // The credential store's diagnostic file goes inside the temporary root.
    CQeLoggerDLL().SetOutputPath(zy::ToU16((server.root() / "logs/").string()).c_str());
    zy::ado::AddSqlLogin(server.layout().instanceFolder, kUser, kPassword);
    loginStored = SUCCEEDED(SetDbCredentials(kUser, kPassword));
    keys = zy::bench::SubscriberIds(server.layout().directoryDb, "SELECT ObjectId FROM vw_Subscriber WHERE DisplayName IS NOT NULL");
    for (const auto& k : keys) wideKeys.push_back(zy::ToU16(k));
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
    zy::sql::Stmt stmt(db, kSql);
    size_t chars = 0;
    for (auto _ : state) {
      for (int i = 0; i < kLookups; ++i) {
        const std::string& key = f.keys[static_cast<size_t>(i) % f.keys.size()];
        sqlite3_bind_text(stmt.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
          const void* text = sqlite3_column_text16(stmt.get(), 0);
          chars += text ? static_cast<size_t>(sqlite3_column_bytes16(stmt.get(), 0)) / 2 : 0;
        }
        sqlite3_reset(stmt.get());
      }
    }
    benchmark::DoNotOptimize(chars);
  }
  sqlite3_close(db);
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
}

size_t LookUp(CZyDbHelper& db, const std::u16string& key) {
  db.ClearParameters();
  db.AddStringParameter(key.c_str(), nullptr);
  ZyRecordsetPtr rs;
  if (FAILED(db.ExecuteQuery(u"SELECT DisplayName FROM vw_Subscriber WHERE ObjectId = ?", rs)) || rs->IsEOF())
    return 0;
  CQeVariant name = GetFieldValue(rs, u"DisplayName");
  return name.vt == VT_BSTR ? SysStringLen(name.bstrVal) : 0;
}

void BM_Helper(benchmark::State& state) {
  Fixture& f = F();
  CZyDbHelper db;
  if (FAILED(db.Connect())) state.SkipWithError("no connection");
  size_t chars = 0;
  for (auto _ : state)
    for (int i = 0; i < kLookups; ++i) chars += LookUp(db, f.wideKeys[static_cast<size_t>(i) % f.wideKeys.size()]);
  benchmark::DoNotOptimize(chars);
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HelperPerLookup(benchmark::State& state) {
  Fixture& f = F();
  if (!f.loginStored) {
    state.SkipWithError("the credential store did not take the login");
    return;
  }
  size_t chars = 0;
  for (auto _ : state)
    for (int i = 0; i < kLookups; ++i) {
      CZyDbHelper db;
      chars += LookUp(db, f.wideKeys[static_cast<size_t>(i) % f.wideKeys.size()]);
    }
  benchmark::DoNotOptimize(chars);
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SqlitePrepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Helper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperPerLookup)->Unit(benchmark::kMillisecond);

ZY_BENCH_RATIO("BM_Helper", "BM_SqlitePrepared", 2);
ZY_BENCH_RATIO("BM_HelperPerLookup", "BM_SqlitePrepared", 2);

}  // namespace
