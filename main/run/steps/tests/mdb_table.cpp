/*
 * Runs the tests' SQL on a SQLite file and turns values, file bytes and rows into text that can be
 * compared or printed. QuerySqlite opens its own read-only connection for each call and throws
 * when the open or the query's preparation fails. The other functions keep no state.
 */
#include "main/run/steps/tests/mdb_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/sqlite_stmt.h"

namespace zy::mainrun::steps::testing {

Table QuerySqlite(const std::string& dbFile, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when the open fails, so it is closed here too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + dbFile);
  }
  Table t;
  {
    // The block ends the statement's life before sqlite3_close, which refuses to close while a
    // statement is unfinalized.
    zy::sql::Stmt st(db, sql);
    if (!st.ok()) {
      // Copied first, since the message belongs to the connection.
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("bad query: " + msg + ": " + sql);
    }
    const int n = st.columns();
    for (int i = 0; i < n; ++i) t.columns.push_back(sqlite3_column_name(st.get(), i));
    while (st.step()) {
      Row row;
      for (int i = 0; i < n; ++i) {
        if (st.isNull(i)) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(st.text(i));
        }
      }
      t.rows.push_back(std::move(row));
    }
  }
  sqlite3_close(db);
  return t;
}

std::optional<std::string> FileHex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  char c;
  while (in.get(c)) {
    hex += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::vector<Row> Sorted(std::vector<Row> rows) {
  // Cells sort as text with NULL first, so '10' comes before '9'.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Show(const Row& row) {
  std::string s = "(";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) s += ", ";
    if (!row[i]) {
      s += "NULL";
    } else if (row[i]->size() > 80) {
      s += "'" + row[i]->substr(0, 40) + "...'(" + std::to_string(row[i]->size()) + ")";
    } else {
      s += "'" + *row[i] + "'";
    }
  }
  return s + ")";
}

}  // namespace zy::mainrun::steps::testing
