// The server as our database client sees it: every view read with "select *", each column's
// VARIANT type as ADO gives it for the column's SQL Server type.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "platform/ado/ado.h"
#include "platform/ado/machine.h"
#include "platform/base/text.h"
#include "testbed/sqlite_db.h"
#include "testbed/temp_server.h"
#include "testbed/tests/command_util.h"
#include "testsupport/env.h"

namespace zy::testbed {
namespace {

// What a column must look like to the client: the VARIANT type of its values and the ADO type of
// its field. Both are needed, since uniqueidentifier and nvarchar values alike arrive as VT_BSTR
// and only the field type tells them apart.
struct Expected {
  VARTYPE vt;
  ado::DataTypeEnum type;
};

// Maps a declared type to its expectation without regard to case. Types that carry a length are
// matched by their prefix, so "NVARCHAR(64)" counts as nvarchar; the others must match whole. An
// unknown or empty type fails the test and gives VT_EMPTY.
Expected ForDeclared(std::string decl) {
  // The cast to unsigned char matters: tolower is undefined for a negative char.
  for (auto& c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (decl == "bit") return {VT_BOOL, ado::adBoolean};
  if (decl == "int") return {VT_I4, ado::adInteger};
  if (decl == "smallint") return {VT_I2, ado::adSmallInt};
  if (decl == "uniqueidentifier") return {VT_BSTR, ado::adGUID};
  if (decl == "datetime") return {VT_DATE, ado::adDBTimeStamp};
  if (decl.rfind("nvarchar", 0) == 0) return {VT_BSTR, ado::adVarWChar};
  if (decl.rfind("varbinary", 0) == 0) return {static_cast<VARTYPE>(VT_ARRAY | VT_UI1), ado::adVarBinary};
  ADD_FAILURE() << "unexpected declared type " << decl;
  return {VT_EMPTY, ado::adEmpty};
}

// View name -> (column name -> declared type), read with SQLite itself.
std::map<std::string, std::map<std::string, std::string>> DeclaredTypes(const std::filesystem::path& file) {
  SqliteDb db = SqliteDb::OpenReadOnly(file);
  std::map<std::string, std::map<std::string, std::string>> out;
  SqliteStmt views(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
  while (views.Step()) {
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(views.get(), 0));
    // Prepared but not stepped: the column names and declared types are known once the statement
    // is compiled, so no row is read.
    SqliteStmt s(db, "SELECT * FROM " + v);
    for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
      const char* decl = sqlite3_column_decltype(s.get(), i);
      // SQLite gives no declared type for a column that is an expression. It is kept as "", which
      // ForDeclared then reports as a failure.
      out[v][sqlite3_column_name(s.get(), i)] = decl ? decl : "";
    }
  }
  return out;
}

// One root serves the whole suite, since making 1000 users for each test would be slow; the tests
// only read from it.
class AdoViews : public ::testing::Test {
 protected:
  // A 1000-user root made by the command, as a user would make it.
  static void SetUpTestSuite() {
    base_ = MakeTempFolder("zy-ado-");
    layout_ = LayoutFor(base_ / "root");
    ASSERT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", layout_.root.string(), "--users", "1000"}), 0);
    // A failed ASSERT_EQ above leaves the function, so the variable is set only for a root that
    // was made completely.
    root_.emplace("ZY_MACHINE_ROOT", layout_.root.string());
  }
  static void TearDownTestSuite() {
    // Ends the environment setting before the folder it names is removed.
    root_.reset();
    std::filesystem::remove_all(base_);
  }
  // The main program's connection text: the computer name and the fixed instance.
  static std::u16string MainProgramText() {
    return u"Driver={SQL Server};server=" + ado::LocalComputerName() + u"\\QUORVELORVANE;database=OrvaneDirDb";
  }
  static std::filesystem::path base_;
  static ServerLayout layout_;
  static std::optional<zy::testsupport::ScopedEnv> root_;
};
std::optional<zy::testsupport::ScopedEnv> AdoViews::root_;
std::filesystem::path AdoViews::base_;
ServerLayout AdoViews::layout_;

TEST_F(AdoViews, EveryViewGivesTheVariantTypesOfItsDeclaredTypes) {
  auto declared = DeclaredTypes(layout_.directoryDb);
  // A lower bound on the number of views, so that the loop below cannot pass by having little or
  // nothing to check.
  ASSERT_GE(declared.size(), 70u);
  auto conn = ado::Connection::Create();
  conn->Open(MainProgramText());
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  for (const auto& [view, columns] : declared) {
    SCOPED_TRACE(view);
    auto rs = ado::Recordset::Create();
    // With a client-side cursor the whole result is fetched, so RecordCount is a real count.
    rs->CursorLocation = ado::adUseClient;
    rs->Open(u"select * from " + ToU16(view), conn, ado::adOpenKeyset, ado::adLockReadOnly);
    ado::Fields& fields = rs->Fields();
    ASSERT_EQ(static_cast<size_t>(fields.Count()), columns.size());
    std::map<std::string, int> seen;  // non-NULL values per column
    for (LONG i = 0; i < fields.Count(); ++i) {
      std::string name = ToU8(fields.Item(i).Name());
      ASSERT_TRUE(columns.count(name)) << name;
      // Checked on the field itself, so it holds even before a row is read and for columns whose
      // first values are NULL.
      EXPECT_EQ(fields.Item(i).Type(), ForDeclared(columns.at(name)).type) << name;
    }
    EXPECT_GT(rs->RecordCount(), 0);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      for (LONG i = 0; i < fields.Count(); ++i) {
        ado::Field& f = fields.Item(i);
        const VARIANT& v = f.Value();
        // A NULL value carries no type to compare. It is not counted in seen either, so a column
        // that is NULL in every row fails at the end.
        if (v.vt == VT_NULL) continue;
        std::string name = ToU8(f.Name());
        Expected e = ForDeclared(columns.at(name));
        ASSERT_EQ(v.vt, e.vt) << name << " (" << columns.at(name) << ")";
        if (e.type == ado::adGUID) {
          std::string text = ToU8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
          EXPECT_TRUE(std::regex_match(text, guid)) << name << ": " << text;
        }
        if (e.vt == VT_DATE) {
          // Date 0.0 is 1899-12-30, the value of a date that was never filled in.
          EXPECT_GT(v.date, 0.0) << name;
        }
        ++seen[name];
      }
    }
    // A name that was never counted is added here with 0, so this also catches a column that the
    // fields above did not include.
    for (const auto& [name, decl] : columns) EXPECT_GT(seen[name], 0) << name << " is NULL in every row";
  }
}

// The statements the export steps send, through the libraries' connection text as well.
TEST_F(AdoViews, ExportQueriesRunThroughTheClient) {
  auto conn = ado::Connection::Create();
  conn->Open(u"provider=SQLOLEDB;driver={SQL Server};Data Source=(local)\\quorvelorvane;Initial Catalog=OrvaneDirDb;"
             u"Integrated Security=SSPI");
  // Opens the query on the shared connection and returns its number of rows; an error in the
  // statement surfaces as an exception and fails the test.
  auto count = [&](const std::u16string& sql) {
    auto rs = ado::Recordset::Create();
    rs->CursorLocation = ado::adUseClient;
    rs->Open(sql, conn, ado::adOpenKeyset, ado::adLockReadOnly);
    return rs->RecordCount();
  };
  EXPECT_EQ(count(u"SELECT FullName, Value FROM vw_Configuration WHERE "
                  u"FullName='System.SystemSetup.DirectoryDatabase.StreamFileLocation'"),
            1);
  // Greetings still in force by the server's clock, or with a recording.
  EXPECT_GT(count(u"SELECT vw_Greeting.*, vw_CallHandler.IsPrimary, vw_CallHandler.DisplayName, vw_GreetingStreamFile.StreamFile "
                  u"FROM vw_Greeting INNER JOIN vw_CallHandler ON vw_Greeting.CallHandlerObjectID=vw_CallHandler.ObjectID "
                  u"LEFT OUTER JOIN vw_GreetingStreamFile ON vw_GreetingStreamFile.CallHandlerObjectID = vw_CallHandler.ObjectID "
                  u"And vw_GreetingStreamFile.greetingtype = vw_Greeting.greetingtype "
                  u"WHERE vw_Greeting.TimeExpires Is Null Or vw_Greeting.TimeExpires >= GETDATE() Or "
                  u"vw_GreetingStreamFile.StreamFile Is Not Null"),
            0);
  EXPECT_GT(count(u"select * FROM vw_InterviewHandlerQuestion WHERE IsActive='1'"), 0);
  EXPECT_EQ(count(u"select * from OrvaneDirDb.dbo.vw_Subscriber where [Alias] = 'DEFAULTTEMPLATE'"), 1);
  // Ids compare without regard to case, as the server's do.
  auto rs = ado::Recordset::Create();
  rs->CursorLocation = ado::adUseClient;
  rs->Open(u"select ObjectId from vw_Subscriber where Alias = 'defaulttemplate'", conn, ado::adOpenKeyset, ado::adLockReadOnly);
  ASSERT_FALSE(rs->IsEOF());
  const VARIANT& id = rs->Fields().Item(u"ObjectId").Value();
  // Copies the id, as the recordset owns the VARIANT, and lowers A to Z by 32, the distance
  // between the two cases in ASCII. Digits, hyphens and braces stay as they are.
  std::u16string lower(id.bstrVal, SysStringLen(id.bstrVal));
  for (auto& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  // The lowered id must still find exactly the one row it came from.
  EXPECT_EQ(count(u"select * from vw_Subscriber where ObjectId = '" + lower + u"'"), 1);
}

}  // namespace
}  // namespace zy::testbed
