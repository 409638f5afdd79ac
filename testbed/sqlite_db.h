// Thin RAII wrappers over the SQLite C API for building the server's databases.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/sqlite_stmt.h"

namespace zy::testbed {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteDb {
 public:
  // Creates the file (it must not exist yet) and opens it for writing.
  static SqliteDb Create(const std::filesystem::path& file);
  // Opens an existing file read-only.
  static SqliteDb OpenReadOnly(const std::filesystem::path& file);
  // Opens an existing file for writing.
  static SqliteDb OpenReadWrite(const std::filesystem::path& file);

  SqliteDb(SqliteDb&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteDb& operator=(SqliteDb&&) = delete;
  ~SqliteDb();

  void Exec(const std::string& sql);
  sqlite3* get() const { return db_; }
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A statement that throws SqliteError when it cannot be prepared or fails to run.
class SqliteStmt : public zy::sql::Stmt {
 public:
  SqliteStmt(const SqliteDb& db, const std::string& sql);

  // True while a row is available.
  bool Step();
  void Reset() { reset(); }

 private:
  const SqliteDb& db_;
};

}  // namespace zy::testbed
