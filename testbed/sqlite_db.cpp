/*
 * Opens SQLite databases and runs statements on them, turning SQLite's failures into a SqliteError
 * with SQLite's own message. The open functions wrap the handle before they check the result:
 * SQLite usually hands one back even when opening fails, and it holds the error text and must be
 * closed. A SqliteStmt only refers to its SqliteDb, which must outlive it and stay where it is.
 */
#include "testbed/sqlite_db.h"

namespace zy::testbed {

SqliteDb SqliteDb::Create(const std::filesystem::path& file) {
  // SQLITE_OPEN_CREATE by itself would open an existing file without complaint.
  if (std::filesystem::exists(file)) throw SqliteError("database already exists: " + file.string());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteDb out(db);
  if (rc != SQLITE_OK) out.Fail("cannot create " + file.string());
  return out;
}

SqliteDb SqliteDb::OpenReadOnly(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  SqliteDb out(db);
  if (rc != SQLITE_OK) out.Fail("cannot open " + file.string());
  return out;
}

SqliteDb SqliteDb::OpenReadWrite(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  SqliteDb out(db);
  if (rc != SQLITE_OK) out.Fail("cannot open " + file.string());
  // Waits up to 10 seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  return out;
}

SqliteDb::~SqliteDb() {
  if (db_) sqlite3_close(db_);
}

void SqliteDb::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw SqliteError("SQL failed: " + msg);
  }
}

void SqliteDb::Fail(const std::string& what) const {
  throw SqliteError(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

SqliteStmt::SqliteStmt(const SqliteDb& db, const std::string& sql) : Stmt(db.get(), sql), db_(db) {
  if (!ok()) db.Fail("cannot prepare \"" + sql + "\"");
}

bool SqliteStmt::Step() {
  if (step()) return true;
  if (rc() == SQLITE_DONE) return false;
  db_.Fail("statement failed");
}

}  // namespace zy::testbed
