// The embedded provider's session: one SQLite connection per ADO connection, with the
// instance's other databases attached on demand. A session may be pooled (session_pool.h): it
// is reset when its connection closes (open transaction rolled back, temporary objects
// dropped, time-out back to the connection's) and serves again only while its database files
// are the ones it opened (same device and inode). Prepared statements are kept per session,
// keyed by their SQL text, and reused (Prepare / Release).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/internal/sqlite_values.h"
#include "platform/ado/internal/tsql_lexer.h"
#include "platform/ado/internal/tsql_translate.h"
#include "support/sqlite_stmt.h"

namespace zy::ado::sqlite {

// Raises the SQLite failure `rc` as the server would report it.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc);

class Core {
 public:
  Core(sqlite3* db, std::filesystem::path instance, std::string database, const std::filesystem::path& file);
  ~Core();
  sqlite3* db() const { return db_; }
  const std::string& database() const { return database_; }
  // The schema name of another database of the instance, attached on first use.
  std::string Attach(const std::string& database);
  // Whether `column` of the table or view `source` (SQLite's text for each) exists and a range of it
  // is read through an index: asked for, the range takes a scan out of the plan of `source`.
  bool SeeksColumn(const std::string& source, const std::string& column);
  // The command time-out: how long a statement waits for a lock, and how long an execution
  // may run until its first rows (armed by Deadline below); 0 = no limit.
  void SetTimeout(LONG seconds);
  bool Expired() const;
  // A statement for `sql`: an idle one from the cache, or newly prepared (throws). The caller
  // hands it back with Release, never finalizes it; one statement serves one caller at a time.
  sqlite3_stmt* Prepare(const std::string& sql);
  // Resets a statement and keeps it for the next Prepare of its text (at most kCachedStatements
  // idle ones; the least recently used goes). Null is ignored.
  void Release(sqlite3_stmt* stmt);
  // The column descriptions of a statement from Prepare (DescribeColumns), after its first step.
  // Kept while the statement lives when every column has a declared type: those change only when
  // SQLite prepares the statement again, after a schema change.
  std::shared_ptr<const std::vector<ColumnInfo>> Describe(sqlite3_stmt* stmt, bool stepped);
  // For pooling: the files are still the ones opened, and the state a connection leaves undone.
  bool SameFiles() const;
  void Reset(LONG timeoutSeconds);
  int depth = 0;  // open BEGIN TRAN levels
  bool mayHoldTemporary = false;  // a statement that can make a temporary object was prepared; stays set

  // Arms the time-out for the life of the object; the engine is interrupted when it passes.
  class Deadline {
   public:
    explicit Deadline(Core& core);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

   private:
    Core& core_;
    bool outer_;
  };

 private:
  LONG timeoutSeconds_ = 30;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  sqlite3* db_;
  std::filesystem::path instance_;
  std::string database_;
  std::map<std::string, std::string> attached_;  // upper-case name -> schema
  struct FileId {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<FileId> files_;  // the main database, then the attached ones
  static constexpr size_t kCachedStatements = 64;
  struct Cached {
    zy::sql::Stmt stmt;
    uint64_t lastUse;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Idle statements by SQL text. A text keeps its entry while its statements are out, so that
  // taking one and handing it back moves no entry and copies no text.
  std::unordered_map<std::string, std::vector<Cached>, TextHash, std::equal_to<>> cache_;
  size_t idle_ = 0;  // statements in cache_
  uint64_t uses_ = 0;
  struct Description {
    int prepares;  // the statement's automatic re-prepares when it was described
    std::shared_ptr<const std::vector<ColumnInfo>> columns;
  };
  std::unordered_map<sqlite3_stmt*, Description> described_;  // live statements only
};

// Variables of a batch or a procedure, by lower-case name without "@".
struct Variable {
  SqlValue value;
  std::string declared;  // T-SQL type, lower case
};
using Scope = std::map<std::string, Variable>;

// What a statement of the session is translated in: its database, the databases it attaches, the
// variables of `scope`, the indexes its lists seek.
tsql::TranslateContext ContextFor(Core& core, const Scope& scope);

// The values of an IN list's binding (tsql::Binding::list) as one value to bind (sqlite_list.h): a
// literal's text, a variable's value, a positional parameter's; false when a positional one is not given.
bool ListValueOf(const std::vector<tsql::ListItem>& items, const Scope& scope, const std::vector<SqlValue>& positional,
                 SqlValue& out);

// A result set read into memory.
class MaterialRows : public RowSource {
 public:
  MaterialRows(std::vector<ColumnInfo> columns, std::vector<std::vector<SqlValue>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const std::vector<ColumnInfo>& Columns() const override { return columns_; }
  bool Next(std::vector<VARIANT>& row) override;

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<std::vector<SqlValue>> rows_;
  size_t next_ = 0;
};

class MaterialResults : public Results {
 public:
  std::vector<std::unique_ptr<RowSource>> sets;
  LONG affected = -1;
  std::unique_ptr<RowSource> NextRowSource() override {
    if (next_ >= sets.size()) return nullptr;
    return std::move(sets[next_++]);
  }
  LONG RecordsAffected() const override { return affected; }

 private:
  size_t next_ = 0;
};

// Column descriptions of a prepared statement; undeclared ones typed from the current row
// (`stepped` true when a row is there).
std::vector<ColumnInfo> DescribeColumns(sqlite3_stmt* stmt, bool stepped);

// Runs a batch with control flow (or a procedure body) to its end; result sets are read into
// memory. `positional` are the "?" values. Returns the RETURN value (0 when none).
LONG RunBatch(Core& core, const std::vector<tsql::Token>& tokens, Scope& scope, const std::vector<SqlValue>& positional,
              MaterialResults& results);

// Stored procedures: CREATE/ALTER/DROP PROCEDURE texts and calls.
bool IsProcedureDefinition(const std::vector<tsql::Token>& tokens);
void DefineProcedure(Core& core, const std::vector<tsql::Token>& tokens, const std::string& text);
std::unique_ptr<Results> CallProcedure(Core& core, std::u16string_view name, std::span<BoundParameter> params,
                                       bool named);

}  // namespace zy::ado::sqlite
