// A thin RAII layer over SQLite statements for the os layer's stores.
#pragma once

#include <sqlite3.h>

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zy::sql {

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Stmt() {
    if (owned_) sqlite3_finalize(stmt_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int rc() const { return rc_; }

  Stmt& bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& bind(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindBlob(int i, const void* p, size_t n) {
    if (stmt_) sqlite3_bind_blob(stmt_, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindNull(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
  }

  // True while a row is available; check rc() afterwards for an error.
  bool step() {
    if (!stmt_) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  // Runs to completion; true on success.
  bool run() {
    while (step()) {
    }
    return rc_ == SQLITE_DONE;
  }

  int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::vector<uint8_t> blob(int col) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 protected:
  // Wraps a statement prepared and kept elsewhere (a statement cache): not finalized here.
  Stmt(sqlite3* db, sqlite3_stmt* borrowed) : db_(db), stmt_(borrowed), owned_(false) {
    rc_ = borrowed ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = true;
  int rc_;
};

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
