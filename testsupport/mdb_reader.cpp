/*
 * Reads a Jet file by running the mdbtools programs and parsing what they print. The export is cut
 * into rows, then fields, at control characters, and the quote character around a field tells an
 * empty text from NULL. A non-zero exit status throws with the program's error output.
 */
#include "testsupport/mdb_reader.h"

#include <algorithm>
#include <stdexcept>

#include "testsupport/spawn.h"

namespace zy::testsupport {
namespace {

// Separators no stored text holds, so that commas, quotes and line breaks in values survive.
constexpr char kDelimiter = '\x1f';
constexpr char kRowDelimiter = '\x1e';
constexpr char kQuote = '\x02';

// Keeps empty parts: n separators give n + 1 parts, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

MdbTable MdbExport(const std::string& mdb, const std::string& table) {
  const Captured r = SpawnAndCapture({"mdb-export", "-d", std::string(1, kDelimiter), "-R",
                                      std::string(1, kRowDelimiter), "-q", std::string(1, kQuote), "-b", "hex", "-D",
                                      "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", mdb, table});
  if (r.status != 0) throw std::runtime_error("mdb-export " + table + " failed: " + r.err);
  MdbTable t;
  std::vector<std::string> lines = Split(r.out, kRowDelimiter);
  // Drops the empty part after the final row delimiter. Only one goes, since in a one-column table
  // an empty line before it is a row holding NULL.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    Row row;
    for (std::string& f : Split(lines[i], kDelimiter)) {
      if (f.empty()) {
        row.push_back(std::nullopt);  // an unquoted empty field: NULL
      } else if (f.size() >= 2 && f.front() == kQuote && f.back() == kQuote) {
        // Two quotes with nothing between them have size 2 and become an empty string, not NULL.
        row.push_back(f.substr(1, f.size() - 2));
      } else {
        row.push_back(f);
      }
    }
    // The first line holds the column names, so a table without rows still gets its columns.
    if (i == 0) {
      for (const Cell& c : row) t.columns.push_back(c.value_or(""));
    } else {
      t.rows.push_back(std::move(row));
    }
  }
  return t;
}

std::vector<std::string> MdbTables(const std::string& mdb) {
  const Captured r = SpawnAndCapture({"mdb-tables", "-1", mdb});
  if (r.status != 0) throw std::runtime_error("mdb-tables failed: " + r.err);
  std::vector<std::string> names = Split(r.out, '\n');
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}

}  // namespace zy::testsupport
