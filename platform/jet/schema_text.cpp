/*
 * Reads the schema text in one pass: an unindented line opens a table, and indented lines add
 * columns to the table opened last. The word that opens a table and the type names match in either
 * case, while table and column names keep their spelling. Any fault ends the run with an
 * exception, so the caller gets the full list or nothing.
 */
#include "platform/jet/schema_text.h"

#include <cctype>
#include <map>
#include <sstream>

#include "platform/base/text.h"

namespace zy::jet {

namespace {
std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::vector<TableSpec> ParseSchemaText(std::string_view text) {
  static const std::map<std::string, ColumnType> kTypes = {
      {"YESNO", ColumnType::Boolean}, {"BYTE", ColumnType::Byte},     {"INTEGER", ColumnType::Integer},
      {"LONG", ColumnType::Long},     {"CURRENCY", ColumnType::Currency}, {"SINGLE", ColumnType::Single},
      {"DOUBLE", ColumnType::Double}, {"DATETIME", ColumnType::DateTime}, {"TEXT", ColumnType::Text},
      {"MEMO", ColumnType::Memo},     {"OLE", ColumnType::Ole}};
  std::vector<TableSpec> out;
  std::istringstream in{std::string(text)};
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    throw JetError(ErrorCode::InvalidSchema, "schema line " + std::to_string(lineNo) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Cutting at the mark before the split makes a comment line look like an empty one; it still
    // counts in lineNo.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!indented) {
      if (Upper(w[0]) != "TABLE" || w.size() != 2) fail("expected 'table NAME'");
      out.push_back(TableSpec{ToU16(w[1]), {}});
      continue;
    }
    if (out.empty()) fail("column before any table");
    if (w.size() < 2 || w.size() > 3) fail("expected 'COLUMN TYPE [SIZE]'");
    auto it = kTypes.find(Upper(w[1]));
    if (it == kTypes.end()) fail("unknown type '" + w[1] + "'");
    ColumnSpec c{ToU16(w[0]), it->second, 0};
    if (c.type == ColumnType::Text) {
      if (w.size() != 3) fail("TEXT needs a size");
      try {
        size_t used = 0;
        int n = std::stoi(w[2], &used);
        // For 12x stoi reads 12 and sets used to 2, less than the length 3, so trailing characters
        // are refused.
        if (used != w[2].size() || n < 1 || n > 255) fail("TEXT size must be 1 to 255");
        c.size = uint16_t(n);
      } catch (const std::logic_error&) {
        fail("TEXT size must be a number");
      }
    } else if (w.size() != 2) {
      fail("only TEXT takes a size");
    }
    out.back().columns.push_back(c);
  }
  // This can only be tested at the end, as a table's columns arrive after it was added to the
  // list.
  for (const auto& t : out)
    if (t.columns.empty()) throw JetError(ErrorCode::InvalidSchema, "table without columns");
  return out;
}

}  // namespace zy::jet
