// The one holder of a prepared SQLite statement: finalized when the holder goes, unless it only
// borrows a statement kept elsewhere (a statement cache).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zy::sql {

class Stmt {
 public:
  Stmt() = default;
  // Prepares `sql` on `db`; ok() tells whether it worked. `flags` are sqlite3_prepare_v3's.
  Stmt(sqlite3* db, std::string_view sql, unsigned flags = 0) {
    rc_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt_, nullptr);
    if (rc_ != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  // Takes over a statement prepared elsewhere.
  explicit Stmt(sqlite3_stmt* adopted) : stmt_(adopted) {}
  ~Stmt() {
    if (owned_) sqlite3_finalize(stmt_);
  }
  Stmt(Stmt&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), owned_(o.owned_), rc_(o.rc_) {}
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      if (owned_) sqlite3_finalize(stmt_);
      stmt_ = std::exchange(o.stmt_, nullptr);
      owned_ = o.owned_;
      rc_ = o.rc_;
    }
    return *this;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // Gives the statement up to the caller, who finalizes it.
  sqlite3_stmt* release() { return std::exchange(stmt_, nullptr); }

  // Parameters count from 1. Text and blobs are copied.
  Stmt& bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& bind(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindDouble(int i, double v) {
    if (stmt_) sqlite3_bind_double(stmt_, i, v);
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

  // True while a row is available; rc() tells afterwards whether the statement ended or failed.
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
  // Ready to run again, parameters unbound.
  void reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // Columns count from 0.
  int columns() const { return sqlite3_column_count(stmt_); }
  int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double dbl(int col) const { return sqlite3_column_double(stmt_, col); }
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
  // Wraps a statement prepared and kept elsewhere: never finalized here.
  Stmt(sqlite3* db, sqlite3_stmt* borrowed) : stmt_(borrowed), owned_(false) {
    rc_ = borrowed ? SQLITE_OK : sqlite3_errcode(db);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = true;
  int rc_ = SQLITE_OK;
};

}  // namespace zy::sql
