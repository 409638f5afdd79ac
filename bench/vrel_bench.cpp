// 10,000 CZyVrelDataAccess::FindSubscriberByObjectId calls against the same row reads through the
// SQLite C API with one prepared statement (every column of the row, as the record reads it), in a
// 1000-user directory database. Target: the layer within 3x of SQLite. Each Find opens its own
// connection, as the layer's operations do.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/subscriber_keys.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"
#include "testbed/temp_server.h"

namespace {

constexpr int kLookups = 10000;

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{1000, 1, false}};
  std::vector<std::string> keys;
  std::vector<CZyVrelID> ids;
  Fixture() {
    server.SetAsMachineRoot();
    keys = zy::bench::SubscriberIds(server.layout().directoryDb, "SELECT ObjectId FROM vw_Subscriber");
    for (const auto& k : keys) ids.emplace_back(zy::ToU16(k));
  }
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
    size_t bytes = 0;
    for (auto _ : state) {
      for (int i = 0; i < kLookups; ++i) {
        const std::string& key = f.keys[static_cast<size_t>(i) % f.keys.size()];
        sqlite3_bind_text(stmt.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
          for (int c = 0, n = sqlite3_column_count(stmt.get()); c < n; ++c) {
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

void BM_FindSubscriberByObjectId(benchmark::State& state) {
  Fixture& f = F();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<CZyVrelSubscriber> records;
    for (int i = 0; i < kLookups; ++i) {
      CZyVrelDataAccess::FindSubscriberByObjectId(f.ids[static_cast<size_t>(i) % f.ids.size()], records);
      found += records.size();
    }
  }
  if (found != static_cast<size_t>(kLookups) * state.iterations()) state.SkipWithError("a look-up found no row");
  state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_FindSubscriberByObjectId)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
