// One collation for every writer of a file: keys written by SQLite itself (as the testbed and an
// administrator's sqlite3 write them) and keys written through the provider are found by both, by
// equality in any case, by LIKE, and the index stays sound.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/ado/tests/ado_test_util.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace zy::ado {
namespace {

using test::AsText;
using test::Machine;

struct Key {
  const char* stored;  // UTF-8, as written
  const char* other;   // the same key in another case
};

// Keys with the characters between 'Z' and 'a' beside letters, and case pairs beyond ASCII.
// Written by SQLite itself:
const Key kPlainKeys[] = {
    {"john_smith", "JOHN_SMITH"}, {"johnathan", "JohnAthan"}, {"john^hat", "JOHN^HAT"}, {"john[b", "JOHN[B"},
    {"john\\c", "JOHN\\C"},       {"john]d", "John]D"},       {"john`e", "JOHN`E"},     {"élodie.durand", "ÉLODIE.DURAND"},
    {"ÅSA.ÖBERG", "åsa.öberg"},   {"o'brien", "O'BRIEN"},
    // Before "élodie.durand" in SQLite's NOCASE (É before é), after it where case folds beyond ASCII.
    {"Éric.roux", "éRIC.ROUX"},
};
// Written through the provider, among the others:
const Key kProviderKeys[] = {
    {"jo_zed", "JO_ZED"}, {"joaquin", "JOAQUIN"}, {"john_", "JOHN_"}, {"zoë.ångström", "ZOË.ÅNGSTRÖM"},
    {"δημήτρης", "ΔΗΜΉΤΡΗΣ"}, {"john[", "JOHN["}, {"deseret\xF0\x90\x90\xB7", "DESERET\xF0\x90\x90\xB7"},
};

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A LIKE pattern that matches `s` only: its wildcards and "[" as sets of one.
std::u16string LikeExactly(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c == u'_' || c == u'%' || c == u'[') out += u"[" + std::u16string(1, c) + u"]";
    else out += c;
  }
  return out;
}

class Collation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script =
        "CREATE TABLE Subscriber (Alias nvarchar(64) COLLATE NOCASE NOT NULL, DisplayName nvarchar(64) COLLATE NOCASE);"
        "CREATE UNIQUE INDEX ix_Alias ON Subscriber (Alias);"
        "CREATE VIEW vw_Subscriber AS SELECT * FROM Subscriber;";
    for (const Key& k : kPlainKeys) script += "INSERT INTO Subscriber VALUES (" + Quoted(k.stored) + ", 'plain');";
    machine_.MakeDatabase("OrvaneDirDb", script);
    conn_ = machine_.Open(u"OrvaneDirDb");
    for (const Key& k : kProviderKeys) {
      auto cmd = Command::Create();
      cmd->ActiveConnection = conn_;
      cmd->CommandText = u"INSERT INTO OrvaneDirDb.dbo.Subscriber (Alias, DisplayName) VALUES (?, 'provider')";
      VARIANT v = test::Str(zy::ToU16(k.stored));
      cmd->Parameters().Append(cmd->CreateParameter({}, adVarWChar, adParamInput, 64, &v));
      VariantClear(&v);
      cmd->Execute();
    }
  }

  // The aliases a statement with one text parameter gives.
  std::vector<std::u16string> Aliases(const std::u16string& sql, const std::u16string& value) {
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn_;
    cmd->CommandText = sql;
    VARIANT v = test::Str(value);
    cmd->Parameters().Append(cmd->CreateParameter({}, adVarWChar, adParamInput, 64, &v));
    VariantClear(&v);
    std::vector<std::u16string> out;
    for (auto rs = cmd->Execute(); !rs->IsEOF(); rs->MoveNext()) out.push_back(AsText(rs->Fields().Item(0).Value()));
    return out;
  }
  std::vector<std::u16string> Aliases(const std::u16string& sql) {
    std::vector<std::u16string> out;
    for (auto rs = conn_->Execute(sql); !rs->IsEOF(); rs->MoveNext()) out.push_back(AsText(rs->Fields().Item(0).Value()));
    return out;
  }

  static std::vector<Key> AllKeys() {
    std::vector<Key> keys(std::begin(kPlainKeys), std::end(kPlainKeys));
    keys.insert(keys.end(), std::begin(kProviderKeys), std::end(kProviderKeys));
    return keys;
  }

  Machine machine_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(Collation, EveryKeyIsFoundByEqualityInEitherCaseWhoeverWroteIt) {
  for (const Key& k : AllKeys()) {
    SCOPED_TRACE(k.stored);
    const std::vector<std::u16string> one{zy::ToU16(k.stored)};
    for (const char* asked : {k.stored, k.other}) {
      SCOPED_TRACE(asked);
      EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias = ?", zy::ToU16(asked)), one);
      EXPECT_EQ(Aliases(u"SELECT Alias FROM OrvaneDirDb.dbo.Subscriber WHERE Alias = ?", zy::ToU16(asked)), one);
      EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias = N" + zy::ToU16(Quoted(asked))), one);
      EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias IN (?, 'nobody')", zy::ToU16(asked)), one);
      EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias LIKE ?", LikeExactly(zy::ToU16(asked))), one);
    }
  }
}

// The neighbours of a key with "_" stay apart, and a prefix pattern finds exactly its own.
TEST_F(Collation, NeighboursStayApart) {
  using Aliases_ = std::vector<std::u16string>;
  EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias = 'johnathan'"), (Aliases_{u"johnathan"}));
  EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias LIKE ? ORDER BY Alias", u"john[_]%"),
            (Aliases_{u"john_", u"john_smith"}));
  EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias > 'JOHN_' AND Alias < 'johnb' ORDER BY Alias"),
            (Aliases_{u"john_smith", u"john`e", u"johnathan"}));
  // An ordered walk lists every key once, in SQLite's own NOCASE order ("_" before the letters).
  std::vector<std::u16string> walk = Aliases(u"SELECT Alias FROM vw_Subscriber ORDER BY Alias");
  EXPECT_EQ(walk.size(), AllKeys().size());
  const auto at = [&](const char16_t* alias) { return std::find(walk.begin(), walk.end(), alias) - walk.begin(); };
  EXPECT_LT(at(u"john_smith"), at(u"johnathan"));
}

// Equality as the server's: folding alike whichever side is the value asked for (also where a
// letter beyond ASCII folds into ASCII), and trailing blanks of either side ignored. The stored keys
// are written by SQLite itself; each is asked by a parameter and by a literal, through the view.
TEST_F(Collation, EqualityFoldsAlikeEitherWayAndIgnoresTrailingBlanks) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_.instance() / "OrvaneDirDb.sqlite").c_str(), &db), SQLITE_OK);
    const char* keys = "INSERT INTO Subscriber (Alias) VALUES ('irmak'), ('ırmak'), ('sam'), ('ſam'), ('bob '),"
                       " ('bob' || char(9)), ('bobby'), ('ana   '), ('ÉMILE '), ('ıSIS');";
    EXPECT_EQ(sqlite3_exec(db, keys, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  using Aliases_ = std::vector<std::u16string>;
  struct Case {
    const char16_t* asked;
    Aliases_ found;  // in the index's order
  };
  const Case cases[] = {
      {u"irmak", {u"irmak", u"ırmak"}}, {u"IRMAK", {u"irmak", u"ırmak"}}, {u"ırmak", {u"irmak", u"ırmak"}},
      {u"sam", {u"sam", u"ſam"}},       {u"ſAM", {u"sam", u"ſam"}},       {u"isis", {u"ıSIS"}},
      {u"bob", {u"bob "}},              {u"BOB   ", {u"bob "}},           {u"ana", {u"ana   "}},
      {u"émile", {u"ÉMILE "}},          {u"émile  ", {u"ÉMILE "}},        {u"bo", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.asked));
    const std::u16string order = u" ORDER BY Alias COLLATE BINARY";
    EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias = ?" + order, c.asked), c.found);
    EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE Alias = N" + zy::ToU16(Quoted(zy::ToU8(c.asked))) + order),
              c.found);
    // Under NOT the same rows are left out, and none with another value.
    const size_t all = Aliases(u"SELECT Alias FROM vw_Subscriber").size();
    EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE NOT (Alias = ?)", c.asked).size(), all - c.found.size());
  }
}

// IN and BETWEEN, and their NOT forms, compare as equality does: a literal beyond ASCII in the list
// folds the comparison. An equality with an expression stays that expression.
TEST_F(Collation, ListsRangesAndExpressionsFoldAndTakeNot) {
  using Aliases_ = std::vector<std::u16string>;
  struct Case {
    const char16_t* condition;
    Aliases_ found;
  };
  const Case cases[] = {
      {u"Alias IN ('ÉLODIE.DURAND', 'nobody')", {u"élodie.durand"}},
      {u"Alias IN (N'ZOË.ÅNGSTRÖM', 'JOHN_')", {u"john_", u"zoë.ångström"}},
      {u"Alias NOT IN ('ÉLODIE.DURAND', 'ÉRIC.ROUX', 'ÅSA.öberg', 'ZOË.ÅNGSTRÖM', 'ΔΗΜΉΤΡΗΣ', 'DESERET𐐷')"
       u" AND Alias > 'john_smith'",
       {u"john`e", u"johnathan", u"o'brien"}},
      {u"Alias BETWEEN 'JOHN[' AND 'john^hat'", {u"john[", u"john[b", u"john\\c", u"john]d", u"john^hat"}},
      {u"NOT (Alias NOT BETWEEN 'åsa' AND 'éz')", {u"ÅSA.ÖBERG", u"Éric.roux", u"élodie.durand"}},
      {u"Alias = 'JOHN' + '_smith' OR Alias = ? + 'athan'", {u"john_smith", u"johnathan"}},
      {u"Alias NOT BETWEEN 'deseret' AND 'JOHNATHAN' AND Alias < 'zz'", {u"o'brien", u"zoë.ångström"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.condition));
    EXPECT_EQ(Aliases(u"SELECT Alias FROM vw_Subscriber WHERE " + std::u16string(c.condition) + u" ORDER BY Alias COLLATE BINARY",
                      u"john"),
              c.found);
  }
}

// An IN list compares each value as its equality does in every place a statement holds one: among
// several tables by a qualifier or without one (then each row looks itself up in the list), against
// a column that holds numbers, in a change of rows; a NULL among its values makes a miss unknown, as
// the server's IN does, so NOT IN then keeps no row.
TEST_F(Collation, ListsCompareTheirValuesAsEqualityDoesWhereverTheyStand) {
  conn_->Execute(u"CREATE TABLE Other (One int)");
  conn_->Execute(u"INSERT INTO Other VALUES (1)");
  using Aliases_ = std::vector<std::u16string>;
  struct Case {
    const char16_t* sql;
    std::vector<VARIANT> params;
    Aliases_ found;
  };
  const Case cases[] = {
      {u"SELECT s.Alias FROM vw_Subscriber AS s JOIN OrvaneDirDb.dbo.Subscriber t ON t.Alias = s.Alias"
       u" WHERE s.Alias IN ('JOHN_', N'ZOË.ÅNGSTRÖM  ', ?)",
       {test::Str(u"ÉRIC.ROUX")},
       {u"john_", u"zoë.ångström", u"Éric.roux"}},
      {u"SELECT Alias FROM vw_Subscriber, (SELECT 1 AS one) AS x WHERE x.one = 1 AND Alias IN (?, 'élodie.DURAND')",
       {test::Str(u"JOHN[B")},
       {u"john[b", u"élodie.durand"}},
      {u"SELECT Alias FROM Subscriber WHERE rowid IN (?, ?, ?)", {test::I4(1), test::R8(2), test::R8(2.5)},
       {u"john_smith", u"johnathan"}},
      // A column of the outer statement, and one that no index orders.
      {u"SELECT Alias FROM vw_Subscriber WHERE EXISTS (SELECT 1 FROM Other WHERE Alias IN (?, 'JOHN_'))",
       {test::Str(u"o'BRIEN ")},
       {u"john_", u"o'brien"}},
      {u"SELECT Alias FROM vw_Subscriber WHERE DisplayName IN (?) AND Alias > 'john' AND Alias < 'johnz'",
       {test::Str(u"PLAIN")},
       {u"john\\c", u"john[b", u"john]d", u"john^hat", u"john_smith", u"john`e", u"johnathan"}},
      {u"SELECT Alias FROM vw_Subscriber WHERE Alias IN (?, 'JOHN_')", {test::Null()}, {u"john_"}},
      {u"SELECT Alias FROM vw_Subscriber WHERE Alias NOT IN (?, 'JOHN_')", {test::Null()}, {}},
      {u"SELECT Alias FROM vw_Subscriber WHERE NOT (Alias IN ('nobody', ?)) AND Alias < 'john_'", {test::Null()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.sql));
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn_;
    cmd->CommandText = c.sql;
    for (const VARIANT& v : c.params)
      cmd->Parameters().Append(cmd->CreateParameter({}, v.vt == VT_I4 ? adInteger : v.vt == VT_R8 ? adDouble : adVarWChar,
                                                    adParamInput, 64, &v));
    Aliases_ found;
    for (auto rs = cmd->Execute(); !rs->IsEOF(); rs->MoveNext()) found.push_back(AsText(rs->Fields().Item(0).Value()));
    std::sort(found.begin(), found.end());
    Aliases_ expected = c.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
  for (const Case& c : cases)
    for (VARIANT v : c.params) VariantClear(&v);
  // A change of rows by a list, and a list in a procedure.
  auto updated = conn_->Execute(u"SELECT COUNT(*) FROM vw_Subscriber WHERE DisplayName = 'listed'");
  EXPECT_EQ(updated->Fields().Item(0).Value().lVal, 0);
  LONG affected = 0;
  conn_->Execute(u"UPDATE Subscriber SET DisplayName = 'listed' WHERE Alias IN ('JOHN_', N'ΔΗΜΉΤΡΗΣ', 'nobody')", &affected);
  EXPECT_EQ(affected, 2);
  conn_->Execute(u"CREATE PROCEDURE dbo.zyp_TestListed @Alias nvarchar(64) AS SELECT Alias FROM Subscriber WHERE Alias IN (@Alias, 'JOHN[')");
  auto proc = Command::Create();
  proc->ActiveConnection = conn_;
  proc->CommandText = u"zyp_TestListed";
  proc->CommandType = adCmdStoredProc;
  VARIANT alias = test::Str(u"ÅSA.ÖBERG");
  proc->Parameters().Append(proc->CreateParameter(u"@Alias", adVarWChar, adParamInput, 64, &alias));
  VariantClear(&alias);
  Aliases_ listed;
  for (auto rs = proc->Execute(); !rs->IsEOF(); rs->MoveNext()) listed.push_back(AsText(rs->Fields().Item(0).Value()));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Aliases_{u"john[", u"ÅSA.ÖBERG"}));
}

// The index stays sound for the provider and for SQLite itself, and SQLite itself finds the
// provider's keys as the provider finds its.
TEST_F(Collation, TheIndexIsSoundForEveryReader) {
  auto rs = conn_->Execute(u"PRAGMA integrity_check");
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(AsText(rs->Fields().Item(0).Value()), u"ok");
  conn_->Close();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((machine_.instance() / "OrvaneDirDb.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  auto scalar = [&](const std::string& sql, const char* value) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (value) sqlite3_bind_text(st, 1, value, -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(scalar("PRAGMA integrity_check", nullptr), "ok");
  for (const Key& k : AllKeys())
    EXPECT_EQ(scalar("SELECT Alias FROM Subscriber INDEXED BY ix_Alias WHERE Alias = ?1", k.stored), k.stored);
  sqlite3_close(db);
}

// Every way of asking finds what the server's equality finds: texts equal once upper-cased unit by
// unit and stripped of trailing blanks (zy::EqualNoCase, apart from the provider's own fold). The
// keys are written by SQLite itself, many with more case forms than a lookup seeks whole; each is
// asked in its own case, in others (the case changed only after its first letters too), and with
// or without blanks.
const char* const kOracleKeys[] = {
    "Σίσυφος", "ΣΊΣΥΦΟΣ  ", "Σίσυφοσ", "σίσυφος", "δημήτρης", "ΔΗΜΉΤΡΗΣ", "Οδυσσέας Ελύτης",
    "ωωωωωωωωωωωωωωωΩ", "ωωωωωωωωωωωωωωωω", "Александр Сергеевич Пушкин", "ФЁДОР ДОСТОЕВСКИЙ", "ёлка",
    "Ångström-Ølsgård-Éléonore-Çağlayan-Žižek", "ÅNGSTRÖM-ØLSGÅRD-ÉLÉONORE-ÇAĞLAYAN-ŽIŽEK",
    "Ísis-Séverine-Désirée-Ïsïdore-Sébastien-Işık", "straße", "STRAßE", "strasse", "STRAẞE", "ırmak", "IRMAK",
    "İstanbul", "istanbul", "ıSIS", "ſam", "SAM ", "ǅemal", "bob ", "bob\t", "BOB", "Émile   ", "john_smith",
};

std::u16string Trimmed(std::u16string s) {
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

std::u16string OtherCase(char16_t c) {
  const char16_t up = zy::ToUpper(c);
  return std::u16string(1, up != c ? up : zy::ToLower(c));
}

// The values each key is asked by.
std::set<std::u16string> AskedFor(const std::u16string& key) {
  std::u16string alternate, lastOther = key, sigmas;
  for (size_t i = 0; i < key.size(); ++i) alternate += i % 2 ? OtherCase(key[i]) : std::u16string(1, key[i]);
  const size_t last = Trimmed(key).size();
  if (last > 0) lastOther.replace(last - 1, 1, OtherCase(key[last - 1]));
  for (char16_t c : key) sigmas += c == u'σ' ? u'ς' : c == u'ς' ? u'σ' : c;
  return {key, zy::ToUpper(key), zy::ToLower(key), alternate, lastOther, sigmas, Trimmed(key), key + u"  "};
}

class EqualityOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script =
        "CREATE TABLE Keys (Id INTEGER PRIMARY KEY, Alias nvarchar(64) COLLATE NOCASE NOT NULL);"
        "CREATE INDEX ix_Keys ON Keys (Alias);";
    for (size_t i = 0; i < std::size(kOracleKeys); ++i)
      script += "INSERT INTO Keys VALUES (" + std::to_string(i) + ", " + Quoted(kOracleKeys[i]) + ");";
    machine_.MakeDatabase("OrvaneDirDb", script);
    conn_ = machine_.Open(u"OrvaneDirDb");
    conn_->Execute(u"CREATE PROCEDURE dbo.zyp_TestKeyRows @Alias nvarchar(64) AS SELECT Id FROM Keys WHERE Alias = @Alias");
    conn_->Execute(u"CREATE PROCEDURE dbo.zyp_TestKeyOthers @Alias nvarchar(64) AS SELECT Id FROM Keys WHERE Alias <> @Alias");
    conn_->Execute(u"CREATE PROCEDURE dbo.zyp_TestKeyListed @Alias nvarchar(64) AS SELECT Id FROM Keys k WHERE k.Alias IN ('nobody', @Alias)");
    conn_->Execute(uR"(CREATE PROCEDURE dbo.zyp_TestKeyTaken @Alias nvarchar(64) AS
BEGIN
  IF EXISTS (SELECT 1 FROM Keys WHERE Alias = @Alias)
  BEGIN
    RETURN 1
  END
  RETURN 0
END)");
  }

  static std::vector<long> Ids(const std::shared_ptr<Recordset>& rs) {
    std::vector<long> out;
    for (; rs && rs->State() == adStateOpen && !rs->IsEOF(); rs->MoveNext()) out.push_back(rs->Fields().Item(0).Value().lVal);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<Command> NewCommand(const std::u16string& text, CommandTypeEnum type = adCmdText) {
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn_;
    cmd->CommandText = text;
    cmd->CommandType = type;
    return cmd;
  }
  static void Add(Command& cmd, const std::u16string& value, const std::u16string& name = {}) {
    VARIANT v = test::Str(value);
    cmd.Parameters().Append(cmd.CreateParameter(name, adVarWChar, adParamInput, 64, &v));
    VariantClear(&v);
  }
  std::vector<long> Asked(const std::u16string& sql, const std::u16string& value) {
    auto cmd = NewCommand(sql);
    Add(*cmd, value);
    return Ids(cmd->Execute());
  }

  Machine machine_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(EqualityOracle, EveryWayOfAskingFindsWhatTheServersEqualityFinds) {
  std::vector<long> all;
  for (size_t i = 0; i < std::size(kOracleKeys); ++i) all.push_back(static_cast<long>(i));
  const auto allBut = [&](const std::vector<long>& found) {
    std::vector<long> out;
    std::set_difference(all.begin(), all.end(), found.begin(), found.end(), std::back_inserter(out));
    return out;
  };
  const auto literal = [](const std::u16string& v) { return u"N" + zy::ToU16(Quoted(zy::ToU8(v))); };

  auto reused = NewCommand(u"SELECT Id FROM Keys WHERE Alias = ?");
  Add(*reused, u"nobody");
  auto rows = NewCommand(u"zyp_TestKeyRows", adCmdStoredProc);
  Add(*rows, u"nobody", u"@Alias");
  auto others = NewCommand(u"zyp_TestKeyOthers", adCmdStoredProc);
  Add(*others, u"nobody", u"@Alias");
  auto listed = NewCommand(u"zyp_TestKeyListed", adCmdStoredProc);
  Add(*listed, u"nobody", u"@Alias");
  auto taken = NewCommand(u"zyp_TestKeyTaken", adCmdStoredProc);
  taken->Parameters().Append(taken->CreateParameter(u"Return", adInteger, adParamReturnValue, -1));
  Add(*taken, u"nobody", u"@Alias");
  const auto set = [](Command& cmd, const std::u16string& value) {
    VARIANT v = test::Str(value);
    cmd.Parameters().Item(cmd.Parameters().Count() - 1)->SetValue(v);
    VariantClear(&v);
  };

  std::set<std::u16string> asked{u"Σίσυφοσ", u"ωωωωωωωωωωωωωωωω", u"ıSTANBUL", u"nobody"};
  for (const char* key : kOracleKeys) asked.merge(AskedFor(zy::ToU16(key)));
  size_t found = 0;
  for (const std::u16string& value : asked) {
    SCOPED_TRACE(zy::ToU8(value));
    std::vector<long> expected;
    for (size_t i = 0; i < std::size(kOracleKeys); ++i)
      if (zy::EqualNoCase(Trimmed(zy::ToU16(kOracleKeys[i])), Trimmed(value))) expected.push_back(static_cast<long>(i));
    found += expected.size();

    EXPECT_EQ(Ids(conn_->Execute(u"SELECT Id FROM Keys WHERE Alias = " + literal(value))), expected) << "literal";
    EXPECT_EQ(Asked(u"SELECT Id FROM Keys WHERE Alias = ?", value), expected) << "parameter";
    set(*reused, value);
    EXPECT_EQ(Ids(reused->Execute()), expected) << "reused command";
    set(*rows, value);
    EXPECT_EQ(Ids(rows->Execute()), expected) << "procedure variable";
    set(*taken, value);
    taken->Execute(nullptr, adExecuteNoRecords);
    EXPECT_EQ(taken->Parameters().Item(u"Return")->Value().lVal, expected.empty() ? 0 : 1) << "procedure condition";
    EXPECT_EQ(Asked(u"SELECT Id FROM Keys WHERE Alias IN (?, 'nobody')", value), expected) << "IN, parameter";
    EXPECT_EQ(Ids(conn_->Execute(u"SELECT Id FROM Keys WHERE Alias IN ('nobody', " + literal(value) + u")")), expected)
        << "IN, literal";
    set(*listed, value);
    EXPECT_EQ(Ids(listed->Execute()), expected) << "IN, procedure variable";
    EXPECT_EQ(allBut(Asked(u"SELECT Id FROM Keys WHERE NOT (Alias = ?)", value)), expected) << "NOT, parameter";
    EXPECT_EQ(allBut(Ids(conn_->Execute(u"SELECT Id FROM Keys WHERE NOT Alias = " + literal(value)))), expected)
        << "NOT, literal";
    EXPECT_EQ(allBut(Asked(u"SELECT Id FROM Keys WHERE Alias NOT IN (?)", value)), expected) << "NOT IN";
    EXPECT_EQ(allBut(Asked(u"SELECT Id FROM Keys k WHERE k.Alias <> ?", value)), expected) << "<>, parameter";
    EXPECT_EQ(allBut(Ids(conn_->Execute(u"SELECT Id FROM Keys WHERE Alias != " + literal(value)))), expected)
        << "!=, literal";
    set(*others, value);
    EXPECT_EQ(allBut(Ids(others->Execute())), expected) << "<>, procedure variable";
  }
  EXPECT_GT(found, asked.size());  // the table holds keys the oracle finds together
}

}  // namespace
}  // namespace zy::ado
