// Appending rows to a Jet table beside the same rows into an SQLite file in one transaction:
// 100,000 rows of 20 mixed columns, and 1,000 rows holding a 1 MB long binary value. The DAO
// case appends as the backup run does: AddNew, each field set by name from a VARIANT, Update
// (which flushes); its target is within 2x of the SQLite case.
// Counter rss_growth_kb: resident memory gained during the run (flat in the row count).
// Each case runs three repetitions of as many iterations as the minimum time needs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/jet/dao.h"
#include "platform/jet/database.h"
#include "ratio.h"
#include "support/sqlite_stmt.h"

namespace {

using namespace zy::jet;

// The kernel gives both figures in pages, total size first and resident second. With 4096-byte
// pages, 2,500 resident pages return 10,000. If the file cannot be read the result is 0.
long RssKb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The process id keeps runs going on at the same time apart. Removing a leftover file matters most
// to the SQLite cases, which would otherwise open the old database with its table already there. A
// missing file is no error.
std::string TempFile(const char* name) {
  auto p = std::filesystem::temp_directory_path() / (std::string("zyjet_bench_") + std::to_string(getpid()) + name);
  std::filesystem::remove(p);
  return p.string();
}

// Columns are named C0 to C19. Their order is a contract with MixedRow, which supplies values by
// position, and with the column types of the SQLite table; a change here has to be made in all
// three.
TableSpec Mixed() {
  TableSpec t{u"Mixed", {}};
  const ColumnType types[20] = {ColumnType::Long,     ColumnType::Long,     ColumnType::Long,    ColumnType::Long,
                                ColumnType::Integer,  ColumnType::Integer,  ColumnType::Byte,    ColumnType::Double,
                                ColumnType::Double,   ColumnType::Single,   ColumnType::Currency, ColumnType::DateTime,
                                ColumnType::DateTime, ColumnType::Boolean,  ColumnType::Boolean, ColumnType::Text,
                                ColumnType::Text,     ColumnType::Text,     ColumnType::Text,    ColumnType::Memo};
  for (int i = 0; i < 20; ++i) t.columns.push_back({zy::ToU16("C" + std::to_string(i)), types[i], 50});
  return t;
}

std::vector<Value> MixedRow(int64_t i) {
  std::u16string name = zy::ToU16("name " + std::to_string(i));
  // Values stand in column order and must have the exact variant type, hence the casts. The
  // remainders keep the Integer column below 30,000 and the Byte column below 256, and i + 1
  // avoids a division by zero in row 0. Currency counts ten-thousandths, so i * 10000 is i whole
  // units. Dates count days: each row is one second later, and row 43,200 holds 45000.5. The empty
  // alternative in C18 becomes a null.
  return {i, i * 2, i * 3, -i, int64_t(i % 30000), int64_t(7), int64_t(i % 256), i * 0.5, 1.0 / (i + 1), 2.5,
          Currency{i * 10000}, DateTime{45000 + i / 86400.0}, DateTime{45000.0}, i % 2 == 0, true, name,
          std::u16string(u"alias"), std::u16string(u"{5A1B2C3D-0000-4000-8000-00000000ABCD}"), std::monostate{},
          std::u16string(u"a short memo")};
}

void BM_JetAppendMixed(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const uint32_t flushEvery = uint32_t(state.range(1));
  long growth = 0;
  for (auto _ : state) {
    std::string file = TempFile("mixed.mdb");
    long before = RssKb();
    {
      // The inner block ends before memory is read again, so the database object is already gone
      // and the growth shows what stays behind. The table pointer comes from the database and is
      // used only while that is open.
      auto db = Database::Create(file, {Mixed()});
      db->SetFlushEveryRows(flushEvery);
      Table* t = db->GetTable(u"Mixed");
      for (int64_t i = 0; i < rows; ++i) t->Append(MixedRow(i));
      db->Close();
    }
    // Assigned, not added up, so the counter reports the last iteration alone.
    growth = RssKb() - before;
    std::filesystem::remove(file);
  }
  // The library multiplies the rows by the iterations and divides by the measured time, which is
  // processor time here because UseRealTime is not set: 10,000 rows in 5 iterations taking 2
  // seconds give 25,000 per second.
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_kb"] = double(growth);
}
// Arguments: rows, flush every n rows (0: at close only; 1: every row, as a DAO Update does).
BENCHMARK(BM_JetAppendMixed)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1000})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)->Repetitions(3);

// The row as the run hands it to DAO: one VARIANT per column.
std::vector<zy::UniqueVariant> MixedVariants(int64_t i) {
  // The size must cover every value MixedRow returns, since the loop below indexes this vector by
  // the row's positions.
  std::vector<zy::UniqueVariant> out(20);
  auto row = MixedRow(i);
  for (size_t c = 0; c < row.size(); ++c) {
    VARIANT& v = *out[c];
    const Value& x = row[c];
    // The type tag and the union member have to be set as a pair. All whole numbers travel as
    // VT_I4, also those for Integer and Byte columns; the largest, 3 * 99,999 = 299,997, fits
    // easily. Text gets a newly allocated BSTR, which the owning variant in the result then holds.
    // Whatever matches no branch, here the empty alternative, becomes VT_NULL.
    if (auto n = std::get_if<int64_t>(&x)) { v.vt = VT_I4; v.lVal = LONG(*n); }
    else if (auto d = std::get_if<double>(&x)) { v.vt = VT_R8; v.dblVal = *d; }
    else if (auto cy = std::get_if<Currency>(&x)) { v.vt = VT_CY; v.cyVal.int64 = cy->raw; }
    else if (auto dt = std::get_if<DateTime>(&x)) { v.vt = VT_DATE; v.date = dt->days; }
    else if (auto b = std::get_if<bool>(&x)) { v.vt = VT_BOOL; v.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE; }
    else if (auto s = std::get_if<std::u16string>(&x)) { v.vt = VT_BSTR; v.bstrVal = SysAllocStringLen(s->data(), UINT(s->size())); }
    else v.vt = VT_NULL;
  }
  return out;
}

void BM_DaoAppendMixed(benchmark::State& state) {
  namespace dao = zy::jet::dao;
  const int64_t rows = state.range(0);
  std::vector<std::u16string> names;
  // Prepared once, outside the loop, so that converting the names is not part of the measured
  // time.
  for (int c = 0; c < 20; ++c) names.push_back(zy::ToU16("C" + std::to_string(c)));
  long growth = 0;
  for (auto _ : state) {
    std::string file = TempFile("dao.mdb");
    long before = RssKb();
    // The table is made and closed first, because the DAO side opens an existing file.
    Database::Create(file, {Mixed()})->Close();
    {
      // Declared in this order so that the recordset is destroyed before its database, on the
      // early return as well.
      std::unique_ptr<dao::Database> db;
      std::unique_ptr<dao::Recordset> rs;
      if (dao::DBEngine::OpenDatabase(zy::ToU16(file), &db) != S_OK || db->OpenRecordset(u"Mixed", &rs) != S_OK) {
        state.SkipWithError("cannot open the table");
        return;
      }
      for (int64_t i = 0; i < rows; ++i) {
        auto vars = MixedVariants(i);
        rs->AddNew();
        // Each field is found by name for every row, so 100,000 rows cost 2,000,000 look-ups. The
        // variants live until the end of the row, past Update.
        for (size_t c = 0; c < vars.size(); ++c) rs->Fields(names[c])->PutValue(*vars[c]);
        if (rs->Update() != S_OK) state.SkipWithError("update failed");
      }
      rs->Close();
      db->Close();
    }
    growth = RssKb() - before;
    std::filesystem::remove(file);
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_kb"] = double(growth);
}
BENCHMARK(BM_DaoAppendMixed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3);

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void BM_SqliteAppendMixed(benchmark::State& state) {
  const int64_t rows = state.range(0);
  long growth = 0;
  for (auto _ : state) {
    std::string file = TempFile("mixed.sqlite");
    long before = RssKb();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string create = "CREATE TABLE Mixed(";
    // Follows the column order of Mixed: currency is stored as its raw integer, dates as a REAL
    // number of days, booleans as INTEGER.
    const char* types[20] = {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "INTEGER", "INTEGER", "INTEGER",
                             "REAL",    "REAL",    "REAL",    "INTEGER", "REAL",    "REAL",    "INTEGER",
                             "INTEGER", "TEXT",    "TEXT",    "TEXT",    "TEXT",    "TEXT"};
    for (int i = 0; i < 20; ++i) create += std::string(i ? "," : "") + "C" + std::to_string(i) + " " + types[i];
    Exec(db, (create + ")").c_str());
    // Without an open transaction SQLite would commit every INSERT by itself, and the case would
    // measure commits instead of appends.
    Exec(db, "BEGIN");
    {  // the statement goes before the connection
      zy::sql::Stmt st(db, "INSERT INTO Mixed VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
      for (int64_t i = 0; i < rows; ++i) {
        auto v = MixedRow(i);
        for (int c = 0; c < 20; ++c) {
          const Value& x = v[size_t(c)];
          // SQLite numbers its parameters from 1. Text lengths are given in bytes, so the five
          // characters of "alias" pass 10, and SQLITE_TRANSIENT makes SQLite take its own copy.
          int k = c + 1;
          if (auto n = std::get_if<int64_t>(&x)) sqlite3_bind_int64(st.get(), k, *n);
          else if (auto d = std::get_if<double>(&x)) sqlite3_bind_double(st.get(), k, *d);
          else if (auto cy = std::get_if<Currency>(&x)) sqlite3_bind_int64(st.get(), k, cy->raw);
          else if (auto dt = std::get_if<DateTime>(&x)) sqlite3_bind_double(st.get(), k, dt->days);
          else if (auto b = std::get_if<bool>(&x)) sqlite3_bind_int(st.get(), k, *b);
          else if (auto s = std::get_if<std::u16string>(&x)) sqlite3_bind_text16(st.get(), k, s->data(), int(s->size() * 2), SQLITE_TRANSIENT);
          else sqlite3_bind_null(st.get(), k);
        }
        sqlite3_step(st.get());
        // A statement that has been stepped must be reset before it accepts new values. Reset
        // keeps the old bindings, which is why nulls are bound explicitly too.
        sqlite3_reset(st.get());
      }
    }
    // Part of the measured time, as Close is in the Jet cases.
    Exec(db, "COMMIT");
    sqlite3_close(db);
    growth = RssKb() - before;
    std::filesystem::remove(file);
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_kb"] = double(growth);
}
BENCHMARK(BM_SqliteAppendMixed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3);

constexpr size_t kBlob = 1 << 20;

void BM_JetAppendLongBinary(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Bytes blob(kBlob, 0x5A);
  long growth = 0;
  for (auto _ : state) {
    std::string file = TempFile("blob.mdb");
    long before = RssKb();
    {
      auto db = Database::Create(file, {TableSpec{u"B", {{u"N", ColumnType::Long}, {u"Data", ColumnType::Ole}}}});
      Table* t = db->GetTable(u"B");
      // One row is reused for the whole iteration, so the megabyte is copied into it during set-up
      // and not again for each append.
      std::vector<Value> row = {int64_t(0), blob};
      for (int64_t i = 0; i < rows; ++i) {
        row[0] = i;
        // Only the first byte changes, making neighbouring rows differ; it wraps, so rows 0 and
        // 256 carry the same data. std::get throws if the second value is ever not Bytes.
        std::get<Bytes>(row[1])[0] = uint8_t(i);
        t->Append(row);
      }
      db->Close();
    }
    growth = RssKb() - before;
    std::filesystem::remove(file);
  }
  // Widened to 64 bits because the product outgrows 32: 3 iterations of 1,000 rows come to
  // 3,145,728,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * rows * int64_t(kBlob));
  state.counters["rss_growth_kb"] = double(growth);
}
BENCHMARK(BM_JetAppendLongBinary)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SqliteAppendLongBinary(benchmark::State& state) {
  const int64_t rows = state.range(0);
  std::vector<uint8_t> blob(kBlob, 0x5A);
  long growth = 0;
  for (auto _ : state) {
    std::string file = TempFile("blob.sqlite");
    long before = RssKb();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "CREATE TABLE B(N INTEGER, Data BLOB)");
    Exec(db, "BEGIN");
    {  // the statement goes before the connection
      zy::sql::Stmt st(db, "INSERT INTO B VALUES(?,?)");
      for (int64_t i = 0; i < rows; ++i) {
        blob[0] = uint8_t(i);
        sqlite3_bind_int64(st.get(), 1, i);
        // SQLITE_STATIC means that SQLite reads the caller's buffer without copying it. The buffer
        // must therefore stay alive and unchanged until the step is done; its first byte is
        // changed only at the start of the next row, after the reset.
        sqlite3_bind_blob(st.get(), 2, blob.data(), int(blob.size()), SQLITE_STATIC);
        sqlite3_step(st.get());
        sqlite3_reset(st.get());
      }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
    growth = RssKb() - before;
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * rows * int64_t(kBlob));
  state.counters["rss_growth_kb"] = double(growth);
}
BENCHMARK(BM_SqliteAppendLongBinary)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The parts after the slash are the benchmark's arguments: /100000/1 is 100,000 rows flushed after
// each one, /100000/0 the same rows flushed at close. Both are held against the same
// single-transaction SQLite run.
ZY_BENCH_RATIO("BM_DaoAppendMixed/10000", "BM_SqliteAppendMixed/10000", 2);
ZY_BENCH_RATIO("BM_DaoAppendMixed/100000", "BM_SqliteAppendMixed/100000", 2);
ZY_BENCH_RATIO("BM_JetAppendMixed/100000/1", "BM_SqliteAppendMixed/100000", 2);
ZY_BENCH_RATIO("BM_JetAppendMixed/100000/0", "BM_SqliteAppendMixed/100000", 2);
ZY_BENCH_RATIO("BM_JetAppendLongBinary/1000", "BM_SqliteAppendLongBinary/1000", 2);

}  // namespace
