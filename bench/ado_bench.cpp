// Reading 100,000 rows of a 20-column view: through a forward-only recordset (target: within 1.5x
// of the direct read), through a keyset recordset (target: within 1.5x of forward-only), the same on a new connection text each time, and
// through the SQLite C API directly. The "rss_growth_kb" counter is the largest rise of the
// resident set while the rows are read.
// Then the per-row look-ups of a run: a connection opened with the same text, queried and closed
// again (session pooling), and one parameterised query run again and again (statement cache).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ado/ado.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "ratio.h"
#include "support/sqlite_stmt.h"

namespace fs = std::filesystem;
using namespace zy::ado;

namespace {

constexpr int kRows = 100000;
constexpr const char16_t* kText = u"Provider=SQLOLEDB;Data Source=localhost\\BENCH;Initial Catalog=Dir;Integrated Security=SSPI";

long RssKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Fixture {
  fs::path root, file;
  Fixture() {
    char tmpl[] = "/tmp/zy_ado_bench_XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "sql" / "BENCH");
    setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
    file = root / "sql" / "BENCH" / "Dir.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE T (Id int PRIMARY KEY, ObjectId uniqueidentifier COLLATE NOCASE, Alias nvarchar(64), DisplayName nvarchar(64),"
                 " FirstName nvarchar(64), LastName nvarchar(64), Extension varchar(20), Active bit, Small smallint,"
                 " Tiny tinyint, Quota int, Big bigint, Ratio float, Created datetime, Modified datetime,"
                 " Notes nvarchar(200), Flag2 bit, Counter int, Location uniqueidentifier, Spare nvarchar(32));"
                 "CREATE INDEX ix_T_ObjectId ON T (ObjectId); CREATE VIEW vw_Bench AS SELECT * FROM T;",
                 nullptr, nullptr, nullptr);
    // The rest of a directory database's schema, which every new session parses once.
    std::string schema;
    for (int t = 0; t < 60; ++t) {
      const std::string n = std::to_string(t);
      schema += "CREATE TABLE Other" + n + " (Id int PRIMARY KEY, ObjectId uniqueidentifier, Name nvarchar(64), Value int);"
                "CREATE INDEX ix_Other" + n + " ON Other" + n + " (Name);"
                "CREATE VIEW vw_Other" + n + " AS SELECT Id, Name FROM Other" + n + " WHERE Value > 0;";
    }
    sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    {  // the statement goes before the connection
      zy::sql::Stmt ins(db, "INSERT INTO T VALUES (?1, printf('{%08X-0000-4000-8000-%012X}', ?1, ?1), 'user' || ?1, 'User Number ' || ?1,"
                            " 'First' || ?1, 'Last' || ?1, '4' || ?1, ?1 % 2, ?1 % 30000, ?1 % 250, ?1 * 3, ?1 * 100000, ?1 / 7.0,"
                            " '2024-01-02 03:04:05.006', '2025-06-07 08:09:10.011', 'some notes about user ' || ?1, 1, ?1,"
                            " '{6F9619FF-8B86-D011-B42D-00C04FC964FF}', NULL)");
      for (int i = 1; i <= kRows; ++i) {
        sqlite3_bind_int(ins.get(), 1, i);
        sqlite3_step(ins.get());
        sqlite3_reset(ins.get());
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

// With freshText, each iteration opens its own connection with a text no earlier iteration used, so
// no pooled session, spool or prepared statement of an earlier read can serve it.
void ReadRecordset(benchmark::State& state, CursorTypeEnum cursor, bool freshText = false) {
  Data();
  auto conn = Connection::Create();
  conn->Open(kText);
  long growth = 0;
  int iteration = 0;
  for (auto _ : state) {
    const long start = RssKb();
    if (freshText) {
      conn = Connection::Create();
      conn->Open(std::u16string(kText) + u";Application Name=bench " + zy::ToU16(std::to_string(++iteration)));
    }
    auto rs = Recordset::Create();
    rs->Open(u"SELECT * FROM vw_Bench", conn, cursor, adLockReadOnly);
    // The run asks for the count before it reads a keyset's rows.
    if (cursor != adOpenForwardOnly && rs->RecordCount() != kRows) state.SkipWithError("wrong record count");
    auto& fields = rs->Fields();
    const LONG n = fields.Count();
    long rows = 0;
    uint64_t sum = 0;
    while (!rs->IsEOF()) {
      for (LONG i = 0; i < n; ++i) sum += fields.Item(i).Value().vt;
      rs->MoveNext();
      if (++rows % 10000 == 0) growth = std::max(growth, RssKb() - start);
    }
    benchmark::DoNotOptimize(sum);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RecordsetForwardOnly(benchmark::State& state) { ReadRecordset(state, adOpenForwardOnly); }
void BM_RecordsetKeyset(benchmark::State& state) { ReadRecordset(state, adOpenKeyset); }
void BM_RecordsetKeysetNewText(benchmark::State& state) { ReadRecordset(state, adOpenKeyset, true); }

// The same rows with the C API, each value read in its storage class.
void BM_SqliteDirect(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Data().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  long growth = 0;
  for (auto _ : state) {
    const long start = RssKb();
    zy::sql::Stmt stmt(db, "SELECT * FROM vw_Bench");
    const int n = sqlite3_column_count(stmt.get());
    long rows = 0;
    uint64_t sum = 0;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt.get(), i)) {
          case SQLITE_INTEGER: sum += static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), i)); break;
          case SQLITE_FLOAT: sum += static_cast<uint64_t>(sqlite3_column_double(stmt.get(), i)); break;
          case SQLITE_TEXT: sum += sqlite3_column_text(stmt.get(), i)[0] + static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), i)); break;
          case SQLITE_BLOB: sum += static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), i)); break;
          default: break;
        }
      }
      if (++rows % 10000 == 0) growth = std::max(growth, RssKb() - start);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A look-up as the run makes it: a connection of its own, one row, closed again.
void BM_OpenQueryClose(benchmark::State& state) {
  Data();
  long id = 0;
  for (auto _ : state) {
    auto conn = Connection::Create();
    conn->Open(kText);
    auto rs = conn->Execute(u"SELECT Alias FROM vw_Bench WHERE Id = " + std::u16string(1, static_cast<char16_t>(u'1' + id++ % 9)));
    benchmark::DoNotOptimize(rs->Fields().Item(0).Value().vt);
    rs->Close();
    conn->Close();
  }
  state.SetItemsProcessed(state.iterations());
}

// One parameterised query run again with another value each time, on one connection.
void BM_RepeatedParameterisedQuery(benchmark::State& state) {
  Data();
  auto conn = Connection::Create();
  conn->Open(kText);
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = u"SELECT Alias, DisplayName, Quota FROM vw_Bench WHERE ObjectId = ?";
  auto p = cmd->CreateParameter(u"", adGUID, adParamInput);
  cmd->Parameters().Append(p);
  long id = 0;
  for (auto _ : state) {
    const long n = 1 + id++ % kRows;
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-0000-4000-8000-%012lX}", n, n);
    zy::UniqueVariant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(zy::ToU16(text).c_str());
    p->SetValue(*v);
    v.reset();
    auto rs = cmd->Execute();
    benchmark::DoNotOptimize(rs->Fields().Item(2).Value().lVal);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OpenQueryClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepeatedParameterisedQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsetForwardOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsetKeyset)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetKeysetNewText)->Unit(benchmark::kMillisecond)->Iterations(3);

ZY_BENCH_RATIO("BM_RecordsetForwardOnly", "BM_SqliteDirect", 1.5);
ZY_BENCH_RATIO("BM_RecordsetKeyset", "BM_RecordsetForwardOnly", 1.5);
ZY_BENCH_RATIO("BM_RecordsetKeysetNewText", "BM_RecordsetForwardOnly", 1.5);
ZY_BENCH_RATIO("BM_RecordsetKeysetNewText", "BM_SqliteDirect", 0);
