/*
 * Runs stored procedures and multi-statement batches through Command and Connection and compares
 * results, output values and error numbers with what SQL Server gives. The fixture builds a new
 * one-row database for each test and creates two procedures in it, so a test may change rows or
 * drop a procedure without affecting the next. Tests build a call with Proc, add arguments with
 * In, and execute it on the shared connection, whose Errors collection is read after a failure.
 * The later tests send batches and expressions straight to the connection.
 */
#include <gtest/gtest.h>

#include "platform/ado/tests/ado_test_util.h"
#include "platform/base/text.h"

namespace zy::ado {
namespace {

using test::AsText;
using test::Catch;
using test::Machine;

// For 'jsmith' with the default quota, @found is 1, so @Count becomes 11 and the procedure returns
// 1000 / 10 = 100. The two plain SELECTs are its only result sets; the assigning SELECTs and the
// UPDATE produce none. An unknown alias leaves at RETURN -1, before either output is set.
constexpr const char16_t* kAllocate = uR"(
CREATE PROCEDURE dbo.zyp_TestAllocate
  @Alias nvarchar(64),
  @Quota int = 1000,
  @Count int OUTPUT,
  @Display nvarchar(64) OUT
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @found int
  SELECT @found = COUNT(*) FROM Subscriber WHERE Alias = @Alias
  IF @found = 0
  BEGIN
    RETURN -1
  END
  SELECT @Display = DisplayName FROM dbo.Subscriber WHERE Alias = @Alias;
  SET @Count = @found + 10
  UPDATE Subscriber SET Quota = @Quota WHERE Alias = @Alias
  SELECT Alias, Quota FROM Subscriber WHERE Alias = @Alias
  SELECT 'second' AS Which
  RETURN @Quota / 10
END
)";

// Each value of @How takes another way out: 1 throws, 2 formats a message from @Name, 3 raises at
// severity 10, which does not stop the procedure, and 4 fails with its own transaction still open.
// Only a call that raises no error reaches RETURN 5.
constexpr const char16_t* kRaise = uR"(
CREATE PROCEDURE zyp_TestRaise @How int = 0, @Name nvarchar(20) = N'it''s'
AS
  IF @How = 1 THROW 50004, 'Mailbox is full', 1;
  ELSE IF @How = 2 RAISERROR('No object %s for %d', 16, 1, @Name, 7)
  ELSE IF @How = 3 RAISERROR('only a notice', 10, 1)
  ELSE IF @How = 4
  BEGIN
    BEGIN TRAN
    INSERT INTO Subscriber (Alias) VALUES ('rolled back')
    RAISERROR(50004, 16, 1)
  END
  RETURN 5
)";

class Procedures : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDatabase("OrvaneDirDb",
                          "CREATE TABLE Subscriber (Alias nvarchar(64) COLLATE NOCASE, DisplayName nvarchar(64), Quota int);"
                          "INSERT INTO Subscriber VALUES ('jsmith', 'John Smith', 0);");
    conn_ = machine_.Open(u"OrvaneDirDb");
    conn_->Execute(kAllocate);
    conn_->Execute(kRaise);
  }

  // The caller's usual shape: "Return" first, then the parameters.
  std::shared_ptr<Command> Proc(const std::u16string& name) {
    // The return value occupies index 0 of the collection, so a procedure's first declared
    // parameter is Item(1) when arguments are added by position.
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn_;
    cmd->CommandText = name;
    cmd->CommandType = adCmdStoredProc;
    cmd->Parameters().Append(cmd->CreateParameter(u"Return", adInteger, adParamReturnValue, -1));
    return cmd;
  }
  // Takes ownership of v and clears it once the parameter has been made, so callers pass a fresh
  // value such as test::Str(...) and must not clear it themselves.
  void In(Command& cmd, const std::u16string& name, VARIANT v, DataTypeEnum type = adVariant) {
    cmd.Parameters().Append(cmd.CreateParameter(name, type, adParamInput, -1, &v));
    VariantClear(&v);
  }

  // Declared before conn_, so it is destroyed after it: the fixture's connection is let go before
  // the machine that holds its database.
  Machine machine_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(Procedures, OutputParametersReturnValueDefaultsAndResultSets) {
  auto cmd = Proc(u"zyp_TestAllocate");
  // Arguments are now matched by name, ignoring case, so they may come in another order than
  // declared: @Count, @display and @ALIAS here against @Alias, @Quota, @Count, @Display.
  cmd->NamedParameters = true;
  cmd->Parameters().Append(cmd->CreateParameter(u"@Count", adInteger, adParamOutput, -1));
  cmd->Parameters().Append(cmd->CreateParameter(u"@display", adVarWChar, adParamOutput, 64));
  In(*cmd, u"@ALIAS", test::Str(u"JSMITH"), adBSTR);  // @Quota is not sent: its default applies
  auto rs = cmd->Execute();
  // The return value and outputs can already be read while the first recordset is still open and
  // the second has not been fetched.
  EXPECT_EQ(cmd->Parameters().Item(u"Return")->Value().vt, VT_I4);
  EXPECT_EQ(cmd->Parameters().Item(u"Return")->Value().lVal, 100);
  EXPECT_EQ(cmd->Parameters().Item(u"@Count")->Value().lVal, 11);
  EXPECT_EQ(AsText(cmd->Parameters().Item(u"@Display")->Value()), u"John Smith");
  ASSERT_EQ(rs->State(), adStateOpen);
  // The row was seeded with 0; the UPDATE ahead of this SELECT stored the default 1000.
  EXPECT_EQ(rs->Fields()[u"Quota"].Value().lVal, 1000);
  auto second = rs->NextRecordset();
  ASSERT_TRUE(second);
  EXPECT_EQ(AsText(second->Fields()[u"Which"].Value()), u"second");

  // By position, with the caller's no-records option; an unknown alias returns early.
  auto pos = Proc(u"[dbo].[zyp_TestAllocate]");
  In(*pos, {}, test::Str(u"nobody"));
  In(*pos, {}, test::I4(5));
  pos->Parameters().Append(pos->CreateParameter({}, adInteger, adParamOutput, -1));
  pos->Parameters().Append(pos->CreateParameter({}, adVarWChar, adParamOutput, 64));
  EXPECT_EQ(pos->Execute(nullptr, adCmdStoredProc | adExecuteNoRecords), nullptr);
  EXPECT_EQ(pos->Parameters().Item(0)->Value().lVal, -1);
  // Item(3) is @Count, after the return value, @Alias and @Quota. The early return never assigned
  // it, so it comes back as NULL.
  EXPECT_EQ(pos->Parameters().Item(3)->Value().vt, VT_NULL);
}

TEST_F(Procedures, RaisedErrorsCarryTheirNumberAndText) {
  struct Case {
    LONG how;
    HRESULT hr;
    LONG native;
    const char16_t* text;
  };
  // The low word of the HRESULT is the native error number: 0xC354 is 50004 and 0xC350 is 50000,
  // the number RAISERROR uses for a message given as text. In case 2 the default N'it''s' fills %s
  // and 7 fills %d.
  const Case cases[] = {
      {1, static_cast<HRESULT>(0x8CCCC354u), 50004, u"Mailbox is full"},
      {2, static_cast<HRESULT>(0x8CCCC350u), 50000, u"No object it's for 7"},
      {4, static_cast<HRESULT>(0x8CCCC354u), 50004, u"Error 50004 raised."},
  };
  for (const auto& c : cases) {
    auto cmd = Proc(u"zyp_TestRaise");
    In(*cmd, {}, test::I4(c.how), adInteger);
    auto t = Catch([&] { cmd->Execute(nullptr, adExecuteNoRecords); });
    EXPECT_EQ(t.hr, c.hr) << c.how;
    EXPECT_EQ(t.description, c.text);
    // All cases share one connection, so a count of exactly 1 also shows that errors of an earlier
    // case do not pile up. The entry's Number is E_FAIL, while the thrown error carries the
    // specific HRESULT.
    ASSERT_EQ(conn_->Errors().Count(), 1);
    EXPECT_EQ(conn_->Errors().Item(0).Number, E_FAIL);
    EXPECT_EQ(conn_->Errors().Item(0).NativeError, c.native);
    EXPECT_EQ(conn_->Errors().Item(0).Description, c.text);
  }
  // The transaction the procedure began was rolled back; a notice is no error.
  auto rs = Recordset::Create();
  // A keyset cursor is used because a forward-only one does not give a row count. Only 'jsmith'
  // may remain; a surviving insert from case 4 would make it 2.
  rs->Open(u"SELECT * FROM Subscriber", conn_, adOpenKeyset);
  EXPECT_EQ(rs->RecordCount(), 1);
  auto notice = Proc(u"zyp_TestRaise");
  In(*notice, {}, test::I4(3));
  notice->Execute();
  EXPECT_EQ(notice->Parameters().Item(0)->Value().lVal, 5);
}

TEST_F(Procedures, CallMistakesAreTheServersErrors) {
  auto missing = Proc(u"zyp_Nothing");
  EXPECT_EQ(Catch([&] { missing->Execute(); }).native, 2812);

  auto noAlias = Proc(u"zyp_TestAllocate");
  noAlias->NamedParameters = true;
  In(*noAlias, u"@Quota", test::I4(1));
  auto t = Catch([&] { noAlias->Execute(); });
  EXPECT_EQ(t.native, 201);
  // @Count and @Display are missing as well, but the message names the first declared parameter
  // that has neither a value nor a default.
  EXPECT_EQ(t.description, u"Procedure or function 'zyp_TestAllocate' expects parameter '@Alias', which was not supplied.");

  auto unknown = Proc(u"zyp_TestRaise");
  unknown->NamedParameters = true;
  In(*unknown, u"@Nope", test::I4(1));
  EXPECT_EQ(Catch([&] { unknown->Execute(); }).native, 8145);

  auto many = Proc(u"zyp_TestRaise");
  // zyp_TestRaise declares two parameters, so the third value is one too many; the return value
  // parameter is not counted.
  for (int i = 0; i < 3; ++i) In(*many, {}, test::I4(0));
  EXPECT_EQ(Catch([&] { many->Execute(); }).native, 8144);

  EXPECT_EQ(Catch([&] { conn_->Execute(kRaise); }).native, 2714);  // already there
  // The missing END is reported when the procedure is created, not at its first call.
  EXPECT_EQ(Catch([&] { conn_->Execute(u"CREATE PROCEDURE zyp_Bad AS BEGIN SELECT 1"); }).native, 102);
  // The procedure was created without a schema and is dropped as dbo, so both spellings name the
  // same one and the second DROP finds nothing.
  conn_->Execute(u"DROP PROCEDURE dbo.zyp_TestRaise");
  EXPECT_EQ(Catch([&] { conn_->Execute(u"DROP PROCEDURE zyp_TestRaise"); }).native, 3701);
}

TEST_F(Procedures, BatchesWithVariablesRunThroughTheInterpreter) {
  auto rs = conn_->Execute(
      u"DECLARE @n int = 0, @s nvarchar(10) = 'x' "
      u"WHILE @n < 3 BEGIN SET @n += 1; SET @s = @s + 'y' END "
      u"SELECT @n AS n, @s AS s, LEN('ab  ') AS l");
  // The loop runs for @n = 0, 1 and 2 and appends one 'y' each time. LEN leaves trailing blanks
  // out, so 'ab  ' counts 2.
  EXPECT_EQ(rs->Fields()[u"n"].Value().lVal, 3);
  EXPECT_EQ(AsText(rs->Fields()[u"s"].Value()), u"xyyy");
  EXPECT_EQ(rs->Fields()[u"l"].Value().lVal, 2);
  conn_->Execute(u"INSERT INTO Subscriber (Alias) VALUES ('new')");
  auto id = conn_->Execute(u"select @@identity");
  // The new row is the table's second. The identity is asked for in a separate Execute, so it has
  // to outlast the batch that inserted the row.
  EXPECT_EQ(id->Fields().Item(0).Value().lVal, 2);
}

// A variable compares as a parameter does: case folded beyond ASCII, trailing blanks ignored.
TEST_F(Procedures, VariablesCompareAsTheServersEquality) {
  conn_->Execute(u"INSERT INTO Subscriber (Alias) VALUES ('élodie '), ('irmak')");
  // SQLite's NOCASE folds ASCII letters only, so the first two pairs need wider folding. The extra
  // blanks are on the stored side in the first pair and on the asked side in the last.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"ÉLODIE", u"élodie "}, {u"ırmak", u"irmak"}, {u"JSMITH  ", u"jsmith"}};
  for (const auto& [asked, found] : cases) {
    SCOPED_TRACE(zy::ToU8(asked));
    auto rs = conn_->Execute(u"DECLARE @a nvarchar(64) = N'" + std::u16string(asked) +
                             u"' SELECT Alias FROM Subscriber WHERE Alias = @a");
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(AsText(rs->Fields().Item(0).Value()), found);
    rs->MoveNext();
    EXPECT_TRUE(rs->IsEOF());
  }
}

TEST_F(Procedures, DateFunctionsAndHashesGiveTheServersAnswers) {
  conn_->Execute(u"CREATE TABLE Moments (At datetime)");
  conn_->Execute(u"INSERT INTO Moments VALUES ('2026-03-08 01:00:00.000')");
  // DATEADD by month or year stops at the last day of a shorter month. DATEDIFF counts boundaries
  // crossed, not elapsed time: two minutes across midnight make 1 day, and 01:00:00 to 03:15:30
  // makes 135 minutes, the seconds ignored. Day 61 of 2028 is 31 + 29 + 1, a leap year.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"DATEADD(minute, -90, At)", u"2026-03-07 23:30:00.000"},
      {u"DATEADD(mi, 30, NULL)", u"(null)"},
      {u"DATEADD(month, 1, '2026-01-31 12:00:00.000')", u"2026-02-28 12:00:00.000"},
      {u"DATEADD(year, 1, '2024-02-29 00:00:00.000')", u"2025-02-28 00:00:00.000"},
      {u"DATEADD(hour, 5, '2026-12-31 22:00:00.000')", u"2027-01-01 03:00:00.000"},
      {u"DATEDIFF(day, '2026-12-31 23:59:00.000', '2027-01-01 00:01:00.000')", u"1"},
      {u"DATEDIFF(minute, At, '2026-03-08 03:15:30.000')", u"135"},
      {u"DATEDIFF(week, '2026-12-12 10:00:00.000', '2026-12-13 09:00:00.000')", u"1"},  // Saturday to Sunday
      {u"DATEDIFF(month, '2026-01-31 00:00:00.000', '2026-02-01 00:00:00.000')", u"1"},
      {u"DATEPART(weekday, '2026-12-15 08:00:00.000')", u"3"},  // a Tuesday; Sunday is 1
      {u"DATEPART(dy, '2028-03-01 00:00:00.000')", u"61"},
      {u"DATEPART(month, At) * 100 + DATEPART(day, At)", u"308"},
      {u"hex(HASHBYTES('SHA1', N'abc'))", u"9F04F41A848514162050E3D68C1A7ABB441DC2B5"},  // of UTF-16LE text
  };
  for (const auto& [expr, expected] : cases) {
    // Casting to text lets dates, numbers and hashes share one comparison; a NULL stays NULL
    // through the cast and is shown as "(null)".
    auto rs = conn_->Execute(u"SELECT CAST(" + std::u16string(expr) + u" AS nvarchar(60)) AS v FROM Moments");
    const VARIANT& v = rs->Fields()[u"v"].Value();
    EXPECT_EQ(v.vt == VT_NULL ? u"(null)" : AsText(v), expected) << zy::ToU8(expr);
  }
  // An unknown date part has to raise an error, not yield NULL as a NULL date does.
  EXPECT_TRUE(FAILED(Catch([&] { conn_->Execute(u"SELECT DATEADD(fortnight, 1, At) FROM Moments"); }).hr));
}

}  // namespace
}  // namespace zy::ado
