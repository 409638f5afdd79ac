// The schema text of the template generator, and the templates the build generates from it.
#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/jet/schema_text.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet {
namespace {

TEST(JetSchemaText, ParsesTablesAndColumns) {
  auto tables = ParseSchemaText(
      "# comment\n"
      "table One\n"
      "  A  long\n"
      "  B  TEXT 20   # trailing comment\n"
      "\n"
      "table Two\n"
      "\tM MEMO\n"
      "\tO OLE\n"
      "\tY YesNo\n");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, u"One");
  ASSERT_EQ(tables[0].columns.size(), 2u);
  EXPECT_EQ(tables[0].columns[1].type, ColumnType::Text);
  EXPECT_EQ(tables[0].columns[1].size, 20);
  EXPECT_EQ(tables[1].columns[2].type, ColumnType::Boolean);
}

TEST(JetSchemaText, FaultsNameTheirLine) {
  struct Case { const char* text; const char* line; };
  const Case cases[] = {
      {"  A LONG\n", "line 1"},
      {"table T\n  A NUMBER\n", "line 2"},
      {"table T\n  A TEXT\n", "line 2"},
      {"table T\n  A TEXT 256\n", "line 2"},
      {"table T\n  A TEXT x\n", "line 2"},
      {"table T\n  A LONG 4\n", "line 2"},
      {"table T U\n", "line 1"},
  };
  for (const auto& c : cases) {
    try {
      ParseSchemaText(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JetError& e) {
      EXPECT_EQ(e.code(), ErrorCode::InvalidSchema);
      EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ParseSchemaText("table Empty\n"), JetError);
}

std::string Staged(const char* name) {
  const char* build = std::getenv("ZY_BUILD_DIR");
  return std::string(build ? build : ".") + "/stage/bin/" + name;
}

TEST(JetTemplates, BuiltTemplatesHoldTheirTablesEmpty) {
  struct Expect { const char* file; const char16_t* table; std::vector<std::u16string> columns; };
  const Expect expects[] = {
      {"emptydb.mdb", u"VersionInfo",
       {u"AppVersionMajor", u"AppVersionMinor", u"AppVersionRev", u"OrvaneVersionMajor", u"OrvaneVersionMinor",
        u"OrvaneVersionRev", u"OrvaneVersionBuild", u"OrvaneVersionbZEM", u"OrvaneServerName", u"UserName",
        u"DomainName", u"BackedUpServerName", u"BackupStartTime", u"LogFileZIP"}},
      {"EmptyMessages.mdb", u"Messages",
       {u"FromAddress", u"FromAlias", u"ToSubscriberObjectID", u"ToAlias", u"ArrivalTime", u"Subject", u"CallerANI",
        u"SensitivityPrivate", u"PriorityUrgent", u"Read", u"MessageAttachment"}},
  };
  for (const auto& e : expects) {
    auto db = Database::Open(Staged(e.file));
    Table* t = db->GetTable(e.table);
    ASSERT_NE(t, nullptr) << e.file;
    EXPECT_EQ(t->RowCount(), 0u);
    std::vector<std::u16string> names;
    for (auto& c : t->columns()) names.push_back(c.name);
    EXPECT_EQ(names, e.columns) << e.file;
    auto listed = testing::RunProgram({"mdb-tables", "-1", Staged(e.file)});
    EXPECT_NE(listed.out.find(ToU8(e.table)), std::string::npos);
  }
}

}  // namespace
}  // namespace zy::jet
