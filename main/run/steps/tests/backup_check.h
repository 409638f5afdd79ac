// What the step tests compare: rows of a backup table as mdbtools reads them, and rows the test
// computes itself from the testbed's directory database with SQLite. Both sides are canonical
// texts (NULL is nullopt), so two tables compare as sorted lists of rows.
#pragma once

#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/run/tests/spawn_capture.h"
#include "support/sqlite_stmt.h"

namespace zy::mainrun::testing {


using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// Text as mdb-export -e writes it.
inline std::string EscapeInvisible(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string Hex(const void* data, size_t n) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  const auto* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    s += k[b[i] >> 4];
    s += k[b[i] & 15];
  }
  return s;
}

// One field of mdb-export's output: quoted text (quotes doubled inside), a bare value, or nothing
// for NULL.
inline Cell ParseField(const std::string& f) {
  if (f.empty()) return std::nullopt;
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') {
    std::string s;
    for (size_t i = 1; i + 1 < f.size(); ++i) {
      s += f[i];
      if (f[i] == '"' && f[i + 1] == '"') ++i;
    }
    return s;
  }
  return f;
}

// The whole table through mdb-export: tab-separated, invisible characters escaped, binary as hex.
inline Table ReadMdbTable(const std::string& mdb, const std::string& table) {
  const Spawned r = Spawn({"mdb-export", "-d", "\t", "-e", "-b", "hex", mdb, table});
  if (r.status != 0) throw std::runtime_error("mdb-export failed for " + table);
  Table t;
  std::istringstream in(r.out);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (header) {
      for (auto& f : fields) t.columns.push_back(ParseField(f).value_or(""));
      header = false;
      continue;
    }
    Row row;
    for (auto& f : fields) row.push_back(ParseField(f));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Rows of a query on an SQLite file, as canonical texts: integers in decimal, text escaped as
// mdb-export -e escapes it, blobs as upper-case hex.
inline Table QuerySqlite(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + dbPath);
  }
  Table t;
  {
    zy::sql::Stmt st(db, sql);
    if (!st.ok()) {
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("bad test query: " + msg + ": " + sql);
    }
    const int n = st.columns();
    for (int i = 0; i < n; ++i) t.columns.push_back(sqlite3_column_name(st.get(), i));
    while (st.step()) {
      Row row;
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(st.get(), i)) {
          case SQLITE_NULL: row.push_back(std::nullopt); break;
          case SQLITE_INTEGER: row.push_back(std::to_string(st.i64(i))); break;
          case SQLITE_BLOB: row.push_back(Hex(sqlite3_column_blob(st.get(), i), sqlite3_column_bytes(st.get(), i))); break;
          default: row.push_back(EscapeInvisible(st.text(i).c_str()));
        }
      }
      t.rows.push_back(std::move(row));
    }
  }
  sqlite3_close(db);
  return t;
}

// The named columns of a table, in that order (a column the table lacks gives an empty list).
inline std::vector<Row> Project(const Table& t, const std::vector<std::string>& names) {
  std::vector<int> idx;
  for (const auto& n : names) {
    auto it = std::find_if(t.columns.begin(), t.columns.end(), [&](const std::string& c) {
      return c.size() == n.size() && std::equal(c.begin(), c.end(), n.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    });
    if (it == t.columns.end()) return {};
    idx.push_back(static_cast<int>(it - t.columns.begin()));
  }
  std::vector<Row> out;
  for (const Row& r : t.rows) {
    Row p;
    for (int i : idx) p.push_back(i < static_cast<int>(r.size()) ? r[i] : std::nullopt);
    out.push_back(std::move(p));
  }
  return out;
}

// What mdbtools can show of a value: it prints a zero-length text as it prints a Null (nothing),
// and each half of a UTF-16 surrogate pair as "?". Expected rows pass through this before they are
// compared with rows read by mdbtools; the zero-length texts are checked with our own reader.
inline std::vector<Row> AsMdbtoolsShows(std::vector<Row> rows) {
  for (Row& r : rows) {
    for (Cell& c : r) {
      if (!c) continue;
      if (c->empty()) {
        c.reset();
        continue;
      }
      std::string out;
      for (size_t i = 0; i < c->size(); ++i) {
        const unsigned char b = static_cast<unsigned char>((*c)[i]);
        if (b >= 0xF0 && b < 0xF8 && i + 3 < c->size()) {
          out += "??";
          i += 3;
        } else {
          out += static_cast<char>(b);
        }
      }
      *c = out;
    }
  }
  return rows;
}

inline std::string Show(const Row& r) {
  std::string s = "[";
  for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + (r[i] ? *r[i] : std::string("<NULL>"));
  return s + "]";
}

// Rows of one side missing from the other (both sorted), for a readable failure.
inline std::string Difference(std::vector<Row> expected, std::vector<Row> actual) {
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  std::vector<Row> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::string s;
  for (size_t i = 0; i < missing.size() && i < 5; ++i) s += "\n  missing: " + Show(missing[i]);
  for (size_t i = 0; i < extra.size() && i < 5; ++i) s += "\n  extra:   " + Show(extra[i]);
  if (missing.size() + extra.size() > 10) s += "\n  (" + std::to_string(missing.size()) + " missing, " +
                                               std::to_string(extra.size()) + " extra in all)";
  return s;
}

}  // namespace zy::mainrun::testing
