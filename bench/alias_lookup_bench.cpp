// Looking a user up by alias in a 50,000-user directory, as the message export asks for each user
// ("SELECT ObjectId, alias FROM vw_Subscriber WHERE alias = ?" through the database client, one
// connection, a command per look-up): aliases in ASCII, aliases with letters beyond ASCII, and
// aliases that begin with one, each set 200 look-ups an iteration, the aliases as the testbed's
// directory holds them; look-ups by an IN list of 17 aliases that begin beyond ASCII; and one list
// an iteration of 17, 137, 1,000 and 10,000 aliases of every kind (its time per value flat as the
// list grows: it is prepared once and seeks each value's rows). Targets:
// either set beyond ASCII within 3x of the ASCII set; a list of 17 within 3x of its values'
// equalities, value for value (each value seeks its own rows, never the whole index). For scale the
// ASCII set through the SQLite C API with one prepared statement (SQLite's own equality, which
// neither folds beyond ASCII nor ignores trailing blanks).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "ratio.h"
#include "support/sqlite_stmt.h"
#include "testbed/temp_server.h"

using namespace zy::ado;

namespace {

constexpr int kUsers = 50000;
constexpr size_t kPerSet = 200;
constexpr const char16_t* kText =
    u"Provider=SQLOLEDB;Data Source=(local)\\QUORVELORVANE;Initial Catalog=OrvaneDirDb;Integrated Security=SSPI";
constexpr const char16_t* kQuery = u"SELECT ObjectId, alias FROM vw_Subscriber WHERE alias = ?";

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{kUsers, 1, false}};
  std::vector<std::string> ascii, beyond, beginsBeyond;
  std::vector<std::u16string> all;  // every alias, in the directory's order
  Fixture() {
    server.SetAsMachineRoot();
    sqlite3* db = nullptr;
    sqlite3_open_v2(server.layout().directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    {  // the statement goes before the connection
      zy::sql::Stmt st(db, "SELECT Alias FROM vw_Subscriber WHERE Alias IS NOT NULL ORDER BY ObjectId");
      while (st.step()) {
        const std::string alias = st.text(0);
        all.push_back(zy::ToU16(alias));
        const bool first = !alias.empty() && static_cast<unsigned char>(alias[0]) >= 0x80;
        bool any = false;
        for (unsigned char c : alias) any = any || c >= 0x80;
        std::vector<std::string>& set = first ? beginsBeyond : any ? beyond : ascii;
        if (set.size() < kPerSet) set.push_back(alias);
      }
    }
    sqlite3_close(db);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Lookups(benchmark::State& state, const std::vector<std::string>& aliases) {
  auto conn = Connection::Create();
  conn->Open(kText);
  std::vector<std::u16string> asked;
  for (const auto& a : aliases) asked.push_back(zy::ToU16(a));
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& alias : asked) {
      auto cmd = Command::Create();
      cmd->ActiveConnection = conn;
      cmd->CommandText = kQuery;
      zy::UniqueVariant v;
      v->vt = VT_BSTR;
      v->bstrVal = SysAllocString(alias.c_str());
      cmd->Parameters().Append(cmd->CreateParameter({}, adBSTR, adParamInput, static_cast<LONG>(alias.size()), v.get()));
      v.reset();
      for (auto rs = cmd->Execute(); !rs->IsEOF(); rs->MoveNext()) ++found;
    }
  }
  if (found != state.iterations() * asked.size()) state.SkipWithError("an alias was not found exactly once");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * asked.size()));
  state.counters["values/iter"] = static_cast<double>(asked.size());
}

// "... WHERE alias IN (?, ..., ?)" with `listed` values.
std::u16string ListQuery(size_t listed) {
  std::u16string query = u"SELECT ObjectId, alias FROM vw_Subscriber WHERE alias IN (";
  for (size_t k = 0; k < listed; ++k) query += k == 0 ? u"?" : u", ?";
  return query + u")";
}

// Runs the list `query` of `listed` values on `conn`, each value the next that `next` gives: the rows found.
size_t RunList(const std::shared_ptr<Connection>& conn, const std::u16string& query, size_t listed,
               const std::function<const std::u16string&()>& next) {
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = query;
  for (size_t k = 0; k < listed; ++k) {
    const std::u16string& alias = next();
    zy::UniqueVariant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(alias.data(), static_cast<UINT>(alias.size()));
    cmd->Parameters().Append(cmd->CreateParameter({}, adBSTR, adParamInput, static_cast<LONG>(alias.size()), v.get()));
  }
  size_t found = 0;
  for (auto rs = cmd->Execute(); !rs->IsEOF(); rs->MoveNext()) ++found;
  return found;
}

// Look-ups by an IN list of 17 aliases that begin beyond ASCII ("... WHERE alias IN (?, ..., ?)", the
// set taken 17 at a time), as many look-ups an iteration as the sets above.
void BM_InList17BeginsBeyondAscii(benchmark::State& state) {
  constexpr size_t kListed = 17;
  std::vector<std::u16string> aliases;
  for (const std::string& a : F().beginsBeyond) aliases.push_back(zy::ToU16(a));
  auto conn = Connection::Create();
  conn->Open(kText);
  const std::u16string query = ListQuery(kListed);
  size_t found = 0, next = 0;
  const auto nextAlias = [&]() -> const std::u16string& { return aliases[next++ % aliases.size()]; };
  for (auto _ : state)
    for (size_t n = 0; n < kPerSet; ++n) found += RunList(conn, query, kListed, nextAlias);
  // Each list's aliases are distinct while the set holds more than 17.
  if (aliases.size() <= kListed || found != state.iterations() * kPerSet * kListed)
    state.SkipWithError("a listed alias was not found exactly once");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPerSet));
  state.counters["values/iter"] = static_cast<double>(kPerSet * kListed);
}

// One IN list of state.range(0) aliases an iteration, the next aliases of the directory each time.
void BM_InList(benchmark::State& state) {
  const auto listed = static_cast<size_t>(state.range(0));
  const std::vector<std::u16string>& aliases = F().all;
  auto conn = Connection::Create();
  conn->Open(kText);
  const std::u16string query = ListQuery(listed);
  size_t found = 0, next = 0;
  const auto nextAlias = [&]() -> const std::u16string& { return aliases[next++ % aliases.size()]; };
  for (auto _ : state) found += RunList(conn, query, listed, nextAlias);
  // A list that wraps round the directory names some aliases twice: each is found once.
  if (aliases.size() < listed || found < state.iterations() * listed * 9 / 10)
    state.SkipWithError("the listed aliases were not found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * listed));
  state.counters["values/iter"] = static_cast<double>(listed);
}

void BM_Ascii(benchmark::State& state) { Lookups(state, F().ascii); }
void BM_BeyondAscii(benchmark::State& state) { Lookups(state, F().beyond); }
void BM_BeginsBeyondAscii(benchmark::State& state) { Lookups(state, F().beginsBeyond); }

void BM_SqliteAscii(benchmark::State& state) {
  Fixture& f = F();
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.server.layout().directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  {
    zy::sql::Stmt st(db, "SELECT ObjectId, Alias FROM vw_Subscriber WHERE Alias = ?");
    size_t found = 0;
    for (auto _ : state) {
      for (const auto& alias : f.ascii) {
        sqlite3_bind_text(st.get(), 1, alias.c_str(), static_cast<int>(alias.size()), SQLITE_STATIC);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text16(st.get(), 0));
          benchmark::DoNotOptimize(sqlite3_column_text16(st.get(), 1));
          ++found;
        }
        sqlite3_reset(st.get());
      }
    }
    if (found != state.iterations() * f.ascii.size()) state.SkipWithError("an alias was not found exactly once");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.ascii.size()));
  }
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeyondAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeginsBeyondAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList17BeginsBeyondAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList)->Arg(17)->Arg(137)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

ZY_BENCH_RATIO("BM_BeyondAscii", "BM_Ascii", 3.0);
ZY_BENCH_RATIO("BM_BeginsBeyondAscii", "BM_Ascii", 3.0);
ZY_BENCH_RATIO("BM_Ascii", "BM_SqliteAscii", 0);
// A list of 17 against one equality, value for value: a list finds 17 rows where an equality finds
// one, so 17 equalities' work is its floor.
ZY_BENCH_RATIO_PER("BM_InList17BeginsBeyondAscii", "BM_BeginsBeyondAscii", "values/iter", 3.0);
// A list's time per value stays flat as it grows: one statement for every length, one seek a value.
ZY_BENCH_RATIO_PER("BM_InList/10000", "BM_InList/17", "values/iter", 3.0);
