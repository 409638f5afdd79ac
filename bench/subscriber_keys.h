// For benchmarks: the object ids of a testbed directory's subscribers, read with the SQLite C API
// (so the measured code takes no part in choosing its own keys).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace zy::bench {

// `sql` selects the ids as text in its first column.
inline std::vector<std::string> SubscriberIds(const std::string& directoryDb, const char* sql) {
  std::vector<std::string> keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return keys;
}

}  // namespace zy::bench
