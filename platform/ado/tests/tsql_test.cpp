#include <gtest/gtest.h>

#include "platform/ado/comerror.h"
#include "platform/ado/internal/tsql_lexer.h"
#include "platform/ado/internal/tsql_parse.h"
#include "platform/ado/internal/tsql_translate.h"

namespace zy::ado::tsql {
namespace {

std::string T(const std::string& sql, bool collate = false, std::vector<Binding>* bindings = nullptr) {
  TranslateContext ctx;
  ctx.currentDatabase = "OrvaneDirDb";
  ctx.attach = [](const std::string& db) { return db; };
  auto tokens = Significant(Lex(sql));
  auto r = Translate(tokens, ctx, collate);
  if (bindings) *bindings = r.bindings;
  return r.sql;
}

LONG NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.NativeError();
  }
  return -1;
}

TEST(TsqlTranslate, RewritesTheFormsTheCallersSend) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM OrvaneDirDb.dbo.vw_Subscriber WHERE ([DtmfNameFirstLast] LIKE ?) order by [FirstName]",
       "SELECT * FROM vw_Subscriber WHERE ( \"DtmfNameFirstLast\" LIKE ?1 ) order by \"FirstName\""},
      {"select * from OtherDb.dbo.t", "select * from \"OtherDb\".t"},
      {"select * from OtherDb..t", "select * from \"OtherDb\".t"},
      {"select * from dbo.t", "select * from t"},
      {"SELECT vw_PersonalGroup.*, vw_User.Alias as 'UserAlias' FROM vw_PersonalGroup",
       "SELECT vw_PersonalGroup.* , vw_User.Alias as \"UserAlias\" FROM vw_PersonalGroup"},
      {"select count(*) 'Total' from t", "select count ( * ) \"Total\" from t"},
      {"select x from t where y = N'it''s'", "select x from t where y = 'it''s'"},
      {"select top 5 x from t order by x", "select x from t order by x LIMIT 5"},
      {"select x from t where y in (select top (1) z from u)", "select x from t where y in ( select z from u LIMIT 1 )"},
      {"select isnull(a, 'n') + ' ' + b from t", "select ifnull ( a , 'n' ) || ' ' || b from t"},
      {"select @@identity", "select last_insert_rowid()"},
      {"select cast(x as nvarchar(max)), 0x0aFF", "select cast ( x as nvarchar ) , X'0aFF'"},
      {"select 1 -- comment 'x\n /* a /* nested */ b */ + 2", "select 1 + 2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(T(in), out) << in;
}

TEST(TsqlTranslate, LiteralsAndParametersIgnoreCaseInRowStatements) {
  EXPECT_EQ(T("select a from t where b = 'X' and c = ?", true),
            "select a from t where b = 'X' COLLATE NOCASE and c = ?1 COLLATE NOCASE");
}

TEST(TsqlTranslate, VariablesBindByNameAndQuestionMarksByPosition) {
  std::vector<Binding> b;
  EXPECT_EQ(T("select * from t where a = @Name and b = ? and c = ?", false, &b), "select * from t where a = ?1 and b = ?2 and c = ?3");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].variable, "name");
  EXPECT_TRUE(b[1].positional);
  EXPECT_EQ(b[2].position, 1);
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
