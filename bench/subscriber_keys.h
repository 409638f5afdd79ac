// For benchmarks: the object ids of a testbed directory's subscribers, read with the SQLite C API
// (so the measured code takes no part in choosing its own keys).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/sqlite_stmt.h"

namespace zy::bench {

// `sql` selects the ids as text in its first column.
inline std::vector<std::string> SubscriberIds(const std::string& directoryDb, const char* sql) {
  std::vector<std::string> keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    zy::sql::Stmt stmt(db, sql);
    while (stmt.step()) keys.push_back(stmt.text(0));
  }
  sqlite3_close(db);
  return keys;
}

}  // namespace zy::bench
