// Connection helpers for the os layer's stores; statements are held by zy::sql::Stmt.
#pragma once

#include <sqlite3.h>

#include <time.h>

#include "support/sqlite_stmt.h"

namespace zy::sql {

// Waits for a lock held by another process in short steps (SQLite's own handler backs off to 100 ms
// sleeps, which makes small write transactions from several processes crawl). Gives up after ~30 s.
inline void ShortBusyWaits(sqlite3* db) {
  sqlite3_busy_handler(
      db,
      [](void*, int count) -> int {
        if (count >= 60000) return 0;
        sqlite3_sleep(0);  // yields; the real pause is below
        struct timespec ts{0, count < 100 ? 100000 : 500000};
        nanosleep(&ts, nullptr);
        return 1;
      },
      nullptr);
}

inline int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { rc_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (rc_ == SQLITE_OK && !done_) Exec(db_, "ROLLBACK");
  }
  int rc() const { return rc_; }
  int commit() {
    done_ = true;
    int rc = Exec(db_, "COMMIT");
    if (rc != SQLITE_OK) Exec(db_, "ROLLBACK");
    return rc;
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

}  // namespace zy::sql
