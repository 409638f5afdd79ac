// Reads of one setting ("System.Conversations.ImapAccessTimeout", a long) in a small simulated
// server, in one run:
//   - NewPerLookup: 1,000,000 reads as callers make them, each through a new CSettara on the stack,
//     served by the node cache, and Cached: the same reads through one CSettara, against
//     MapLookup: the same number of look-ups of the same name in a std::unordered_map. Target: both
//     within 3x of the map.
//   - FirstRead: the first, uncached read (the cache is emptied before each), through a new
//     CSettara as callers make one per look-up, against SqliteRead: the same row read with the
//     SQLite C API through one prepared statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "settings/settara.h"
#include "settings/settara_cache.h"
#include "support/sqlite_stmt.h"
#include "ratio.h"
#include "testbed/temp_server.h"

namespace {

constexpr int kReads = 1000000;
constexpr const char16_t* kName = u"System.Conversations.ImapAccessTimeout";

zy::testbed::TempServer& Server() {
  static zy::testbed::TempServer server{zy::testbed::ServerOptions{2, 1, false}};
  static const bool set = (server.SetAsMachineRoot(), true);
  (void)set;
  return server;
}

void BM_MapLookup(benchmark::State& state) {
  std::unordered_map<std::u16string, LONG> map;
  // A map about as full as a process's settings cache.
  for (int i = 0; i < 150; ++i) map.emplace(u"System.Filler.Setting" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                std::u16string(1, char16_t(u'a' + i / 26)), i);
  map.emplace(kName, 30);
  const std::u16string name = kName;
  for (auto _ : state) {
    LONG sum = 0;
    for (int i = 0; i < kReads; ++i) {
      auto it = map.find(name);
      sum += it->second;
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Cached(benchmark::State& state) {
  Server();
  CSettara settings;
  LONG value = 0;
  if (settings.GetValue(kName, &value) != S_OK) state.SkipWithError("the setting cannot be read");
  for (auto _ : state) {
    LONG sum = 0;
    for (int i = 0; i < kReads; ++i) {
      settings.GetValue(kName, &value);
      sum += value;
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_NewPerLookup(benchmark::State& state) {
  Server();
  {
    LONG value = 0;
    if (CSettara().GetValue(kName, &value) != S_OK) state.SkipWithError("the setting cannot be read");
  }
  for (auto _ : state) {
    LONG sum = 0;
    for (int i = 0; i < kReads; ++i) {
      CSettara settings;
      LONG value = 0;
      settings.GetValue(kName, &value);
      sum += value;
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_FirstRead(benchmark::State& state) {
  Server();
  for (auto _ : state) {
    CConfigNodeCache::Instance().Clear();
    CSettara settings;
    LONG value = 0;
    if (settings.GetValue(kName, &value) != S_OK) state.SkipWithError("the setting cannot be read");
    benchmark::DoNotOptimize(value);
  }
}

void BM_SqliteRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Server().layout().directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  {  // the statement goes before the connection
    zy::sql::Stmt stmt(db, "SELECT Type, Value FROM tbl_Configuration WHERE FullName = ?1");
    for (auto _ : state) {
      sqlite3_bind_text16(stmt.get(), 1, kName, -1, SQLITE_STATIC);
      LONG value = 0;
      if (sqlite3_step(stmt.get()) == SQLITE_ROW) value = sqlite3_column_int(stmt.get(), 1);
      sqlite3_reset(stmt.get());
      benchmark::DoNotOptimize(value);
    }
  }
  sqlite3_close(db);
}

BENCHMARK(BM_MapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewPerLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMicrosecond);
ZY_BENCH_RATIO("BM_NewPerLookup", "BM_MapLookup", 3);
ZY_BENCH_RATIO("BM_Cached", "BM_MapLookup", 3);
ZY_BENCH_RATIO("BM_FirstRead", "BM_SqliteRead", 0);

}  // namespace
