// The schema text of the template generator.
#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/jet/schema_text.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet {
namespace {

TEST(JetSchemaText, ParsesTablesAndColumns) {
  // The input mixes upper and lower case type words, spaces and tabs as indentation, a blank line
  // and both kinds of comment, all of which the parser must accept.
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
  // The size is in characters, and the comment after it must not become part of the number.
  EXPECT_EQ(tables[0].columns[1].size, 20);
  EXPECT_EQ(tables[1].columns[2].type, ColumnType::Boolean);
}

TEST(JetSchemaText, FaultsNameTheirLine) {
  struct Case { const char* text; const char* line; };
  // In order: a column before any table, an unknown type, a missing size, a size above 255, a size
  // that is no number, a size on a type that takes none, and an extra word after the table name.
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
  // A table without columns is refused too, though no line number is checked here.
  EXPECT_THROW(ParseSchemaText("table Empty\n"), JetError);
}

}  // namespace
}  // namespace zy::jet
