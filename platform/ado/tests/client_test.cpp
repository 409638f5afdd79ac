/*
 * Exercises the ADO client from connection text to field value. The AdoClient tests start from a
 * new machine folder with two SQLite databases, add others where they need odd data, and then work
 * through Connection, Command and Recordset. Expected failures run inside Catch, which gives the
 * thrown codes as plain values, and several are compared with the connection's Errors list as
 * well. The last part puts a small provider behind the same interfaces: its session gives results,
 * the results give one row source, and that gives one row. Provider registration is shared by the
 * process, so that test replaces its entry when it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/machine.h"
#include "platform/ado/tests/ado_test_util.h"
#include "platform/base/text.h"
#include "testsupport/env.h"

namespace zy::ado {
namespace {

using test::AsText;
using test::Catch;
using test::Machine;

// SQLite runs this script directly and does not enforce the declared type names, so what comes out
// as a GUID or a date is the client's work. Row 7 holds one GUID twice, as text and as 16 bytes
// with the first three groups reversed: 6F9619FF is stored as FF 19 96 6F, 8B86 as 86 8B. Row 8 is
// NULL in all columns but Id. Alias ÉLODIE is upper case so that case tests go beyond ASCII.
constexpr const char* kDirectory = R"(
CREATE TABLE AllTypes (
  Id int PRIMARY KEY, Guid uniqueidentifier, GuidBlob uniqueidentifier, Flag bit, Tiny tinyint, Small smallint,
  Big bigint, Single real, Dbl float, Dec decimal(10,2), Cash money, Stamp datetime, Short smalldatetime,
  Ch char(4), Vc varchar(20), Txt text, Nch nchar(4), Nvc nvarchar(50) COLLATE NOCASE, Ntx ntext,
  Bin binary(2), Vbin varbinary(16), Img image);
INSERT INTO AllTypes VALUES (7, '{6F9619FF-8B86-D011-B42D-00C04FC964FF}',
  X'FF19966F868B11D0B42D00C04FC964FF', 1, 200, -3, 5000000000, 1.5, 2.25, 12.5, 3.1416, '2024-02-29 13:45:10.250',
  '1899-12-30 06:00:00', 'ab', 'varchar', 'long text', 'nc', 'Grüße Ärger', 'ntext', X'0102', X'DEADBEEF', X'00');
INSERT INTO AllTypes (Id) VALUES (8);
CREATE VIEW vw_AllTypes AS SELECT * FROM AllTypes;
CREATE TABLE Subscriber (ObjectId uniqueidentifier, Alias nvarchar(64), DisplayName nvarchar(64));
INSERT INTO Subscriber VALUES ('{00000000-0000-0000-0000-000000000001}', 'jsmith', 'John Smith'),
  ('{00000000-0000-0000-0000-000000000002}', 'ÉLODIE', 'Élodie Durand'),
  ('{00000000-0000-0000-0000-000000000003}', 'kwan', 'Kim Wan');
CREATE VIEW vw_Subscriber AS SELECT * FROM Subscriber;
CREATE TABLE Member (ListObjectId uniqueidentifier, Alias nvarchar(64));
INSERT INTO Member VALUES ('{AAAAAAAA-0000-0000-0000-000000000001}', 'a1'), ('{AAAAAAAA-0000-0000-0000-000000000001}', 'a2'),
  ('{BBBBBBBB-0000-0000-0000-000000000002}', 'b1');
)";

// Googletest builds a new fixture object for each test, so rows that one test inserts or deletes
// are not seen by the next.
class AdoClient : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDatabase("OrvaneDirDb", kDirectory);
    // A second database in the same instance lets a query cross from one to the other; its Size of
    // 42 is the value later tests look for.
    machine_.MakeDatabase("OrvaneDynDb", "CREATE TABLE Mailbox(Alias nvarchar(64), Size int); INSERT INTO Mailbox VALUES ('jsmith', 42);");
  }
  // A member rather than a local of SetUp: the environment variable that leads the client to the
  // folder has to stay set for the whole test body.
  Machine machine_;
};

TEST_F(AdoClient, EveryColumnTypeGivesItsVariantType) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  auto rs = Recordset::Create();
  // Reading through the view checks that the declared column types come through it, not just from
  // the table itself. The keyset cursor is what makes the count on the next line available.
  rs->Open(u"SELECT * FROM vw_AllTypes ORDER BY Id", conn, adOpenKeyset, adLockReadOnly);
  ASSERT_EQ(rs->RecordCount(), 2);
  // The reference is taken once and follows the current row, so the same f serves after MoveNext.
  auto& f = rs->Fields();
  struct Expect {
    const char16_t* name;
    VARTYPE vt;
    DataTypeEnum type;
  };
  // Two rows are easy to misread: decimal comes back as a double rather than a decimal type, and
  // both date types report adDBTimeStamp. The flag, money and binary columns each keep a type of
  // their own.
  const Expect table[] = {
      {u"Guid", VT_BSTR, adGUID}, {u"GuidBlob", VT_BSTR, adGUID}, {u"Flag", VT_BOOL, adBoolean},
      {u"Tiny", VT_UI1, adUnsignedTinyInt}, {u"Small", VT_I2, adSmallInt}, {u"Id", VT_I4, adInteger},
      {u"Big", VT_I8, adBigInt}, {u"Single", VT_R4, adSingle}, {u"Dbl", VT_R8, adDouble}, {u"Dec", VT_R8, adDouble},
      {u"Cash", VT_CY, adCurrency}, {u"Stamp", VT_DATE, adDBTimeStamp}, {u"Short", VT_DATE, adDBTimeStamp},
      {u"Ch", VT_BSTR, adChar}, {u"Vc", VT_BSTR, adVarChar}, {u"Txt", VT_BSTR, adLongVarChar},
      {u"Nch", VT_BSTR, adWChar}, {u"Nvc", VT_BSTR, adVarWChar}, {u"Ntx", VT_BSTR, adLongVarWChar},
      {u"Bin", VT_ARRAY | VT_UI1, adBinary}, {u"Vbin", VT_ARRAY | VT_UI1, adVarBinary}, {u"Img", VT_ARRAY | VT_UI1, adLongVarBinary},
  };
  for (const auto& e : table) {
    EXPECT_EQ(f[e.name].Value().vt, e.vt) << zy::ToU8(e.name);
    EXPECT_EQ(f[e.name].Type(), e.type) << zy::ToU8(e.name);
  }
  // The field is asked for in lower case although the column is named Guid, so names are found
  // without regard to case. The stored braces are part of the value.
  EXPECT_EQ(AsText(f[u"guid"].Value()), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // The 16 raw bytes must give the same text as the stored text form, which needs the first three
  // groups turned round.
  EXPECT_EQ(AsText(f[u"GUIDBLOB"].Value()), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(f[u"Flag"].Value().boolVal, VARIANT_TRUE);
  EXPECT_EQ(f[u"Tiny"].Value().bVal, 200);
  EXPECT_EQ(f[u"Small"].Value().iVal, -3);
  EXPECT_EQ(f[u"Id"].Value().lVal, 7);
  EXPECT_EQ(f[u"Big"].Value().llVal, 5000000000LL);
  EXPECT_FLOAT_EQ(f[u"Single"].Value().fltVal, 1.5f);
  EXPECT_DOUBLE_EQ(f[u"Dbl"].Value().dblVal, 2.25);
  // VT_CY is a 64-bit integer counting ten-thousandths, so 3.1416 is held as 31416.
  EXPECT_EQ(f[u"Cash"].Value().cyVal.int64, 31416);
  // 2024-02-29 is day 45351 after 1899-12-30.
  EXPECT_NEAR(f[u"Stamp"].Value().date, 45351 + (13 * 3600 + 45 * 60 + 10.25) / 86400.0, 1e-9);
  // Day zero of a VARIANT date is 1899-12-30, so six in the morning of that day is a quarter of a
  // day, 0.25.
  EXPECT_DOUBLE_EQ(f[u"Short"].Value().date, 0.25);
  EXPECT_EQ(AsText(f[u"Nvc"].Value()), u"Grüße Ärger");
  // The size of wide text is given in characters: five, a space and five make 11, while the UTF-8
  // form takes 14 bytes. The binary column below counts bytes.
  EXPECT_EQ(f[u"Nvc"].ActualSize(), 11);
  EXPECT_EQ(f[u"Vbin"].ActualSize(), 4);
  EXPECT_EQ(static_cast<BYTE*>(f[u"Vbin"].Value().parray->pvData)[0], 0xDE);
  EXPECT_EQ(f[u"Nvc"].DefinedSize(), 50);

  rs->MoveNext();  // the row of NULLs
  for (const auto& e : table) {
    // Id is the one column that row 8 fills in.
    if (std::u16string_view(e.name) == u"Id") continue;
    EXPECT_EQ(f[e.name].Value().vt, VT_NULL) << zy::ToU8(e.name);
    EXPECT_EQ(f[e.name].ActualSize(), 0);
  }
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  // Past the end the field is still found by name; it is reading its value that fails. An unknown
  // name, on the next line, fails in the lookup itself with another code.
  EXPECT_EQ(Catch([&] { (void)f[u"Id"].Value(); }).hr, adErrNoCurrentRecord);
  EXPECT_EQ(Catch([&] { (void)f[u"NoSuchColumn"]; }).hr, adErrItemNotFound);
}

// A stored value its declared type cannot hold fails when that field is read, with the
// conversion's error; it never comes back as another number.
TEST_F(AdoClient, AValueItsTypeCannotHoldFailsWhenRead) {
  // Expected results are kept as double whatever the column type, so one table serves them all;
  // for a failing case vt and value are not looked at.
  struct Case {
    const char* declared;
    const char* stored;  // an SQLite literal
    HRESULT hr;          // S_OK: read as `vt` with `value`
    VARTYPE vt;
    double value;
  };
  constexpr HRESULT kOk = S_OK, kOver = DB_E_DATAOVERFLOW, kConv = DB_E_CANTCONVERTVALUE;
  // Most cases sit at or beyond a limit. Money is scaled by 10,000 into 64 bits, so
  // 922337203685478 becomes 9223372036854780000 and passes the maximum of 9223372036854775807,
  // while -922337203685477 still fits. SQLite reads 9e999 as infinity. A date before day zero
  // counts its time away from zero, so noon on day -657434 is -657434.5. A true bit is -1 as a
  // number.
  const Case cases[] = {
      {"smallint", "70000", kOver, 0, 0},
      {"smallint", "99999999999", kOver, 0, 0},
      {"smallint", "1.5e300", kOver, 0, 0},
      {"smallint", "-32768", kOk, VT_I2, -32768},
      {"smallint", "2.5", kConv, 0, 0},
      {"smallint", "'12'", kOk, VT_I2, 12},
      {"smallint", "'abc'", kConv, 0, 0},
      {"smallint", "X'01'", kConv, 0, 0},
      {"tinyint", "256", kOver, 0, 0},
      {"tinyint", "-1", kOver, 0, 0},
      {"tinyint", "255", kOk, VT_UI1, 255},
      {"int", "2147483648", kOver, 0, 0},
      {"int", "-2147483648", kOk, VT_I4, -2147483648.0},
      {"int", "1e300", kOver, 0, 0},
      {"int", "'99999999999999999999'", kOver, 0, 0},
      {"integer", "4.0", kOk, VT_I4, 4},
      {"bigint", "1e300", kOver, 0, 0},
      {"bigint", "9.3e18", kOver, 0, 0},
      {"bigint", "'99999999999999999999'", kOver, 0, 0},
      {"bigint", "-9223372036854775808", kOk, VT_I8, -9223372036854775808.0},
      {"real", "1.5e300", kOver, 0, 0},
      {"real", "9e999", kOver, 0, 0},
      {"real", "3.5", kOk, VT_R4, 3.5},
      {"float", "1.5e300", kOk, VT_R8, 1.5e300},
      {"float", "-9e999", kOver, 0, 0},
      {"decimal(10,2)", "'x'", kConv, 0, 0},
      {"money", "1e300", kOver, 0, 0},
      {"money", "922337203685478", kOver, 0, 0},
      {"money", "-922337203685477", kOk, VT_CY, -922337203685477.0},
      {"bit", "2", kOk, VT_BOOL, -1},
      {"bit", "'maybe'", kConv, 0, 0},
      {"bit", "X'01'", kConv, 0, 0},
      {"bit", "'NaN'", kConv, 0, 0},
      {"bit", "'-inf'", kConv, 0, 0},
      {"datetime", "1e300", kOver, 0, 0},
      {"datetime", "'0099-12-31 00:00:00'", kOver, 0, 0},
      {"datetime", "'0100-01-01 12:00:00'", kOk, VT_DATE, -657434.5},
      {"datetime", "'not a date'", kConv, 0, 0},
      {"smalldatetime", "3000000", kOver, 0, 0},
  };
  // One table per case, T0 onwards, with the tested value between two plain integers. W comes
  // after V, so it can show that a bad value does not spoil the fields behind it.
  std::string script;
  for (size_t k = 0; k < std::size(cases); ++k)
    script += "CREATE TABLE T" + std::to_string(k) + " (Id int, V " + cases[k].declared + ", W int); INSERT INTO T" +
              std::to_string(k) + " VALUES (1, " + cases[k].stored + ", 2);";
  machine_.MakeDatabase("Odd", script);
  auto conn = machine_.Open(u"Odd");
  // A forward-only and a keyset cursor must agree on both the values and the errors.
  for (CursorTypeEnum cursor : {adOpenForwardOnly, adOpenKeyset}) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      const std::string what = std::string(c.declared) + " " + c.stored + (cursor == adOpenKeyset ? " keyset" : " forward");
      auto rs = Recordset::Create();
      // Open is outside Catch on purpose: a row with an unfit value has to open normally, and the
      // failure may come no earlier than the read of V.
      rs->Open(zy::ToU16("SELECT * FROM T" + std::to_string(k)), conn, cursor, adLockReadOnly);
      auto& f = rs->Fields();
      // When Value throws, the checks after it in the lambda are skipped and Catch gives the code.
      // A failed ASSERT in here leaves the lambda, not the test.
      auto t = Catch([&] {
        const VARIANT& v = f[u"V"].Value();
        EXPECT_EQ(v.vt, c.vt) << what;
        VARIANT d;
        VariantInit(&d);
        // Conversion to double brings integers, money, dates and booleans to one comparable form.
        // The 64-bit minimum used above is a power of two, so it survives this exactly.
        ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_R8), S_OK) << what;
        EXPECT_EQ(d.dblVal, c.value) << what;
      });
      // Catch gives 0 when nothing was thrown, which equals S_OK, so this line covers both the
      // readable and the failing cases.
      EXPECT_EQ(t.hr, c.hr) << what;
      if (c.hr != S_OK) {
        EXPECT_FALSE(t.description.empty());
        // Many cases fail on this one connection, yet the list holds a single entry, so errors of
        // earlier cases do not pile up. ASSERT keeps Item(0) from being asked of an empty list.
        ASSERT_EQ(conn->Errors().Count(), 1) << what;
        EXPECT_EQ(conn->Errors().Item(0).Number, c.hr);
        // Asking for the size meets the same conversion error; it does not answer 0, which is the
        // size of a NULL.
        EXPECT_EQ(Catch([&] { (void)f[u"V"].ActualSize(); }).hr, c.hr);
      }
      EXPECT_EQ(f[u"W"].Value().lVal, 2) << what;  // the rest of the row reads on
      rs->MoveNext();
      EXPECT_TRUE(rs->IsEOF());
    }
  }

  // An output parameter its type cannot hold fails the call the same way.
  conn->Execute(u"CREATE PROCEDURE zyp_Big @Out smallint OUTPUT AS SET @Out = 70000");
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = u"zyp_Big";
  cmd->CommandType = adCmdStoredProc;
  cmd->Parameters().Append(cmd->CreateParameter(u"@Out", adSmallInt, adParamOutput));
  EXPECT_EQ(Catch([&] { cmd->Execute(); }).hr, DB_E_DATAOVERFLOW);
  // Cut to 16 bits, 70000 would turn into 4464. The parameter must not come back as a smallint
  // holding such a number.
  EXPECT_NE(cmd->Parameters().Item(0)->Value().vt, VT_I2);
}

TEST_F(AdoClient, ExpressionsAreTypedByTheirValues) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  // COUNT, the joined text and GETDATE have no table column behind them, so their kind has to come
  // from the value or the expression. SQLite's own + adds numbers; xkwan shows that + between
  // texts joins them here. 'Tagged' is a column name given as a quoted string without AS.
  auto rs = conn->Execute(u"SELECT COUNT(*), cast('12' as int) AS n, 'x' + Alias 'Tagged', GETDATE() FROM vw_Subscriber WHERE Alias = 'kwan'");
  EXPECT_EQ(rs->Fields().Item(0).Value().vt, VT_I4);
  EXPECT_EQ(rs->Fields().Item(0).Value().lVal, 1);
  EXPECT_EQ(rs->Fields()[u"N"].Value().lVal, 12);
  EXPECT_EQ(AsText(rs->Fields()[u"tagged"].Value()), u"xkwan");
  EXPECT_EQ(rs->Fields().Item(3).Value().vt, VT_BSTR);  // GETDATE() text: no declared type
  // Execute gives a forward-only recordset, and that does not know its count.
  EXPECT_EQ(rs->RecordCount(), -1);
}

TEST_F(AdoClient, ThreePartNamesReachThisAndOtherDatabasesOfTheInstance) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  // The first name points back to the connected database, the second to another file of the
  // instance, once plain and once in brackets. The join proves that both are open to a single
  // statement.
  auto rs = conn->Execute(
      u"SELECT s.Alias, m.Size FROM OrvaneDirDb.dbo.vw_Subscriber s JOIN [OrvaneDynDb].[dbo].[Mailbox] m ON m.Alias = s.Alias");
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(AsText(rs->Fields()[u"Alias"].Value()), u"jsmith");
  EXPECT_EQ(rs->Fields()[u"Size"].Value().lVal, 42);
  // 4060 is SQL Server's number for a database that cannot be opened, the same one a connection to
  // a missing database gives further down.
  EXPECT_EQ(Catch([&] { conn->Execute(u"SELECT * FROM NoSuchDb.dbo.t"); }).native, 4060);
}

TEST_F(AdoClient, TextComparesWithoutRegardToCase) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  // The keyset cursor matters here: a forward-only one would answer -1 for any condition.
  auto count = [&](const std::u16string& where) {
    auto rs = Recordset::Create();
    rs->Open(u"SELECT Alias FROM vw_Subscriber WHERE " + where, conn, adOpenKeyset);
    return rs->RecordCount();
  };
  EXPECT_EQ(count(u"Alias = 'JSMITH'"), 1);
  // SQLite's NOCASE folds ASCII letters alone, so matching the stored ÉLODIE needs a comparison
  // that knows more letters.
  EXPECT_EQ(count(u"Alias = N'élodie'"), 1);           // beyond ASCII
  EXPECT_EQ(count(u"DisplayName = 'kim wan'"), 1);
  // A well-formed id that no row has; the stored ones end in 1, 2 and 3.
  EXPECT_EQ(count(u"ObjectId = '{00000000-0000-0000-0000-00000000000a}'"), 0);
  EXPECT_EQ(count(u"Alias LIKE 'J%'"), 1);
  EXPECT_EQ(count(u"DisplayName LIKE '%DURAND'"), 1);
  // The set holds é and k and matches ÉLODIE and kwan without regard to case. Its negation on the
  // next line leaves jsmith, so the two counts add up to all three rows.
  EXPECT_EQ(count(u"Alias LIKE '[ék]%'"), 2);
  EXPECT_EQ(count(u"Alias LIKE '[^ék]%'"), 1);
  // The underscore stands for exactly one character, which makes kwan the single match.
  EXPECT_EQ(count(u"Alias LIKE '_wan'"), 1);
  // The order comparison ignores case too: byte by byte, 'Kim Wan' would sort before 'j', as K is
  // 0x4B and j is 0x6A, and the count would fall short of 2.
  auto rs = conn->Execute(u"SELECT COUNT(*) FROM vw_Subscriber WHERE Alias IN ('Kwan', 'élodie') AND DisplayName > 'j'");
  EXPECT_EQ(rs->Fields().Item(0).Value().lVal, 2);
}

TEST_F(AdoClient, ParametersBindByPositionAndByName) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = u"SELECT DisplayName FROM OrvaneDirDb.dbo.vw_Subscriber WHERE (Alias LIKE ?) AND DisplayName <> ?";
  VARIANT a = test::Str(u"J%"), b = test::Str(u"nobody");
  // Unnamed parameters fill the question marks in the order they are appended. The sizes 2 and 6
  // are the lengths of the two texts.
  cmd->Parameters().Append(cmd->CreateParameter({}, adBSTR, adParamInput, 2, &a));
  cmd->Parameters().Append(cmd->CreateParameter({}, adBSTR, adParamInput, 6, &b));
  auto rs = cmd->Execute();
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(AsText(rs->Fields().Item(0).Value()), u"John Smith");

  auto named = Command::Create();
  named->ActiveConnection = conn;
  named->NamedParameters = true;
  // The statement mentions @Id first, but the parameters are appended the other way round and in
  // other letter case. Bound by position, the NULL would go to ObjectId and the id to Alias, and
  // no row would match.
  named->CommandText = u"SELECT Alias FROM vw_Subscriber WHERE ObjectId = @Id OR Alias = @alias";
  // The id has no braces while the stored one has them, so the two are compared as ids and not as
  // plain text. Comparing Alias with NULL is never true, which leaves the id to find the row
  // alone.
  VARIANT id = test::Str(u"00000000-0000-0000-0000-000000000003"), none = test::Null();
  named->Parameters().Append(named->CreateParameter(u"@ALIAS", adVarWChar, adParamInput, -1, &none));
  named->Parameters().Append(named->CreateParameter(u"@id", adGUID, adParamInput, 16, &id));
  auto rs2 = Recordset::Create();
  rs2->Open(named, adOpenStatic);
  ASSERT_EQ(rs2->RecordCount(), 1);
  EXPECT_EQ(AsText(rs2->Fields()[u"alias"].Value()), u"kwan");

  // The two parameters are still on the command, but neither is called @missing. 137 is SQL
  // Server's number for a variable that was not declared.
  named->CommandText = u"SELECT @missing";
  EXPECT_EQ(Catch([&] { named->Execute(); }).native, 137);
  for (VARIANT* v : {&a, &b, &id, &none}) VariantClear(v);
}

// Text that holds bytes of no valid UTF-8 (as a directory may keep an alias) is read with each such
// byte carried as a lone surrogate, not replaced: two aliases that differ in those bytes alone read
// apart, and each, asked for again as read, finds its own row in every way of asking: a parameter, a
// literal in the command text, a variable, a list, an inequality, LIKE (and LEN counts the byte once).
TEST_F(AdoClient, StrayBytesOfTextAreCarriedThroughItsUtf16) {
  // SQLite does not check the bytes of a blob cast to text, so this is a way to store invalid
  // UTF-8. 62 61 64 FF 6A 44 is bad, the byte FF, then jD; the second row differs in that byte
  // alone.
  machine_.MakeDatabase("StrayDb",
                        "CREATE TABLE T (Id int, Alias nvarchar(64) COLLATE NOCASE);"
                        "INSERT INTO T VALUES (1, CAST(X'626164FF6A44' AS TEXT)), (2, CAST(X'626164FE6A44' AS TEXT));");
  auto conn = machine_.Open(u"StrayDb");
  auto rs = conn->Execute(u"SELECT Alias FROM T ORDER BY Id");
  std::vector<std::u16string> read;
  for (; !rs->IsEOF(); rs->MoveNext()) read.push_back(AsText(rs->Fields().Item(0).Value()));
  // Byte FF is carried as U+DCFF and FE as U+DCFE. A hex escape in C++ runs on as long as hex
  // digits follow; the letter j ends it here, whereas a D straight after it would be taken into
  // the number.
  ASSERT_EQ(read, (std::vector<std::u16string>{u"bad\xDCFFjD", u"bad\xDCFEjD"}));
  // The way back to UTF-8 restores the original byte, while ShownText on the next line spells it
  // out as a readable escape.
  EXPECT_EQ(zy::ToU8KeepingBytes(read[0]), "bad\xFFjD");
  EXPECT_EQ(zy::ShownText(std::u16string_view(read[1])), u"bad\\xFEjD");
  // Runs a statement and collects its first column as integers. A null value means that the
  // statement has no parameter.
  const auto ids = [&](const std::u16string& sql, const std::u16string* value) {
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn;
    cmd->CommandText = sql;
    if (value != nullptr) {
      VARIANT v = test::Str(*value);
      cmd->Parameters().Append(cmd->CreateParameter({}, adVarWChar, adParamInput, 64, &v));
      // The variant is cleared before Execute, so the command has to hold a copy of the text by
      // then.
      VariantClear(&v);
    }
    std::vector<LONG> out;
    for (auto found = cmd->Execute(); !found->IsEOF(); found->MoveNext()) out.push_back(found->Fields().Item(0).Value().lVal);
    return out;
  };
  for (LONG id : {1, 2}) {
    const std::u16string& alias = read[id - 1];
    const std::u16string literal = u"N'" + alias + u"'";
    // The ASCII letters change case and the carried byte at position 3 is taken over as it is. A
    // match therefore needs case folding around the byte without touching it.
    const std::u16string upper = u"N'BAD" + alias.substr(3, 1) + u"JD'";
    // With two rows the other id is 3 minus this one: 1 gives 2 and 2 gives 1.
    const std::vector<LONG> own{id}, other{3 - id};
    SCOPED_TRACE(id);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias = ?", &alias), own);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias = " + literal, nullptr), own);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias = " + upper, nullptr), own);
    EXPECT_EQ(ids(u"DECLARE @a nvarchar(64) = " + literal + u"; SELECT Id FROM T WHERE Alias = @a", nullptr), own);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias IN (" + literal + u", 'nobody')", nullptr), own);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias IN (?, 'nobody')", &alias), own);
    // The inequality must return the other row and that one alone; if the two stray bytes were
    // treated as equal, the list would be empty.
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias != " + literal, nullptr), other);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias LIKE " + literal, nullptr), own);
    EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias LIKE ?", &alias), own);
    // Three letters, the stray byte and two letters make 6.
    EXPECT_EQ(ids(u"SELECT LEN(Alias) FROM T WHERE Alias = ?", &alias), std::vector<LONG>{6});
  }
  // The wildcard takes the stray byte as one character, so both rows match whichever byte they
  // hold.
  EXPECT_EQ(ids(u"SELECT Id FROM T WHERE Alias LIKE 'bad_jd' ORDER BY Id", nullptr), (std::vector<LONG>{1, 2}));
}

// A condition on a parameter under NOT keeps the rows it does not match, for a text value as for an id.
TEST_F(AdoClient, AConditionOnAParameterUnderNotKeepsTheRowsItMisses) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  // Sorting by ObjectId fixes the row order, so the results can be compared as whole lists.
  auto aliases = [&](const std::u16string& where, const char16_t* value) {
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn;
    cmd->CommandText = u"SELECT Alias FROM vw_Subscriber WHERE " + where + u" ORDER BY ObjectId";
    VARIANT v = test::Str(value);
    cmd->Parameters().Append(cmd->CreateParameter({}, adVarWChar, adParamInput, 50, &v));
    VariantClear(&v);
    std::vector<std::u16string> out;
    for (auto rs = cmd->Execute(); !rs->IsEOF(); rs->MoveNext()) out.push_back(AsText(rs->Fields().Item(0).Value()));
    return out;
  };
  using Aliases = std::vector<std::u16string>;
  // The parameter differs from the stored alias in case, and the row still counts as matched, so
  // NOT drops it.
  EXPECT_EQ(aliases(u"NOT (Alias = ?)", u"JSMITH"), (Aliases{u"ÉLODIE", u"kwan"}));
  // Nothing matches inside the NOT, so all three rows have to come back. A rewrite of the
  // condition that loses rows would show up here.
  EXPECT_EQ(aliases(u"NOT (Alias = ?)", u"nobody"), (Aliases{u"jsmith", u"ÉLODIE", u"kwan"}));
  // The same rule for an id column, where the text value is compared as an id.
  EXPECT_EQ(aliases(u"NOT (ObjectId = ?)", u"{00000000-0000-0000-0000-000000000003}"), (Aliases{u"jsmith", u"ÉLODIE"}));
  // The NOT has no parameter here and keeps the first two rows; the parameter beside it adds kwan,
  // which makes three.
  EXPECT_EQ(aliases(u"Alias = ? OR NOT (DisplayName = 'Kim Wan')", u"kwan"), (Aliases{u"jsmith", u"ÉLODIE", u"kwan"}));
}

// A 16-byte value meets a uniqueidentifier column as the server converts it, and a binary column
// byte for byte; CAST gives the id's text forms; a bracketed database names another store's view.
TEST_F(AdoClient, SixteenByteIdsCompareWithGuidColumnsAndCastToText) {
  // Made before the connection opens. Its view is reached by the bracketed database name at the
  // end of the test.
  machine_.MakeDatabase("OrvaneMbxDb1",
                        "CREATE TABLE P (Name nvarchar(64) COLLATE NOCASE, Value nvarchar(260));"
                        "INSERT INTO P VALUES ('MailAttachDir', '/attach');"
                        "CREATE VIEW vw_Parameter AS SELECT Name, Value FROM P;");
  auto conn = machine_.Open(u"OrvaneDirDb");
  // The id of kwan as bytes. Its reversed groups are all zeros, so byte order plays no part in
  // matching it.
  const unsigned char id3[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  // The bytes of row 7's GUID in stored order, with the first three groups reversed. Finding the
  // row through its text form proves that the order is understood.
  const unsigned char guid7[16] = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  // Builds a binary VARIANT around a new array of n bytes. Whoever receives it owns the array.
  auto bytes = [](const unsigned char* b, ULONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, n);
    std::memcpy(v.parray->pvData, b, n);
    return v;
  };
  // Takes over the variants it is given: passing a VARIANT by value copies the pointer and not the
  // data, and both are cleared here. The caller must not clear or reuse them.
  auto run = [&](const std::u16string& text, VARIANT value, std::optional<VARIANT> second = std::nullopt) {
    auto cmd = Command::Create();
    cmd->ActiveConnection = conn;
    cmd->CommandText = text;
    cmd->Parameters().Append(cmd->CreateParameter({}, adBinary, adParamInput, 16, &value));
    if (second) cmd->Parameters().Append(cmd->CreateParameter({}, adVarWChar, adParamInput, 50, &*second));
    auto rs = Recordset::Create();
    // A static cursor is opened because the checks below rely on RecordCount.
    rs->Open(cmd, adOpenStatic);
    VariantClear(&value);
    if (second) VariantClear(&*second);
    return rs;
  };
  auto text = [](const char16_t* t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(t);
    return v;
  };
  // Run first with a value that has no GUID text, the same text still matches the next value's.
  EXPECT_EQ(run(u"SELECT Alias FROM vw_Subscriber WHERE ObjectId = (?)", bytes(id3, 15))->RecordCount(), 0);
  auto rs = run(u"SELECT Alias FROM vw_Subscriber WHERE ObjectId = (?)", bytes(id3, 16));
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(AsText(rs->Fields()[u"Alias"].Value()), u"kwan");
  // Without the brackets round the marker, and after a run that matched, fifteen bytes must again
  // find nothing.
  EXPECT_EQ(run(u"SELECT Alias FROM vw_Subscriber WHERE ObjectId = ?", bytes(id3, 15))->RecordCount(), 0);
  // The same bytes in a binary column compare as bytes, and a GUID column given its bytes matches.
  EXPECT_EQ(run(u"SELECT Id FROM AllTypes WHERE Vbin = (?)", bytes(reinterpret_cast<const unsigned char*>("\xDE\xAD\xBE\xEF"), 4))->RecordCount(), 1);
  // The column holds text and the parameter bytes, so the value has to be turned into FF 19 96
  // 6F's text form 6F9619FF and so on before it can match.
  EXPECT_EQ(run(u"SELECT Id FROM AllTypes WHERE Guid = (?) AND Id = 7", bytes(guid7, 16))->RecordCount(), 1);
  // Of two conditions, the one whose value has a GUID text keeps it; the other's goes.
  EXPECT_EQ(run(u"SELECT Id FROM AllTypes WHERE Guid = (?) AND Vc = (?)", bytes(guid7, 16), text(u"varchar"))->RecordCount(), 1);
  // The GUID matches but the text does not, so the second condition is still applied and leaves no
  // row.
  EXPECT_EQ(run(u"SELECT Id FROM AllTypes WHERE Guid = (?) AND Vc = (?)", bytes(guid7, 16), text(u"other"))->RecordCount(), 0);

  rs = run(u"SELECT CAST(CAST((?) AS uniqueidentifier) AS nvarchar(256)) AS T",
           bytes(id3, 16));
  // An id cast to text has no braces, unlike a uniqueidentifier column read as a field. The cast
  // below also puts the letters in upper case.
  EXPECT_EQ(AsText(rs->Fields()[u"T"].Value()), u"00000000-0000-0000-0000-000000000003");
  auto texts = conn->Execute(u"SELECT CAST(CAST('{6f9619ff-8b86-d011-b42d-00c04fc964ff}' AS uniqueidentifier) AS varchar(36)) AS T");
  EXPECT_EQ(AsText(texts->Fields()[u"T"].Value()), u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
  // 8169 is SQL Server's number for text that cannot be converted to a uniqueidentifier.
  EXPECT_EQ(Catch([&] { conn->Execute(u"SELECT CAST('not a guid' AS uniqueidentifier)"); }).native, 8169);
  // An error number raised inside SQL reaches the caller unchanged as the native number.
  EXPECT_EQ(Catch([&] { conn->Execute(u"SELECT zy_raise(51002, 'store not mounted')"); }).native, 51002);

  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = u"SELECT Value FROM [OrvaneMbxDb1].dbo.vw_Parameter WHERE Name = (?)";
  // The stored name is MailAttachDir. The lower-case text still finds it, across databases and
  // through a view.
  VARIANT name = test::Str(u"mailattachdir");
  cmd->Parameters().Append(cmd->CreateParameter({}, adBSTR, adParamInput, 13, &name));
  auto p = cmd->Execute();
  ASSERT_FALSE(p->IsEOF());
  EXPECT_EQ(AsText(p->Fields()[u"Value"].Value()), u"/attach");
  VariantClear(&name);
}

TEST_F(AdoClient, CursorsCountMoveAndFilter) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  auto rs = Recordset::Create();
  rs->CursorLocation = adUseClient;
  rs->Open(u"SELECT * FROM Member ORDER BY Alias", conn, adOpenKeyset, adLockReadOnly, adCmdText);
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_FALSE(rs->IsBOF());
  // The filter gives the id in lower case and the rows hold it in upper case; it still keeps the
  // two rows of that list.
  rs->SetFilter(u"ListObjectId='{aaaaaaaa-0000-0000-0000-000000000001}'");
  EXPECT_EQ(rs->RecordCount(), 2);
  rs->MoveFirst();
  EXPECT_EQ(AsText(rs->Fields()[u"Alias"].Value()), u"a1");
  rs->MoveNext();
  EXPECT_EQ(AsText(rs->Fields()[u"Alias"].Value()), u"a2");
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  rs->SetFilter(u"");
  rs->SetFilter(u"ListObjectId = '{BBBBBBBB-0000-0000-0000-000000000002}' AND Alias <> 'zz'");
  EXPECT_EQ(rs->RecordCount(), 1);
  // With no row left, the recordset stands at both ends at once, so EOF and BOF are both true. The
  // rows are hidden and not lost, as removing the filter brings back all three.
  rs->SetFilter(u"ListObjectId='nothing'");
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_TRUE(rs->IsBOF());
  rs->SetFilter(adFilterNone);
  EXPECT_EQ(rs->RecordCount(), 3);
  // An unknown column in a filter is a bad argument, not the item-not-found error that Fields
  // gives. The next line fails alike for a quote that is never closed.
  EXPECT_EQ(Catch([&] { rs->SetFilter(u"NoColumn='x'"); }).hr, adErrInvalidArgument);
  EXPECT_EQ(Catch([&] { rs->SetFilter(u"Alias='open"); }).hr, adErrInvalidArgument);

  // Forward-only: no count; MoveFirst after a move runs the query again.
  auto fwd = conn->Execute(u"SELECT Alias FROM Member ORDER BY Alias");
  EXPECT_EQ(fwd->RecordCount(), -1);
  // This reference is used again after MoveFirst has run the query anew, so the Field object must
  // outlive that second run.
  Field& alias = fwd->Fields()[u"ALIAS"];
  fwd->MoveNext();
  fwd->MoveNext();
  EXPECT_EQ(AsText(alias.Value()), u"b1");
  fwd->MoveFirst();
  EXPECT_EQ(AsText(alias.Value()), u"a1");
  // A forward-only cursor can go back to its start by running again, but it has no step backwards.
  EXPECT_EQ(Catch([&] { fwd->MovePrevious(); }).hr, adErrFeatureNotAvailable);
  fwd->Close();
  EXPECT_EQ(Catch([&] { fwd->IsEOF(); }).hr, adErrObjectClosed);

  // A statement without rows leaves the recordset closed; two selects give two recordsets.
  auto none = conn->Execute(u"UPDATE Member SET Alias = Alias WHERE 1 = 0");
  // State is the way to tell that a statement gave no rows, since the recordset pointer itself is
  // not null.
  EXPECT_EQ(none->State(), adStateClosed);
  LONG affected = -1;
  // The UPDATE sits between the two selects, so it belongs to the step from the first recordset to
  // the second. It touches all three members, and that is the 3 NextRecordset reports, even with
  // NOCOUNT on.
  auto two = conn->Execute(u"SET NOCOUNT ON; SELECT 1 AS a; UPDATE Member SET Alias = Alias; SELECT 2 AS b", &affected);
  EXPECT_EQ(two->Fields()[u"a"].Value().lVal, 1);
  auto second = two->NextRecordset(&affected);
  ASSERT_TRUE(second);
  EXPECT_EQ(affected, 3);
  EXPECT_EQ(second->Fields()[u"b"].Value().lVal, 2);
  // Moving on closes the recordset that was left; its rows cannot be read afterwards.
  EXPECT_EQ(two->State(), adStateClosed);
  EXPECT_FALSE(second->NextRecordset());
  // With adExecuteNoRecords there is no recordset at all: the result is a null pointer, not a
  // closed recordset.
  EXPECT_EQ(conn->Execute(u"DELETE FROM Member", &affected, adCmdText | adExecuteNoRecords), nullptr);
  EXPECT_EQ(affected, 3);
}

// A streamed row reuses the room of the row before: each row still reads as its own value,
// whatever the length, kind and text of the one before it, and a copy taken stays as it was.
TEST_F(AdoClient, StreamedRowsEachReadTheirOwnValues) {
  const std::u16string longText(300, u'w');
  struct Row {
    const char* stored;  // an SQLite literal for Name
    const char16_t* text;  // nullptr: NULL
  };
  // The order is the point of the table: short after long, NULL between texts, and longer again
  // after short, so anything left over from the row before would show.
  const Row rows[] = {
      {"'jsmith-with-a-long-name'", u"jsmith-with-a-long-name"},
      {"'ab'", u"ab"},
      {"''", u""},
      {"NULL", nullptr},
      {"'Grüße'", u"Grüße"},
      {"'Élodie Durand, and more than before'", u"Élodie Durand, and more than before"},
      {"'x'", u"x"},
      {"NULL", nullptr},
      {"'tail'", u"tail"},
  };
  // Loose has no declared type: each value comes as its storage class gives it, a text between
  // numbers and bytes.
  const char* loose[] = {"'some text'", "7", "'more text here'", "2.5", "X'0102'", "'t'", "NULL", "8", "'end'"};
  // The last column deliberately has no type after its name.
  std::string script = "CREATE TABLE Names (Id int, Name nvarchar(400), Guid uniqueidentifier, Loose);";
  for (size_t k = 0; k < std::size(rows); ++k)
    script += "INSERT INTO Names VALUES (" + std::to_string(k) + ", " + rows[k].stored + ", " +
              (k % 2 ? "NULL" : "'{0000000" + std::to_string(k) + "-0000-0000-0000-00000000000a}'") + ", " +
              loose[k] + ");";
  // Id 99 sorts behind the others, so the loop below ends on this row. Its text is far longer than
  // those before it and must make the reused room grow.
  script += "INSERT INTO Names VALUES (99, '" + std::string(300, 'w') + "', NULL, 9);";
  machine_.MakeDatabase("Names", script);
  auto conn = machine_.Open(u"Names");
  auto rs = Recordset::Create();
  rs->Open(u"SELECT Name, Guid, Loose, Id FROM Names ORDER BY Id", conn, adOpenForwardOnly, adLockReadOnly);
  // The three Field references are taken on the first row and read on all the later ones.
  Field& name = rs->Fields()[u"Name"];
  Field& guid = rs->Fields()[u"Guid"];
  Field& looseField = rs->Fields()[u"Loose"];
  const VARTYPE looseTypes[] = {VT_BSTR, VT_I4, VT_BSTR, VT_R8, VT_ARRAY | VT_UI1, VT_BSTR, VT_NULL, VT_I4, VT_BSTR};
  VARIANT first;
  VariantInit(&first);
  // VariantCopy gives the copy a string of its own. Without that, the later rows would write over
  // the text checked at the end.
  ASSERT_EQ(VariantCopy(&first, &name.Value()), S_OK);
  for (size_t k = 0; k < std::size(rows); ++k, rs->MoveNext()) {
    ASSERT_FALSE(rs->IsEOF());
    const VARIANT& v = name.Value();
    if (!rows[k].text) {
      EXPECT_EQ(v.vt, VT_NULL) << k;
    } else {
      ASSERT_EQ(v.vt, VT_BSTR) << k;
      EXPECT_EQ(AsText(v), rows[k].text) << k;
      // A BSTR ends in a zero character after its counted length. When 'ab' follows a longer text
      // in the same room, that zero has to be written anew behind the b.
      EXPECT_EQ(v.bstrVal[SysStringLen(v.bstrVal)], u'\0') << k;
    }
    EXPECT_EQ(looseField.Value().vt, looseTypes[k]) << k;
    if (k == 2) {
      EXPECT_EQ(AsText(looseField.Value()), u"more text here");
    }
    if (k == 7) {
      EXPECT_EQ(looseField.Value().lVal, 8);
    }
    if (k % 2) {
      EXPECT_EQ(guid.Value().vt, VT_NULL) << k;
    } else {
      // The stored id ends in a small a and is read with a capital A, so the letters are brought
      // to upper case on reading.
      EXPECT_EQ(AsText(guid.Value()), u"{0000000" + zy::ToU16(std::to_string(k)) + u"-0000-0000-0000-00000000000A}");
    }
  }
  EXPECT_EQ(AsText(name.Value()), longText);
  EXPECT_EQ(AsText(first), u"jsmith-with-a-long-name");
  VariantClear(&first);
}

// A keyset recordset keeps its rows compact and makes values as they are read: moving both
// ways, values that stay put while other fields are read, added rows, and filters over both.
TEST_F(AdoClient, AKeysetRecordsetMovesBothWaysOverStoredAndAddedRows) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  const std::string big(100000, 'x');  // larger than the store's shared blocks
  conn->Execute(zy::ToU16("INSERT INTO Member VALUES ('{CCCCCCCC-0000-0000-0000-000000000003}', '" + big + "')"));
  conn->Execute(u"INSERT INTO Member VALUES ('{DDDDDDDD-0000-0000-0000-000000000004}', '')");
  auto rs = Recordset::Create();
  // AddNew below needs a recordset that can be changed, hence the optimistic lock and not a
  // read-only one.
  rs->Open(u"SELECT * FROM Member", conn, adOpenKeyset, adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 5);
  auto& f = rs->Fields();
  rs->MoveLast();
  // Held as a reference while another field is read below; making that value must not move or
  // overwrite this one.
  const VARIANT& empty = f[u"Alias"].Value();
  EXPECT_EQ(AsText(f[u"ListObjectId"].Value()), u"{DDDDDDDD-0000-0000-0000-000000000004}");
  EXPECT_EQ(empty.vt, VT_BSTR);  // still valid after another field was read
  EXPECT_EQ(AsText(empty), u"");
  rs->MovePrevious();
  EXPECT_EQ(zy::ToU8(AsText(f[u"Alias"].Value())), big);
  rs->MoveFirst();
  EXPECT_EQ(AsText(f[u"Alias"].Value()), u"a1");
  rs->MovePrevious();
  EXPECT_TRUE(rs->IsBOF());

  rs->AddNew();
  VARIANT alias = test::Str(u"added");
  // The variant is cleared right after this call, so the field has to keep its own copy until
  // Update writes the row.
  f[u"Alias"].SetValue(alias);
  VariantClear(&alias);
  rs->Update();
  EXPECT_EQ(rs->RecordCount(), 6);
  EXPECT_EQ(AsText(f[u"Alias"].Value()), u"added");
  // A field that was not set before Update is NULL in the new row.
  EXPECT_EQ(f[u"ListObjectId"].Value().vt, VT_NULL);
  // The added row stands behind the stored ones although AddNew was called from before the first
  // row. The step back therefore crosses from an added row to a stored one.
  rs->MovePrevious();
  EXPECT_EQ(AsText(f[u"Alias"].Value()), u"");
  rs->SetFilter(u"Alias='added'");
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(AsText(f[u"Alias"].Value()), u"added");
  // Finds the stored a2, so a filter works over stored and added rows alike and ignores case in
  // both.
  rs->SetFilter(u"Alias='A2'");
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(AsText(f[u"ListObjectId"].Value()), u"{AAAAAAAA-0000-0000-0000-000000000001}");
  rs->SetFilter(adFilterNone);
  EXPECT_EQ(rs->RecordCount(), 6);
  // A second connection sees six rows, which shows that Update wrote to the database and not just
  // to this recordset.
  EXPECT_EQ(machine_.Open(u"OrvaneDirDb")->Execute(u"SELECT COUNT(*) FROM Member")->Fields().Item(0).Value().lVal, 6);
}

// A keyset over one query reads as it moves and counts exactly before the rows are read; a move
// backwards reads them all again and keeps the position; the statements before it never run twice.
TEST_F(AdoClient, AKeysetCountsBeforeReadingAndGoesBackWithoutRunningAgain) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  // The parameter A2 leaves out a2 without regard to case, so a1 and b1 remain. A count made
  // without the parameter would give 3.
  cmd->CommandText = u"SELECT Alias FROM Member WHERE Alias <> ? ORDER BY Alias";
  VARIANT skip = test::Str(u"A2");
  cmd->Parameters().Append(cmd->CreateParameter(u"", adVarWChar, adParamInput, 10, &skip));
  VariantClear(&skip);
  auto rs = Recordset::Create();
  rs->Open(cmd, adOpenKeyset, adLockReadOnly);
  auto& alias = rs->Fields()[u"Alias"];
  // Counted before anything is read; the next line shows that counting did not move the cursor off
  // the first row.
  EXPECT_EQ(rs->RecordCount(), 2);  // the parameter counts too
  EXPECT_EQ(AsText(alias.Value()), u"a1");
  rs->MoveNext();
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(AsText(alias.Value()), u"b1");
  // The step back has to read the rows again and land on a1, not at the start of something new or
  // at the end.
  rs->MovePrevious();
  EXPECT_EQ(AsText(alias.Value()), u"a1");
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  rs->MoveFirst();
  EXPECT_EQ(AsText(alias.Value()), u"a1");

  // Read to the end first, then counted; MoveFirst starts the read again.
  auto all = Recordset::Create();
  all->Open(u"SELECT Alias FROM Member ORDER BY Alias", conn, adOpenStatic, adLockReadOnly);
  while (!all->IsEOF()) all->MoveNext();
  EXPECT_EQ(all->RecordCount(), 3);
  all->MoveFirst();
  EXPECT_EQ(AsText(all->Fields().Item(0).Value()), u"a1");
  all->MoveLast();
  EXPECT_EQ(AsText(all->Fields().Item(0).Value()), u"b1");

  // A batch: its insert runs once, however the keyset moves.
  auto batch = Recordset::Create();
  // The insert makes three members four. If a move backwards ran the whole batch again, the final
  // count would be more than 4.
  batch->Open(u"INSERT INTO Member VALUES (NULL, 'c1'); SELECT Alias FROM Member ORDER BY Alias", conn, adOpenKeyset,
              adLockReadOnly);
  EXPECT_EQ(batch->RecordCount(), 4);
  batch->MoveNext();
  batch->MovePrevious();
  batch->MoveLast();
  EXPECT_EQ(AsText(batch->Fields().Item(0).Value()), u"c1");
  batch->Close();
  EXPECT_EQ(conn->Execute(u"SELECT COUNT(*) FROM Member")->Fields().Item(0).Value().lVal, 4);
}

// Counted on its first row, a keyset gives every row in order from the first, whether its rows
// were few enough to read in or counted by the database (around the read-in limit, 64 ahead).
TEST_F(AdoClient, AKeysetCountedOnItsFirstRowReadsEveryRowInOrder) {
  auto conn = machine_.Open(u"OrvaneDirDb");
  conn->Execute(u"CREATE TABLE Numbers (N int)");
  for (int n = 1; n <= 200; ++n) conn->Execute(u"INSERT INTO Numbers VALUES (" + zy::ToU16(std::to_string(n)) + u")");
  // One row, the sizes just around the 64 read ahead, and one well beyond them, so both ways of
  // counting are used.
  for (int rows : {1, 64, 65, 66, 200}) {
    SCOPED_TRACE(rows);
    auto rs = Recordset::Create();
    // Descending order makes the first value equal to the number of rows and the last one 1. A
    // skipped or repeated row breaks the countdown in the loop.
    rs->Open(u"SELECT N FROM Numbers WHERE N <= " + zy::ToU16(std::to_string(rows)) + u" ORDER BY N DESC", conn,
             adOpenKeyset, adLockReadOnly);
    ASSERT_EQ(rs->RecordCount(), rows);
    int expected = rows, seen = 0;
    for (; !rs->IsEOF(); rs->MoveNext(), ++seen) ASSERT_EQ(rs->Fields().Item(0).Value().lVal, expected--);
    EXPECT_EQ(seen, rows);
    // From the end, one step back gives the last row, which holds 1.
    rs->MovePrevious();
    EXPECT_EQ(rs->Fields().Item(0).Value().lVal, 1);
    EXPECT_EQ(rs->RecordCount(), rows);
  }
}

// Each value of a row as a text that tells its kind and every bit of it apart.
std::string Described(const VARIANT& v) {
  // The type number leads, so an integer and a double with the same bits still differ. An integer
  // 7, for example, starts with 3: as VT_I4 is 3.
  std::string d = std::to_string(v.vt) + ":";
  if (v.vt == VT_BSTR) return d + zy::ToU8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
  if (v.vt == (VT_ARRAY | VT_UI1)) {
    const auto* p = static_cast<const unsigned char*>(v.parray->pvData);
    return d + std::string(p, p + v.parray->rgsabound[0].cElements);
  }
  // The number types share one eight-byte union, so copying its bytes covers them all without a
  // branch for each.
  char bits[sizeof v.llVal];
  std::memcpy(bits, &v.llVal, sizeof bits);
  // Only the bytes that the type uses are compared, since the rest of the union may hold
  // leftovers. Types not named here, such as the 64-bit integer, double, money and date, use all
  // eight.
  const size_t size = v.vt == VT_I2 || v.vt == VT_BOOL ? 2 : v.vt == VT_UI1 ? 1 : v.vt == VT_I4 || v.vt == VT_R4 ? 4 : 8;
  return d + std::string(bits, v.vt == VT_NULL ? 0 : size);
}

// Counted past the read-in limit, a keyset over a join reads its remaining rows once and keeps them aside
// (past a megabyte in a temporary file), then hands them out exactly as streaming would have; where
// no temporary file can be made, at once or after the first megabyte, the database counts instead.
TEST_F(AdoClient, AKeysetCountedPastItsFirstRowsGivesEveryValueAsStreamingDoes) {
  // The values vary with n so that neighbouring rows differ in kind and length. Row 1500 has Flag
  // 0, Small -1500, an integer in Loose and a text of 1,500,000 characters, which alone takes the
  // rows past a megabyte. The random bytes are stored once, so repeated reads can be compared.
  machine_.MakeDatabase("OrvaneSpoolDb", R"(
CREATE TABLE Kinds (Id int PRIMARY KEY, Flag bit, Small smallint, Big bigint, Dbl float, Cash money, Stamp datetime,
  Nvc nvarchar(50), Ntx ntext, Vbin varbinary(16), Img image, Loose);
WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000)
INSERT INTO Kinds SELECT n, n % 2, CASE WHEN n % 11 = 0 THEN NULL ELSE -n END, n * 3000000000, n / 7.0, n * 1.25,
  printf('2024-02-%02d 13:45:10.250', n % 28 + 1), CASE n % 5 WHEN 0 THEN '' WHEN 1 THEN NULL ELSE 'Grüße ' || n END,
  CASE WHEN n = 1500 THEN printf('%.*c', 1500000, 'x') ELSE printf('%.*c', n % 400, 'y') END,
  CASE n % 3 WHEN 0 THEN X'' WHEN 1 THEN NULL ELSE randomblob(16) END, zeroblob(n % 300),
  CASE n % 4 WHEN 0 THEN n WHEN 1 THEN n / 3.0 WHEN 2 THEN 'text ' || n ELSE NULL END
FROM k;
)");
  auto conn = machine_.Open(u"OrvaneSpoolDb");
  // A join: over one table the database counts instead.
  const std::u16string sql = u"SELECT k.* FROM Kinds k INNER JOIN Kinds j ON j.Id = k.Id ORDER BY k.Id";
  // Gives all rows as texts. Counting before the first move is what sends a keyset down the path
  // under test; the forward-only read does without it.
  auto read = [&](CursorTypeEnum cursor, bool countFirst) {
    auto rs = Recordset::Create();
    rs->Open(sql, conn, cursor, adLockReadOnly);
    if (countFirst) {
      EXPECT_EQ(rs->RecordCount(), 3000);
    }
    std::vector<std::string> rows;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      std::string row;
      for (LONG i = 0; i < rs->Fields().Count(); ++i) row += Described(rs->Fields().Item(i).Value()) + "|";
      rows.push_back(std::move(row));
    }
    // The count must not change once the rows have been read, and a forward-only cursor still
    // answers -1.
    EXPECT_EQ(rs->RecordCount(), countFirst ? 3000 : -1);
    return rows;
  };
  // The plain forward-only read is the yardstick for the keyset reads that follow.
  const std::vector<std::string> streamed = read(adOpenForwardOnly, false);
  ASSERT_EQ(streamed.size(), 3000u);
  EXPECT_EQ(read(adOpenKeyset, true), streamed);
  // The first folder does not exist. The second does, but the Linux proc file system takes no new
  // files. Both must end in the same rows as before.
  for (const char* folder : {"/nonexistent-zy-folder", "/proc/self"}) {
    SCOPED_TRACE(folder);
    // Declared inside the loop, so the changed TMPDIR lasts for one read.
    zy::testsupport::ScopedEnv tmp("TMPDIR", folder);
    EXPECT_EQ(read(adOpenKeyset, true), streamed);
  }
}

TEST_F(AdoClient, AWriteLockHeldElsewhereTimesOut) {
  auto holder = machine_.Open(u"OrvaneDynDb");
  auto waiter = machine_.Open(u"OrvaneDynDb");
  // One second keeps the test short while still making the waiter run into the limit.
  waiter->CommandTimeout = 1;
  holder->BeginTrans();
  // The insert inside an open transaction takes SQLite's write lock and holds it until the
  // rollback; BeginTrans alone is not relied on for that.
  holder->Execute(u"INSERT INTO Mailbox VALUES ('held', 1)");
  auto t = Catch([&] { waiter->Execute(u"UPDATE Mailbox SET Size = 0"); });
  EXPECT_EQ(t.hr, DB_E_ABORTLIMITREACHED);
  ASSERT_EQ(waiter->Errors().Count(), 1);
  EXPECT_EQ(waiter->Errors().Item(0).Number, DB_E_ABORTLIMITREACHED);
  holder->RollbackTrans();
  waiter->Execute(u"UPDATE Mailbox SET Size = 0");
  // The timeout's entry is gone after a statement that succeeds, so the list speaks of the latest
  // call.
  EXPECT_EQ(waiter->Errors().Count(), 0);
}

TEST_F(AdoClient, AStatementThatRunsTooLongTimesOut) {
  auto conn = machine_.Open(u"OrvaneDynDb");
  conn->CommandTimeout = 1;
  // An endless recursion inside one statement: the limit has to interrupt SQLite while it is still
  // computing and has no row to give.
  EXPECT_EQ(Catch([&] { conn->Execute(u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"); }).hr,
            DB_E_ABORTLIMITREACHED);
  // Here no single statement runs long, so the limit has to hold for the batch as a whole and not
  // start afresh with each SET.
  EXPECT_EQ(Catch([&] { conn->Execute(u"DECLARE @n int = 0 WHILE 1 = 1 SET @n = @n + 1"); }).hr, DB_E_ABORTLIMITREACHED);
  auto rs = conn->Execute(u"SELECT Size FROM Mailbox");  // the connection is still usable
  EXPECT_EQ(rs->Fields().Item(0).Value().lVal, 42);
}

TEST_F(AdoClient, ConnectionTextsNameTheLocalInstanceManyWays) {
  const std::u16string host = LocalComputerName();
  // The four texts vary the host (computer name, localhost, a dot, the loopback address), the
  // provider or driver, and the letter case of keys, instance and database. All must reach the
  // same instance.
  for (const std::u16string& text :
       {u"Driver={SQL Server};server=" + host + u"\\QUORVELORVANE;database=OrvaneDirDb",
        std::u16string(u"DRIVER={SQL Server};SERVER=localhost\\QuorvelOrvane;Database=ORVANEDIRDB;Trusted_Connection=yes;"),
        std::u16string(u"Provider=SQLNCLI11;Server=.\\quorvelorvane;Database=OrvaneDirDb;Trusted_Connection=yes"),
        std::u16string(u"Provider=MSDASQL;Driver={ODBC Driver 17 for SQL Server};Server=127.0.0.1\\quorvelorvane;Database=OrvaneDirDb")}) {
    auto c = Connection::Create();
    c->Open(text);
    EXPECT_EQ(c->State(), adStateOpen) << zy::ToU8(text);
    c->Close();
    EXPECT_EQ(c->State(), adStateClosed);
  }
  // A recordset opened on a connection text makes its own connection.
  auto rs = Recordset::Create();
  // The column is computed, with no table and no declared type behind it, and 'a' must still equal
  // 'A'.
  rs->Open(u"SELECT FullName FROM (SELECT 'a' AS FullName) WHERE FullName='A'", Machine::Text(u"OrvaneDirDb"), adOpenKeyset,
           adLockReadOnly, adCmdUnspecified);
  EXPECT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->ActiveConnection()->State(), adStateOpen);
}

// A login the process verified once is taken without deriving its hash again, but only while its
// line and the password are the ones verified.
TEST_F(AdoClient, AVerifiedLoginStillFollowsItsPasswordAndItsLine) {
  const auto instance = machine_.instance();
  AddSqlLogin(instance, u"orvane", u"first-pw");
  EXPECT_TRUE(CheckSqlLogin(instance, u"orvane", u"first-pw"));
  // The login name is matched without regard to case. The password is not, as the next line shows,
  // even right after a good login with the same name.
  EXPECT_TRUE(CheckSqlLogin(instance, u"ORVANE", u"first-pw"));
  EXPECT_FALSE(CheckSqlLogin(instance, u"orvane", u"first-pW"));
  EXPECT_FALSE(CheckSqlLogin(instance, u"orvane", u""));
  AddSqlLogin(instance, u"orvane", u"second-pw");  // a new line: new salt, new hash
  // The first password was verified a moment ago. The new line must make that memory worthless, or
  // a changed password would go on working.
  EXPECT_FALSE(CheckSqlLogin(instance, u"orvane", u"first-pw"));
  EXPECT_TRUE(CheckSqlLogin(instance, u"orvane", u"second-pw"));
  // With the file gone there is no line to compare with, so a remembered login must be refused as
  // well.
  std::filesystem::remove(instance / "logins.txt");
  EXPECT_FALSE(CheckSqlLogin(instance, u"orvane", u"second-pw"));
}

TEST_F(AdoClient, FailuresEachGiveTheirOwnError) {
  // The password contains a semicolon, which would end the value in a connection text. The braces
  // round it in the first open keep it whole.
  AddSqlLogin(machine_.instance(), u"orvane", u"s3cret;pw");
  auto open = [](const std::u16string& text) {
    return Catch([&] {
      auto c = Connection::Create();
      c->Open(text);
    });
  };
  const std::u16string base = u"Provider=SQLOLEDB;Data Source=(local)\\quorvelorvane;";
  EXPECT_EQ(open(base + u"Initial Catalog=OrvaneDirDb;UID=ORVANE;PWD={s3cret;pw}").hr, S_OK);
  struct Case {
    std::u16string text;
    HRESULT hr;
    LONG native;
  };
  // In the codes that start with 8CCC the low 16 bits are the native number: 0x0FDC is 4060,
  // 0x4818 is 18456 and 0x0011 is 17. Texts that are incomplete or cannot be taken apart give
  // E_INVALIDARG, and an unknown or absent provider has its own code; both have native number 0.
  const Case cases[] = {
      {base + u"Initial Catalog=NoSuchDb;Integrated Security=SSPI", static_cast<HRESULT>(0x8CCC0FDCu), 4060},
      {base + u"Initial Catalog=OrvaneDirDb;UID=orvane;PWD=wrong", static_cast<HRESULT>(0x8CCC4818u), 18456},
      {base + u"Initial Catalog=OrvaneDirDb;UID=nobody;PWD=s3cret;pw", E_INVALIDARG, 0},
      {base + u"Initial Catalog=OrvaneDirDb;UID=;PWD=", static_cast<HRESULT>(0x8CCC4818u), 18456},
      {u"Provider=SQLOLEDB;Data Source=otherhost\\quorvelorvane;Initial Catalog=OrvaneDirDb", static_cast<HRESULT>(0x8CCC0011u), 17},
      {u"Provider=SQLOLEDB;Data Source=(local)\\NOINSTANCE;Initial Catalog=OrvaneDirDb", static_cast<HRESULT>(0x8CCC0011u), 17},
      {u"Provider=SQLOLEDB;Data Source=(local);Initial Catalog=OrvaneDirDb", static_cast<HRESULT>(0x8CCC0011u), 17},
      {u"Provider=SQLOLEDB;Initial Catalog=OrvaneDirDb", E_INVALIDARG, 0},
      {u"Provider=SQLOLEDB;Data Source=(local)\\quorvelorvane", E_INVALIDARG, 0},
      {u"Provider=NoSuch.Provider;Data Source=x;Initial Catalog=y", adErrProviderNotFound, 0},
      {u"Data Source=x;Initial Catalog=y", adErrProviderNotFound, 0},
      {u"garbage", E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    auto t = open(c.text);
    EXPECT_EQ(t.hr, c.hr) << zy::ToU8(c.text);
    EXPECT_EQ(t.native, c.native) << zy::ToU8(c.text);
    EXPECT_FALSE(t.description.empty());
  }
  // The message shows the user name, never the password.
  EXPECT_EQ(open(base + u"Initial Catalog=OrvaneDirDb;UID=orvane;PWD=wrong").description, u"Login failed for user 'orvane'.");
  EXPECT_TRUE(std::filesystem::exists(machine_.instance() / "OrvaneDirDb.sqlite"));
  // SQLite's plain open makes a file that is not there, so a mistyped database name could
  // otherwise leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(machine_.instance() / "NoSuchDb.sqlite"));  // never created

  auto conn = machine_.Open(u"OrvaneDirDb");
  struct Stmt {
    const char16_t* sql;
    HRESULT hr;
    LONG native;
  };
  const Stmt stmts[] = {
      {u"SELEC * FROM vw_Subscriber", static_cast<HRESULT>(0x8CCC0066u), 102},
      {u"SELECT * FROM vw_Subscriber WHERE Alias = 'open", static_cast<HRESULT>(0x8CCC0069u), 105},
      {u"SELECT * FROM vw_Nothing", static_cast<HRESULT>(0x8CCC00D0u), 208},
      {u"SELECT NoColumn FROM vw_Subscriber", static_cast<HRESULT>(0x8CCC00CFu), 207},
  };
  // The thrown code carries the native number in its low bits, 0x66 for 102, while the entry in
  // Errors has the general E_FAIL and keeps the number in NativeError. A caller has to know which
  // of the two it is reading.
  for (const auto& s : stmts) {
    auto t = Catch([&] { conn->Execute(s.sql); });
    EXPECT_EQ(t.hr, s.hr) << zy::ToU8(s.sql);
    ASSERT_EQ(conn->Errors().Count(), 1);
    EXPECT_EQ(conn->Errors().Item(0).Number, E_FAIL);
    EXPECT_EQ(conn->Errors().Item(0).NativeError, s.native);
    EXPECT_EQ(conn->Errors().Item(0).Description, t.description);
  }
  EXPECT_EQ(conn->Errors().Item(0).Description, u"Invalid column name 'NoColumn'.");
  // An open connection must be closed before it is opened again, even with the same text.
  EXPECT_EQ(Catch([&] { conn->Open(machine_.Text(u"OrvaneDirDb")); }).hr, adErrObjectOpen);
}

}  // namespace
}  // namespace zy::ado

namespace zy::ado {
namespace {

// The extension point another provider plugs into: registered by name, opened from the text.
class OneRow : public RowSource {
 public:
  const std::vector<ColumnInfo>& Columns() const override { return cols_; }
  // Gives the single row on the first call and false on the second. The old values are cleared
  // before assign because VARIANT is a plain struct: overwriting one that holds a string would
  // leak it.
  bool Next(std::vector<VARIANT>& row) override {
    if (done_) return false;
    done_ = true;
    for (auto& v : row) VariantClear(&v);
    row.assign(1, test::I4(5));
    return true;
  }

 private:
  std::vector<ColumnInfo> cols_{{u"Five", adInteger, "int", 4}};
  bool done_ = false;
};

// Hands out one row source and then nullptr, which says that there are no further results. The
// flag is set before the source is made, so a second call cannot give another.
class OneRowResults : public Results {
 public:
  std::unique_ptr<RowSource> NextRowSource() override {
    if (given_) return nullptr;
    given_ = true;
    return std::make_unique<OneRow>();
  }
  LONG RecordsAffected() const override { return -1; }

 private:
  bool given_ = false;
};

// Answers any statement with the same single row, whatever its text, so the test checks how the
// client drives a provider and not what SQL means.
class TextSession : public Session {
 public:
  explicit TextSession(std::u16string source) : source_(std::move(source)) {}
  std::unique_ptr<Results> Execute(std::u16string_view, std::span<BoundParameter>, const ExecOptions&) override {
    return std::make_unique<OneRowResults>();
  }
  std::unique_ptr<Results> CallProcedure(std::u16string_view, std::span<BoundParameter>, const ExecOptions&) override {
    // Thrown from inside the provider, this has to reach the caller with its code unchanged and
    // also appear in the connection's Errors.
    throw ComError(E_NOTIMPL, u"no procedures");
  }
  void Begin() override {}
  void Commit() override {}
  void Rollback() override {}
  void Close() override {}
  std::u16string source_;
};

TEST(ProviderRegistry, AnotherProviderServesItsOwnName) {
  // The registration outlives the test: at its end the name serves nothing again, and nothing of
  // this test is left behind for the others of the process.
  struct Restore {
    // Done in a destructor so that it also runs when a check or an exception ends the test early.
    // The entry is replaced by one that fails as an unknown provider does.
    ~Restore() {
      RegisterProvider(u"Test.Provider.*", [](const ConnectionProperties&) -> std::unique_ptr<Session> {
        throw ComError(adErrProviderNotFound, u"Provider cannot be found.");
      });
    }
  } restore;
  // The factory holds its own share of this string. With a reference to a local it would dangle if
  // the registration were called after the test's variables are gone.
  auto seen = std::make_shared<std::u16string>();
  RegisterProvider(u"Test.Provider.*", [seen](const ConnectionProperties& p) {
    *seen = p.server;
    return std::make_unique<TextSession>(p.server);
  });
  auto conn = Connection::Create();
  // The name is in lower case and ends in a version, so it has to match the pattern through its
  // star and without regard to case. Data Source arrives as the server property.
  conn->Open(u"Provider=test.provider.4.0;Data Source=/tmp/some.mdb");
  EXPECT_EQ(*seen, u"/tmp/some.mdb");
  auto rs = Recordset::Create();
  // The row source gives rows forwards and no count, so the keyset count of 1 has to come from the
  // client's own handling.
  rs->Open(u"SELECT * FROM anything", conn, adOpenKeyset);
  EXPECT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->Fields()[u"five"].Value().lVal, 5);
  EXPECT_EQ(Catch([&] { conn->Execute(u"p", nullptr, adCmdStoredProc); }).hr, E_NOTIMPL);
  EXPECT_EQ(conn->Errors().Item(0).Number, E_NOTIMPL);
  // Source is the provider name as written in the connection text, not the pattern it was
  // registered under.
  EXPECT_EQ(conn->Errors().Item(0).Source, u"test.provider.4.0");
}

}  // namespace
}  // namespace zy::ado
