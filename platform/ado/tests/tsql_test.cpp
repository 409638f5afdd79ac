#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "platform/ado/comerror.h"
#include "platform/ado/internal/sqlite_functions.h"
#include "platform/ado/internal/sqlite_list.h"
#include "platform/ado/internal/sqlite_session.h"
#include "platform/ado/internal/tsql_lexer.h"
#include "platform/ado/internal/tsql_parse.h"
#include "platform/ado/internal/tsql_translate.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "support/sqlite_stmt.h"

namespace zy::ado::tsql {
namespace {

Translated T(const std::string& sql, bool collate = false) {
  TranslateContext ctx;
  ctx.currentDatabase = "OrvaneDirDb";
  ctx.attach = [](const std::string& db) { return db; };
  return Translate(Significant(Lex(sql)), ctx, collate);
}

LONG NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.NativeError();
  }
  return -1;
}

// The translations run on SQLite: what counts is what they return, not how they are spelled.
class TsqlTranslate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    const char* schema =
        "ATTACH DATABASE ':memory:' AS OtherDb;"
        "CREATE TABLE OtherDb.t (x INTEGER); INSERT INTO OtherDb.t VALUES (42);"
        "CREATE TABLE vw_Subscriber (DtmfNameFirstLast TEXT, FirstName TEXT);"
        "INSERT INTO vw_Subscriber VALUES ('5551', 'Bob'), ('5552', 'Al'), ('6000', 'Cy');"
        "CREATE TABLE vw_PersonalGroup (Name TEXT); INSERT INTO vw_PersonalGroup VALUES ('Team');"
        "CREATE TABLE vw_User (Alias TEXT); INSERT INTO vw_User VALUES ('bob');"
        "CREATE TABLE t (x INTEGER, y TEXT, a TEXT, b TEXT, c TEXT);"
        "INSERT INTO t VALUES (1, 'it''s', NULL, 'B1', 'c'), (2, 'other', 'A2', 'B2', 'C'), (3, 'z3', 'A3', 'b3', 'x');"
        "CREATE TABLE u (z TEXT); INSERT INTO u VALUES ('other'), ('z3');";  // the last insert: rowid 2
    ASSERT_EQ(sqlite3_exec(db_, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  static void TearDownTestSuite() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

  // The column names, then each row, values joined by '|' (NULL as "NULL", blobs in hex).
  static std::vector<std::string> Run(const std::string& tsql, const std::vector<std::string>& params = {},
                                      bool collate = false) {
    return RunText(T(tsql, collate).sql, [&](zy::sql::Stmt& st) {
      for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    });
  }

  // A translated text with its bindings as the provider makes them for text parameters: the
  // positional value, and NULL for a GUID-text alternative.
  static std::vector<std::string> RunBound(const std::string& sql, const Translated& tr,
                                           const std::vector<std::string>& params) {
    return RunText(sql, [&](zy::sql::Stmt& st) {
      for (size_t i = 0; i < tr.bindings.size(); ++i) {
        const Binding& b = tr.bindings[i];
        if (b.guidTextOf)
          st.bindNull(static_cast<int>(i + 1));
        else
          st.bind(static_cast<int>(i + 1), params.at(static_cast<size_t>(b.position)));
      }
    });
  }

  static std::vector<std::string> RunText(const std::string& sql, const std::function<void(zy::sql::Stmt&)>& bind) {
    zy::sql::Stmt st(db_, sql);
    if (!st.ok()) return {"cannot prepare: " + sql + ": " + sqlite3_errmsg(db_)};
    bind(st);
    auto join = [&](auto cell) {
      std::string line;
      for (int c = 0; c < st.columns(); ++c) line += (c ? "|" : "") + cell(c);
      return line;
    };
    std::vector<std::string> out{join([&](int c) { return std::string(sqlite3_column_name(st.get(), c)); })};
    while (st.step()) {
      out.push_back(join([&](int c) {
        if (st.isNull(c)) return std::string("NULL");
        if (sqlite3_column_type(st.get(), c) != SQLITE_BLOB) return st.text(c);
        std::string hex;
        for (uint8_t byte : st.blob(c)) hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 15];
        return hex;
      }));
    }
    if (st.rc() != SQLITE_DONE) out.push_back(std::string("failed: ") + sqlite3_errmsg(db_));
    return out;
  }

  static sqlite3* db_;
};
sqlite3* TsqlTranslate::db_ = nullptr;

using Rows = std::vector<std::string>;

TEST_F(TsqlTranslate, RewritesTheFormsTheCallersSend) {
  struct Case {
    const char* tsql;
    std::vector<std::string> params;
    Rows rows;  // the column names first
  };
  const Case cases[] = {
      {"SELECT * FROM OrvaneDirDb.dbo.vw_Subscriber WHERE ([DtmfNameFirstLast] LIKE ?) order by [FirstName]",
       {"555%"},
       {"DtmfNameFirstLast|FirstName", "5552|Al", "5551|Bob"}},
      {"select x from OtherDb.dbo.t", {}, {"x", "42"}},
      {"select x from OtherDb..t", {}, {"x", "42"}},
      {"select x from dbo.t where x = 1", {}, {"x", "1"}},
      {"SELECT vw_PersonalGroup.*, vw_User.Alias as 'UserAlias' FROM vw_PersonalGroup, vw_User",
       {},
       {"Name|UserAlias", "Team|bob"}},
      {"select count(*) 'Total' from t", {}, {"Total", "3"}},
      {"select x from t where y = N'it''s'", {}, {"x", "1"}},
      {"select top 2 x from t order by x desc", {}, {"x", "3", "2"}},
      {"select x from t where y in (select top (1) z from u order by z desc)", {}, {"x", "3"}},
      {"select isnull(a, 'n') + ' ' + b as ab from t order by x", {}, {"ab", "n B1", "A2 B2", "A3 b3"}},
      {"select @@identity as id", {}, {"id", "2"}},
      {"select typeof(cast(x as nvarchar(max))) as k, 0x0aFF as b from t where x = 1", {}, {"k|b", "text|0AFF"}},
      {"select 1 -- comment 'x\n /* a /* nested */ b */ + 2 as n", {}, {"n", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.tsql, c.params), c.rows) << c.tsql << "\n  as " << T(c.tsql).sql;
}

TEST_F(TsqlTranslate, LiteralsAndParametersIgnoreCaseInRowStatements) {
  const std::string sql = "select x from t where b = 'b1' and c = ?";
  EXPECT_EQ(Run(sql, {"C"}, true), (Rows{"x", "1"}));
  EXPECT_EQ(Run(sql, {"C"}, false), (Rows{"x"}));  // the same text compared as SQLite does
}

TEST_F(TsqlTranslate, VariablesBindByNameAndQuestionMarksByPosition) {
  const std::string sql = "select x from t where a = @Name and b = ? and c = ?";
  const auto b = T(sql).bindings;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].variable, "name");
  EXPECT_TRUE(b[1].positional);
  EXPECT_EQ(b[1].position, 0);
  EXPECT_EQ(b[2].position, 1);
  // Bound in that order: @Name, then the question marks.
  EXPECT_EQ(Run(sql, {"A2", "B2", "C"}), (Rows{"x", "2"}));
}

// A condition "c = ?" also matches the GUID text of a 16-byte value; for a text value that
// alternative is NULL, and where the condition only decides whether a row passes the plain text
// drops it. Each case: the plain text must give the full text's rows, and exists only where the
// full text's NULL cannot show.
TEST_F(TsqlTranslate, PlainTextDropsNullAlternativesOnlyWhereRowsCannotTell) {
  struct Case {
    const char* tsql;
    std::vector<std::string> params;
    bool plain;
    Rows rows;
  };
  const Case cases[] = {
      {"select x from t where b = ? order by x", {"b1"}, true, {"x", "1"}},
      {"select x from t where x > 1 and (b = (?) or c = ?) order by x", {"B2", "X"}, true, {"x", "2", "3"}},
      {"select x from t where x = 1 or (b = ? and c = ?) order by x", {"b3", "x"}, true, {"x", "1", "3"}},
      {"select x from t where x in (select x from t where b = ?)", {"B2"}, true, {"x", "2"}},
      {"select x from t where b = ? and x between 1 and 3", {"B2"}, true, {"x", "2"}},
      // The alternative's NULL shows: under NOT, beside IS, as a value, in a BETWEEN or a CASE.
      {"select x from t where not (b = ?) order by x", {"B1"}, false, {"x"}},
      {"select x from t where (b = ?) is null order by x", {"B1"}, false, {"x", "2", "3"}},
      {"select (b = ?) as m from t order by x", {"B1"}, false, {"m", "1", "NULL", "NULL"}},
      {"select x from t where x between 0 and (b = ?)", {"B1"}, false, {"x", "1"}},
      {"select x from t where case when (b = ?) then 0 else 1 end = 1 order by x", {"B1"}, false, {"x", "2", "3"}},
      {"select x from t, u where (b = ?) = 0", {"B1"}, false, {"x"}},
  };
  for (const auto& c : cases) {
    const Translated tr = T(c.tsql, true);
    EXPECT_EQ(RunBound(tr.sql, tr, c.params), c.rows) << c.tsql << "\n  as " << tr.sql;
    const std::string plain = TextWithout(tr, [](size_t) { return true; });
    EXPECT_EQ(!tr.drops.empty(), c.plain) << c.tsql << "\n  as " << plain;
    if (!tr.drops.empty()) {
      EXPECT_EQ(RunBound(plain, tr, c.params), c.rows) << c.tsql << "\n  as " << plain;
    }
  }
}

// An in-memory database with the translation's functions and `schema` made, closed when it goes.
struct SchemaDb {
  sqlite3* db = nullptr;
  bool ok = false;
  explicit SchemaDb(const char* schema) {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return;
    zy::ado::sqlite::RegisterFunctions(db);
    ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~SchemaDb() { sqlite3_close(db); }
  SchemaDb(const SchemaDb&) = delete;
  SchemaDb& operator=(const SchemaDb&) = delete;
};

// The plan SQLite makes for `tsql` translated with every text parameter bound to `value`, a step a line.
std::string PlanOf(sqlite3* db, const std::string& tsql, const std::string& value) {
  const Translated tr = T(tsql, true);
  std::vector<std::string> extra;
  const std::string text = TextFor(
      tr, [&](size_t b) { return tr.bindings[b].guidTextOf ? nullptr : &value; },
      [&](size_t b) { return tr.bindings[b].guidTextOf; }, extra);
  zy::sql::Stmt plan(db, "EXPLAIN QUERY PLAN " + text);
  EXPECT_TRUE(plan.ok()) << sqlite3_errmsg(db) << "\n  " << text;
  std::string steps;
  while (plan.ok() && plan.step()) steps += plan.text(3) + "\n";
  return steps;
}

// Whether a plan reads a table whole (its list of values aside, which it reads to seek with).
bool ScansATable(const std::string& steps) {
  const std::string list = "SCAN zy_v VIRTUAL TABLE INDEX";
  for (size_t at = steps.find("SCAN "); at != std::string::npos; at = steps.find("SCAN ", at + 1))
    if (steps.compare(at, list.size(), list) != 0) return true;
  return false;
}

// An equality of a text, and an IN list of texts, seeks the column's NOCASE index whatever the
// value: ASCII, beyond it from its first letter, with letters that fold into ASCII ("ı"), trailing
// blanks, or more case forms than are sought whole (the Greek name and the many "i" and "s"); a
// list whatever its values, through a view, an alias or a qualified name among several tables.
TEST(TsqlSeek, TextEqualitySeeksTheNoCaseIndexForAnyValue) {
  SchemaDb schema("CREATE TABLE people (Alias TEXT COLLATE NOCASE, n INTEGER); CREATE INDEX ix ON people (Alias);"
                  "CREATE VIEW vw_people AS SELECT * FROM people; CREATE TABLE other (n INTEGER, Alias TEXT);");
  ASSERT_TRUE(schema.ok);
  sqlite3* const db = schema.db;
  for (const std::string value : {"bob", "élodie.durand", "Øystein.Øvergaard", "ırmak", "ÉMILE  ", "δημήτρης",
                                  "christina.sissons"}) {
    for (const std::string& sql :
         {std::string("select n from people where Alias = ?"), "select n from people where Alias = N'" + value + "'",
          "select n from people where Alias IN (?, N'" + value + "', 'nobody')",
          std::string("select p.n from vw_people AS p where p.Alias IN (?, 'nobody')"),
          std::string("select o.n from other o JOIN dbo.people p ON p.n = o.n where o.n > 1 and p.Alias IN (?)")}) {
      SCOPED_TRACE(sql);
      const std::string steps = PlanOf(db, sql, value);
      EXPECT_FALSE(ScansATable(steps)) << steps;
      EXPECT_NE(steps.find("USING INDEX ix"), std::string::npos) << steps;
    }
  }
  // Where the statement does not name the column's table plainly, each row looks itself up in the
  // list by its value (the list's plan 1), never reading the whole list for a row.
  const std::string steps = PlanOf(db, "select n from people, (select 1 as one) x where Alias IN (?, 'bob')", "x");
  EXPECT_NE(steps.find("SCAN zy_v VIRTUAL TABLE INDEX 1:"), std::string::npos) << steps;
}

// Two equalities of text, one on a unique key: SQLite, without statistics, seeks the key's index,
// not the other column's (a store's message by its id and folder once sought the folder's every
// message, two ranges looking alike to the planner), whichever comes first.
TEST(TsqlSeek, EqualityOfAUniqueKeySeeksItsIndex) {
  SchemaDb schema("CREATE TABLE msg (Id TEXT COLLATE NOCASE NOT NULL, Folder TEXT COLLATE NOCASE NOT NULL, Uid INTEGER);"
                  "CREATE UNIQUE INDEX pk_msg ON msg (Id); CREATE INDEX ix_msg_folder ON msg (Folder, Uid);");
  ASSERT_TRUE(schema.ok);
  sqlite3* const db = schema.db;
  for (const std::string sql : {"select Uid from msg where Id = ? and Folder = ?", "select Uid from msg where Folder = ? and Id = ?",
                                "select Uid from msg where Id = (?) AND Folder = (?)"}) {
    SCOPED_TRACE(sql);
    const std::string steps = PlanOf(db, sql, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_NE(steps.find("USING INDEX pk_msg (Id=?)"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("ix_msg_folder"), std::string::npos) << steps;
  }
}

// Runs `tsql` translated on `db` with its parameters bound to `values` (a list as the provider binds
// it): the rows' first column, sorted, and the engine's steps; its plan in `plan` when asked.
std::pair<std::vector<int64_t>, int> RunList(sqlite3* db, const std::string& tsql, const std::vector<std::string>& values,
                                           std::string* plan = nullptr) {
  const Translated tr = T(tsql, true);
  std::vector<sqlite::SqlValue> positional;
  for (const std::string& v : values) positional.push_back(sqlite::SqlValue::Text(v));
  std::vector<std::string> extra;
  const std::string text = TextFor(
      tr, [&](size_t b) { return tr.bindings[b].guidTextOf || !tr.bindings[b].list.empty() ? nullptr : &values[tr.bindings[b].position]; },
      [&](size_t b) { return tr.bindings[b].guidTextOf; }, extra);
  if (plan != nullptr) {
    zy::sql::Stmt explain(db, "EXPLAIN QUERY PLAN " + text);
    while (explain.step()) *plan += explain.text(3) + "\n";
  }
  zy::sql::Stmt st(db, text);
  EXPECT_TRUE(st.ok()) << sqlite3_errmsg(db) << "\n  " << text.substr(0, 400);
  int at = 0;
  for (const Binding& b : tr.bindings) {
    sqlite::SqlValue v;
    if (!b.list.empty()) EXPECT_TRUE(sqlite::ListValueOf(b.list, {}, positional, v));
    else if (!b.guidTextOf) v = positional[b.position];
    sqlite::Bind(st.get(), ++at, v);
  }
  for (const std::string& e : extra) st.bind(++at, e);
  std::vector<int64_t> rows;
  while (st.step()) rows.push_back(sqlite3_column_int64(st.get(), 0));
  EXPECT_EQ(st.rc(), SQLITE_DONE) << sqlite3_errmsg(db);
  std::sort(rows.begin(), rows.end());
  return {rows, sqlite3_stmt_status(st.get(), SQLITE_STMTSTATUS_VM_STEP, 0)};
}

// A long IN list (values beyond ASCII, in their case or in another, or beginning with "i" or "s",
// each with many case forms) finds what the equalities of its values find, seeking each value's own
// rows: it visits about what those equalities visit together, never the whole index for a value.
// Lists of 1,000 and 10,000 values (as many as the table's rows and more, most of them missing)
// find exactly the rows they name and work in steps linear in their values; NOT IN every other row.
TEST(TsqlSeek, ListsOfAnyLengthSeekEachValuesOwnRows) {
  SchemaDb schema("CREATE TABLE people (Alias TEXT COLLATE NOCASE, n INTEGER); CREATE INDEX ix ON people (Alias);");
  ASSERT_TRUE(schema.ok);
  sqlite3* const db = schema.db;
  // Names that differ right after their first letter, as a directory's do.
  const std::pair<const char*, const char*> stems[] = {
      {"é", "mile.éclair"}, {"Ø", "ystein.Øvergaard"}, {"i", "ngrid.isaksen"}, {"s", "igrid.sissons"}, {"b", "ob.brown"}};
  constexpr int kEach = 600;
  std::vector<std::string> names;
  {
    zy::sql::Stmt insert(db, "INSERT INTO people VALUES (?, ?)");
    for (const auto& [first, rest] : stems)
      for (int k = 0; k < kEach; ++k) {
        names.push_back(first + std::to_string(k) + rest);
        insert.bind(1, names.back()).bind(2, static_cast<int64_t>(names.size() - 1));
        insert.step();
        sqlite3_reset(insert.get());
      }
  }
  const auto marks = [](size_t count) {
    std::string out;
    for (size_t k = 0; k < count; ++k) out += k ? ", ?" : "?";
    return out;
  };
  struct List {
    const char* what;
    std::vector<std::string> values;
  };
  std::vector<List> lists = {{"17 beyond ASCII", {}}, {"9 beginning with i or s", {}}, {"137 beyond ASCII", {}},
                             {"137 beyond ASCII, in the other case", {}}};
  for (int k = 0; k < 17; ++k)
    lists[0].values.push_back(k % 2 ? "É" + std::to_string(k * 31) + "MILE.ÉCLAIR" : "ø" + std::to_string(k * 31) + "ystein.øvergaard");
  for (int k = 0; k < 9; ++k)
    lists[1].values.push_back(k % 2 ? "I" + std::to_string(k * 53) + "NGRID.ISAKSEN" : "S" + std::to_string(k * 53) + "igrid.Sissons");
  for (int k = 0; k < 137; ++k) lists[2].values.push_back("é" + std::to_string(k * 4) + "mile.éclair");
  for (int k = 0; k < 137; ++k) lists[3].values.push_back("É" + std::to_string(k * 4) + "MILE.ÉCLAIR");
  for (const List& list : lists) {
    SCOPED_TRACE(list.what);
    std::vector<int64_t> expected;
    int alone = 0;  // the steps of the values' equalities together
    for (const std::string& v : list.values) {
      const auto [rows, steps] = RunList(db, "select n from people where Alias = ?", {v});
      EXPECT_EQ(rows.size(), 1u) << v;
      expected.insert(expected.end(), rows.begin(), rows.end());
      alone += steps;
    }
    std::sort(expected.begin(), expected.end());
    std::string plan;
    const auto [rows, steps] = RunList(db, "select n from people where Alias IN (" + marks(list.values.size()) + ")",
                                       list.values, &plan);
    EXPECT_EQ(rows, expected);
    EXPECT_FALSE(ScansATable(plan)) << plan;
    EXPECT_LT(steps, 4 * alone) << "the list's steps against its equalities' " << alone;
    const auto [others, notSteps] =
        RunList(db, "select n from people where Alias NOT IN (" + marks(list.values.size()) + ")", list.values);
    EXPECT_EQ(others.size() + expected.size(), names.size());
  }
  // Longer lists: every third name of each stem asked in upper case (or with trailing blanks), the
  // rest of the values named by nobody.
  const auto longList = [&](size_t count, std::vector<int64_t>& named) {
    std::vector<std::string> values;
    named.clear();
    for (size_t k = 0; k < names.size() && values.size() < count / 3; k += 3) {
      values.push_back(k % 2 ? zy::ToU8(zy::ToUpper(zy::ToU16(names[k]))) : names[k] + "  ");
      named.push_back(static_cast<int64_t>(k));
    }
    for (size_t k = 0; values.size() < count; ++k) values.push_back("nobody" + std::to_string(k) + ".éclair");
    return values;
  };
  int stepsOf[2] = {};
  for (const size_t count : {size_t(1000), size_t(10000)}) {
    SCOPED_TRACE(count);
    std::vector<int64_t> named;
    const std::vector<std::string> values = longList(count, named);
    std::string plan;
    const auto [rows, steps] = RunList(db, "select n from people where Alias IN (" + marks(count) + ")", values, &plan);
    EXPECT_EQ(rows, named);
    EXPECT_FALSE(ScansATable(plan)) << plan;
    const auto [others, notSteps] = RunList(db, "select n from people where Alias NOT IN (" + marks(count) + ")", values);
    EXPECT_EQ(others.size() + named.size(), names.size());
    stepsOf[count == 1000 ? 0 : 1] = steps;
  }
  // Ten times the values in about ten times the steps (the rows found grow less: the table ends).
  EXPECT_LT(stepsOf[1], 15 * stepsOf[0]) << stepsOf[0] << " steps for 1,000 values";
  // Lists of one length run one text whatever their values: each new text is prepared again.
  const Translated tr = T("select n from people where Alias IN (?, ?, ?)", true);
  const auto textOf = [&](const std::vector<std::string>& values) {
    std::vector<std::string> extra;
    return TextFor(
        tr, [&](size_t b) { return tr.bindings[b].list.empty() ? &values[tr.bindings[b].position] : nullptr; },
        [](size_t) { return false; }, extra);
  };
  EXPECT_EQ(textOf({"É31MILE.ÉCLAIR", "bob", "sigrid"}), textOf({"x", "ø0ystein.øvergaard", "Ingrid.Isaksen"}));
}

TEST(TsqlLexer, BadTextGivesTheServersErrors) {
  EXPECT_EQ(NativeOf([] { Lex("select 'abc from t"); }), 105);
  EXPECT_EQ(NativeOf([] { Lex("select [abc from t"); }), 102);
  EXPECT_EQ(NativeOf([] { Lex("select 1 /* open"); }), 102);
  EXPECT_EQ(NativeOf([] { T("select top x from t"); }), 102);
  EXPECT_EQ(NativeOf([] { ParseBatch(Significant(Lex("select (1"))); }), 102);
  EXPECT_EQ(NativeOf([] { ParseBatch(Significant(Lex("begin select 1"))); }), 102);
  try {
    Lex("select 'abc");
    ADD_FAILURE() << "an unclosed string was taken";
  } catch (const ComError& e) {
    EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8CCC0069u));
    EXPECT_EQ(e.Description(), u"Unclosed quotation mark after the character string 'abc'.");
  }
}

TEST(TsqlParse, SplitsStatementsWithoutSemicolons) {
  auto b = ParseBatch(Significant(Lex(
      "SET NOCOUNT ON DECLARE @x int = 1 INSERT INTO t (a) SELECT a FROM u UNION ALL SELECT 2 "
      "UPDATE t SET a = CASE WHEN a > 1 THEN 0 ELSE 1 END IF @x = 1 BEGIN SELECT @x = 2 END ELSE RETURN 3; SELECT 1")));
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[0]->kind, Stmt::Nop);
  EXPECT_EQ(b[1]->kind, Stmt::Declare);
  EXPECT_EQ(b[2]->kind, Stmt::Sql);
  // The INSERT ... SELECT ... UNION ALL SELECT runs up to the next statement's keyword, whole.
  ASSERT_FALSE(b[2]->tokens.empty());
  EXPECT_EQ(b[2]->tokens.front().text, "INSERT");
  EXPECT_EQ(b[2]->tokens.back().text, "2");
  EXPECT_EQ(b[3]->kind, Stmt::Sql);
  EXPECT_EQ(b[4]->kind, Stmt::If);
  ASSERT_EQ(b[4]->children.size(), 2u);
  EXPECT_EQ(b[4]->children[0]->kind, Stmt::Block);
  EXPECT_EQ(b[4]->children[0]->children[0]->kind, Stmt::SelectAssign);
  EXPECT_EQ(b[4]->children[1]->kind, Stmt::Return);
  EXPECT_EQ(b[5]->kind, Stmt::Sql);
  EXPECT_FALSE(IsPlainSql(b));
}

}  // namespace
}  // namespace zy::ado::tsql
