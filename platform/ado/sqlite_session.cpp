#include "platform/ado/internal/sqlite_session.h"

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "platform/ado/logins.h"
#include "platform/ado/machine.h"
#include "platform/ado/internal/sqlite_functions.h"
#include "platform/ado/internal/sqlite_list.h"
#include "platform/ado/internal/sqlite_provider.h"
#include "platform/ado/internal/sqlite_spool.h"
#include "platform/ado/internal/tsql_parse.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"

namespace fs = std::filesystem;

namespace zy::ado::sqlite {

namespace {

constexpr HRESULT DB_E_PARAMNOTOPTIONAL = ZY_HR(0x80040E10);

std::string After(const std::string& msg, const std::string& prefix) {
  auto p = msg.find(prefix);
  return p == std::string::npos ? std::string() : msg.substr(p + prefix.size());
}

}  // namespace

[[noreturn]] void ThrowSqlite(sqlite3* db, int rc) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    throw ComError(DB_E_ABORTLIMITREACHED, u"Query timeout expired: the database is busy or locked");
  if (primary == SQLITE_INTERRUPT) throw ComError(DB_E_ABORTLIMITREACHED, u"Query timeout expired");
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string x;
  if (msg.rfind("zy-native ", 0) == 0) {
    const LONG number = std::atol(msg.c_str() + 10);
    const auto colon = msg.find(": ");
    throw ComError::Native(number, zy::ToU16(colon == std::string::npos ? std::string() : msg.substr(colon + 2)));
  }
  if (!(x = After(msg, "no such table: ")).empty()) {
    auto dot = x.find('.');
    if (dot != std::string::npos && x.compare(0, dot, "main") == 0) x.erase(0, dot + 1);
    throw ComError::Native(native::kInvalidObject, zy::ToU16("Invalid object name '" + x + "'."));
  }
  if (!(x = After(msg, "no such column: ")).empty())
    throw ComError::Native(native::kInvalidColumn, zy::ToU16("Invalid column name '" + x + "'."));
  if (!(x = After(msg, "no such function: ")).empty())
    throw ComError::Native(195, zy::ToU16("'" + x + "' is not a recognized built-in function name."));
  if (msg.find("syntax error") != std::string::npos || msg.find("incomplete input") != std::string::npos) {
    std::string near = After(msg, "near \"");
    near = near.substr(0, near.find('"'));
    throw ComError::Native(native::kSyntax, zy::ToU16(near.empty() ? "Incorrect syntax near the end of the statement."
                                                                   : "Incorrect syntax near '" + near + "'."));
  }
  if (!(x = After(msg, "UNIQUE constraint failed: ")).empty())
    throw ComError::Native(native::kUniqueKey, zy::ToU16("Violation of UNIQUE KEY constraint. Cannot insert duplicate key (" + x + ")."));
  if (!(x = After(msg, "NOT NULL constraint failed: ")).empty())
    throw ComError::Native(native::kNullNotAllowed, zy::ToU16("Cannot insert the value NULL into column '" + x + "'; column does not allow nulls."));
  if (msg.find("FOREIGN KEY constraint failed") != std::string::npos || msg.find("CHECK constraint failed") != std::string::npos)
    throw ComError::Native(native::kConstraint, zy::ToU16("The statement conflicted with a constraint: " + msg + "."));
  throw ComError(E_FAIL, zy::ToU16(msg));
}

namespace {

bool Identify(const fs::path& path, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

// Called as each statement is prepared: marks the session once a statement can make a temporary
// object, so that a reset looks for such objects only on sessions that may hold some.
int NoteTemporaryObjects(void* core, int action, const char*, const char*, const char* database, const char*) {
  switch (action) {
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      static_cast<Core*>(core)->mayHoldTemporary = true;
      break;
    case SQLITE_CREATE_VTABLE:
      if (database != nullptr && sqlite3_stricmp(database, "temp") == 0) static_cast<Core*>(core)->mayHoldTemporary = true;
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

}  // namespace

Core::Core(sqlite3* db, fs::path instance, std::string database, const fs::path& file)
    : db_(db), instance_(std::move(instance)), database_(std::move(database)) {
  FileId id{file};
  Identify(file, &id.dev, &id.ino);
  files_.push_back(std::move(id));
  sqlite3_set_authorizer(db_, NoteTemporaryObjects, this);
}

Core::~Core() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

bool Core::Expired() const { return armed_ && std::chrono::steady_clock::now() > deadline_; }

Core::Deadline::Deadline(Core& core) : core_(core), outer_(!core.armed_) {
  if (outer_ && core_.timeoutSeconds_ > 0) {
    core_.armed_ = true;
    core_.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(core_.timeoutSeconds_);
  }
}

Core::Deadline::~Deadline() {
  if (outer_) core_.armed_ = false;
}

void Core::SetTimeout(LONG seconds) {
  timeoutSeconds_ = seconds;
  sqlite3_busy_timeout(db_, seconds <= 0 ? INT_MAX : (seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000));
}

sqlite3_stmt* Core::Prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.empty()) {
    sqlite3_stmt* stmt = it->second.back().stmt.release();
    it->second.pop_back();
    --idle_;
    return stmt;
  }
  zy::sql::Stmt stmt(db_, sql, SQLITE_PREPARE_PERSISTENT);
  if (!stmt.ok()) ThrowSqlite(db_, stmt.rc());
  return stmt.release();
}

void Core::Release(sqlite3_stmt* stmt) {
  zy::sql::Stmt held(stmt);
  if (!held) return;
  held.reset();
  const char* sql = sqlite3_sql(stmt);
  if (!sql) {
    described_.erase(stmt);  // finalized with its holder; the address may come back for another
    return;
  }
  auto it = cache_.find(std::string_view(sql));
  if (it == cache_.end()) it = cache_.emplace(sql, std::vector<Cached>()).first;
  it->second.push_back(Cached{std::move(held), ++uses_});
  if (++idle_ <= kCachedStatements) return;
  auto oldest = cache_.end();
  size_t at = 0;
  for (auto t = cache_.begin(); t != cache_.end(); ++t)
    for (size_t k = 0; k < t->second.size(); ++k)
      if (oldest == cache_.end() || t->second[k].lastUse < oldest->second[at].lastUse) oldest = t, at = k;
  described_.erase(oldest->second[at].stmt.get());  // finalized as it leaves the cache
  oldest->second.erase(oldest->second.begin() + static_cast<std::ptrdiff_t>(at));
  --idle_;
  if (oldest->second.empty()) cache_.erase(oldest);
}

std::shared_ptr<const std::vector<ColumnInfo>> Core::Describe(sqlite3_stmt* stmt, bool stepped) {
  const int prepares = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  auto it = described_.find(stmt);
  if (it != described_.end() && it->second.prepares == prepares) return it->second.columns;
  auto columns = std::make_shared<const std::vector<ColumnInfo>>(DescribeColumns(stmt, stepped));
  // A column without a declared type is typed from each execution's first row.
  if (std::all_of(columns->begin(), columns->end(), [](const ColumnInfo& c) { return !c.declaredType.empty(); }))
    described_[stmt] = Description{prepares, columns};
  else if (it != described_.end())
    described_.erase(it);
  return columns;
}

bool Core::SameFiles() const {
  for (const auto& f : files_) {
    dev_t dev;
    ino_t ino;
    if (!Identify(f.path, &dev, &ino) || dev != f.dev || ino != f.ino) return false;
  }
  return true;
}

void Core::Reset(LONG timeoutSeconds) {
  // Idle cached statements are reset already; a statement still stepping would keep a read
  // transaction open.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  if (!sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db_, rc);
  }
  depth = 0;
  sqlite3_set_last_insert_rowid(db_, 0);
  SetTimeout(timeoutSeconds);
  if (!mayHoldTemporary) return;
  // Temporary objects belong to the connection that made them.
  std::vector<std::pair<std::string, std::string>> temp;
  sqlite3_stmt* list = Prepare("SELECT type, name FROM temp.sqlite_master WHERE type IN ('table', 'view', 'trigger')");
  while (sqlite3_step(list) == SQLITE_ROW)
    temp.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
  Release(list);
  for (const auto& [type, name] : temp) {
    std::string quoted = "\"";
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    const std::string drop = "DROP " + tsql::Upper(type) + " IF EXISTS temp." + quoted + "\"";
    int rc = sqlite3_exec(db_, drop.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db_, rc);
  }
}

std::string Core::Attach(const std::string& database) {
  std::string key = tsql::Upper(database);
  auto it = attached_.find(key);
  if (it != attached_.end()) return it->second;
  fs::path file = ResolveDatabaseFile(instance_, zy::ToU16(database));
  std::string schema = database;
  sqlite3_stmt* stmt = Prepare("ATTACH DATABASE ?1 AS ?2");
  sqlite3_bind_text(stmt, 1, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  Release(stmt);
  if (rc != SQLITE_DONE) ThrowSqlite(db_, rc);
  attached_[key] = schema;
  FileId id{file};
  Identify(file, &id.dev, &id.ino);
  files_.push_back(std::move(id));
  return schema;
}

bool Core::SeeksColumn(const std::string& source, const std::string& column) {
  // The scans of a plan; -1 when the text does not prepare (no such table or column).
  const auto scans = [&](const std::string& sql) {
    int n = 0;
    try {
      sqlite3_stmt* plan = Prepare("EXPLAIN QUERY PLAN " + sql);
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const char* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        n += detail != nullptr && std::strncmp(detail, "SCAN", 4) == 0;
      }
      Release(plan);
    } catch (const ComError&) {
      return -1;
    }
    return n;
  };
  const std::string from = "SELECT 1 FROM " + source + " AS zy_k";
  const int sought = scans(from + " WHERE zy_k." + column + " >= 'a' COLLATE NOCASE AND zy_k." + column +
                           " < 'b' COLLATE NOCASE");
  return sought >= 0 && sought < scans(from);
}

std::vector<ColumnInfo> DescribeColumns(sqlite3_stmt* stmt, bool stepped) {
  std::vector<ColumnInfo> cols;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    ColumnInfo c;
    const char* name = sqlite3_column_name(stmt, i);
    c.name = zy::ToU16(name ? name : "");
    const char* decl = sqlite3_column_decltype(stmt, i);
    for (const char* p = decl; p && *p; ++p) c.declaredType += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    c.type = AdoTypeOfDeclared(c.declaredType, &c.definedSize);
    if (c.type == adVariant) {
      c.type = stepped ? AdoTypeOfValue(sqlite3_column_type(stmt, i), sqlite3_column_int64(stmt, i)) : adVarWChar;
      c.declaredType.clear();
    }
    cols.push_back(std::move(c));
  }
  return cols;
}

tsql::TranslateContext ContextFor(Core& core, const Scope& scope) {
  tsql::TranslateContext ctx;
  ctx.currentDatabase = core.database();
  ctx.attach = [&core](const std::string& db) { return core.Attach(db); };
  ctx.checkVariable = [&scope](const std::string& name) {
    if (!scope.count(name))
      throw ComError::Native(137, zy::ToU16("Must declare the scalar variable \"@" + name + "\"."));
  };
  ctx.seeks = [&core](const std::string& source, const std::string& column) { return core.SeeksColumn(source, column); };
  return ctx;
}

bool ListValueOf(const std::vector<tsql::ListItem>& items, const Scope& scope, const std::vector<SqlValue>& positional,
                 SqlValue& out) {
  std::vector<SqlValue> values;
  values.reserve(items.size());
  for (const tsql::ListItem& item : items) {
    if (item.kind == tsql::ListItem::kLiteral) {
      values.push_back(SqlValue::Text(item.text));
    } else if (item.kind == tsql::ListItem::kVariable) {
      values.push_back(scope.at(item.text).value);
    } else if (item.position < static_cast<int>(positional.size())) {
      values.push_back(positional[item.position]);
    } else {
      return false;
    }
  }
  out = ValueListOf(std::move(values));
  return true;
}

namespace {

DataTypeEnum ConversionType(const ColumnInfo& c) { return c.declaredType.empty() ? adVariant : c.type; }

// A row buffer of n values for the next row; the values of the row before stay for
// CellIntoVariant to reuse their room.
void FillRow(std::vector<VARIANT>& row, size_t n) {
  if (row.size() == n) return;
  for (auto& v : row) VariantClear(&v);
  row.resize(n);
  for (auto& v : row) VariantInit(&v);
}

}  // namespace

bool MaterialRows::Next(std::vector<VARIANT>& row) {
  if (next_ >= rows_.size()) return false;
  FillRow(row, columns_.size());
  const auto& r = rows_[next_++];
  for (size_t i = 0; i < columns_.size(); ++i) CellIntoVariant(CellOf(r[i]), ConversionType(columns_[i]), &row[i]);
  return true;
}

namespace {

// Rows read to the end, for the cursors that count and move both ways: each value as SQLite gives
// it (16 bytes a value, texts and bytes in large shared blocks), made a VARIANT when it is read.
class CellStore : public RowStore {
 public:
  explicit CellStore(std::vector<DataTypeEnum> conv) : conv_(std::move(conv)) {
    rowsPerBlock_ = std::max<size_t>(1, kBlockValues / std::max<size_t>(1, conv_.size()));
  }
  size_t Count() const override { return count_; }
  void Read(size_t row, size_t column, VARIANT* out) const override {
    const Packed& v = blocks_[row / rowsPerBlock_][(row % rowsPerBlock_) * conv_.size() + column];
    Cell c;
    c.type = v.type;
    c.n = v.n;
    if (v.type == SQLITE_INTEGER) c.i = v.i;
    else if (v.type == SQLITE_FLOAT) c.d = v.d;
    else c.p = v.p;
    CellToVariant(c, conv_[column], out);
  }
  void Add(sqlite3_stmt* stmt) {
    Packed* row = NewRow();
    for (size_t k = 0; k < conv_.size(); ++k) {
      const int col = static_cast<int>(k);
      Packed& v = row[k];
      v.type = sqlite3_column_type(stmt, col);
      v.n = 0;
      switch (v.type) {
        case SQLITE_INTEGER: v.i = sqlite3_column_int64(stmt, col); break;
        case SQLITE_FLOAT: v.d = sqlite3_column_double(stmt, col); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, col)) : sqlite3_column_blob(stmt, col);
          v.n = sqlite3_column_bytes(stmt, col);
          v.p = Keep(p, static_cast<size_t>(v.n));
          break;
        }
        default: break;
      }
    }
  }
  void Add(const std::vector<Cell>& cells) {
    Packed* row = NewRow();
    for (size_t k = 0; k < conv_.size(); ++k) {
      const Cell& c = cells[k];
      Packed& v = row[k];
      v.type = c.type;
      v.n = 0;
      if (c.type == SQLITE_INTEGER) v.i = c.i;
      else if (c.type == SQLITE_FLOAT) v.d = c.d;
      else if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) v.n = c.n, v.p = Keep(c.p, static_cast<size_t>(c.n));
    }
  }

 private:
  // Blocks below the allocator's mapping threshold, so that the next recordset reuses them.
  static constexpr size_t kBlockValues = 4000;
  static constexpr size_t kChunk = 64000;
  struct Packed {
    union {
      sqlite3_int64 i;
      double d;
      const char* p;
    };
    int32_t n;
    int32_t type;
  };
  static_assert(sizeof(Packed) == 16);

  Packed* NewRow() {
    if (count_ % rowsPerBlock_ == 0) blocks_.push_back(std::make_unique_for_overwrite<Packed[]>(rowsPerBlock_ * conv_.size()));
    return &blocks_.back()[(count_++ % rowsPerBlock_) * conv_.size()];
  }

  const char* Keep(const void* p, size_t n) {
    if (n == 0 || !p) return "";
    if (n > kChunk / 4) {  // a large value gets a block of its own
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      std::memcpy(chunks_.back().get(), p, n);
      return chunks_.back().get();
    }
    if (n > left_) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      next_ = chunks_.back().get();
      left_ = kChunk;
    }
    char* at = next_;
    std::memcpy(at, p, n);
    next_ += n;
    left_ -= n;
    return at;
  }

  std::vector<DataTypeEnum> conv_;
  size_t rowsPerBlock_;
  size_t count_ = 0;
  std::vector<std::unique_ptr<Packed[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// A result set read from its statement as the caller moves on: memory does not grow with rows.
class StreamRows : public RowSource {
 public:
  StreamRows(std::shared_ptr<Core> core, sqlite3_stmt* stmt, int firstRc, bool query, std::vector<SqlValue> bound)
      : core_(std::move(core)), stmt_(stmt), pending_(firstRc), query_(query), bound_(std::move(bound)) {
    columns_ = core_->Describe(stmt_, firstRc == SQLITE_ROW);
    conv_.reserve(columns_->size());
    for (const auto& c : *columns_) conv_.push_back(ConversionType(c));
  }
  ~StreamRows() override { core_->Release(stmt_); }
  const std::vector<ColumnInfo>& Columns() const override { return *columns_; }
  std::shared_ptr<const std::vector<ColumnInfo>> SharedColumns() const override { return columns_; }
  std::unique_ptr<RowStore> ReadRest() override {
    auto store = std::make_unique<CellStore>(conv_);
    int rc = pending_;
    pending_ = -1;
    if (spool_) {
      while (spool_->Next(cells_)) store->Add(cells_);
      spool_.reset();
    }
    if (!done_) {
      if (rc == -1) rc = sqlite3_step(stmt_);
      while (rc == SQLITE_ROW) {
        store->Add(stmt_);
        rc = sqlite3_step(stmt_);
      }
      done_ = true;
      if (rc != SQLITE_DONE) ThrowSqlite(core_->db(), rc);
    }
    return store;
  }
  bool CanRewind() const override { return query_ && stmt_; }
  void Rewind() override {
    spool_.reset();
    sqlite3_reset(stmt_);
    pending_ = -1;
    done_ = false;
    fetched_ = 0;
  }
  LONG CountRows() override {
    if (!query_) return -1;
    if (done_ || pending_ == SQLITE_DONE) return fetched_ + static_cast<LONG>(spool_ ? spool_->Left() : 0);
    std::string sql = sqlite3_sql(stmt_);
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back())))) sql.pop_back();
    // Over one table a count walks its pages and nothing else; over joins it would run every join
    // a second time, so the rows are read ahead once instead.
    if (ReadsSeveralTables(sql))
      if (const LONG n = SpoolRest(); n >= 0) return n;
    // While this statement has rows left its read transaction is open, so the count sees the
    // same rows.
    sqlite3_stmt* count = core_->Prepare("SELECT COUNT(*) FROM (" + sql + "\n)");
    for (size_t i = 0; i < bound_.size(); ++i) Bind(count, static_cast<int>(i + 1), bound_[i]);
    const int rc = sqlite3_step(count);
    const sqlite3_int64 n = rc == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    core_->Release(count);
    if (rc != SQLITE_ROW) ThrowSqlite(core_->db(), rc);
    return n > INT32_MAX ? -1 : static_cast<LONG>(n);
  }
  bool Next(std::vector<VARIANT>& row) override {
    if (spool_) {
      if (!spool_->Next(cells_)) return false;
      FillRow(row, conv_.size());
      for (size_t i = 0; i < conv_.size(); ++i) CellIntoVariant(cells_[i], conv_[i], &row[i]);
      ++fetched_;
      return true;
    }
    int rc = pending_;
    pending_ = -1;
    if (rc == -1) {
      if (done_) return false;
      rc = sqlite3_step(stmt_);
    }
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      ThrowSqlite(core_->db(), rc);
    }
    FillRow(row, conv_.size());
    for (size_t i = 0; i < conv_.size(); ++i) CellIntoVariant(CellOf(stmt_, static_cast<int>(i)), conv_[i], &row[i]);
    ++fetched_;
    return true;
  }

 private:
  // True when the query's plan reads more than one table (a join, a subquery).
  bool ReadsSeveralTables(const std::string& sql) {
    int reads = 0;
    try {
      sqlite3_stmt* plan = core_->Prepare("EXPLAIN QUERY PLAN " + sql);
      while (sqlite3_step(plan) == SQLITE_ROW && reads < 2) {
        const char* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        if (detail && (std::strncmp(detail, "SCAN", 4) == 0 || std::strncmp(detail, "SEARCH", 6) == 0)) ++reads;
      }
      core_->Release(plan);
    } catch (const ComError&) {
      return false;  // the count below tells the real fault
    }
    return reads > 1;
  }

  // Reads the rest of the rows into a spool and counts them: one pass through the query where a
  // COUNT(*) would be a second one through every join. -1 when the spool's temporary file fails;
  // the statement is then back where the caller left it.
  LONG SpoolRest() {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) return -1;
    auto spool = std::make_unique<CellSpool>(conv_.size(), folder.string());
    int rc = pending_;
    pending_ = -1;
    if (rc == -1) rc = sqlite3_step(stmt_);
    bool kept = true;
    while (rc == SQLITE_ROW && (kept = spool->Add(stmt_))) rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      done_ = true;
      ThrowSqlite(core_->db(), rc);
    }
    if (kept && spool->Finish()) {
      done_ = true;
      const uint64_t total = uint64_t(fetched_) + spool->Rows();
      spool_ = std::move(spool);
      return total > INT32_MAX ? -1 : static_cast<LONG>(total);
    }
    sqlite3_reset(stmt_);
    for (LONG k = 0; k < fetched_; ++k) {
      rc = sqlite3_step(stmt_);
      if (rc != SQLITE_ROW) {
        done_ = true;
        if (rc == SQLITE_DONE) return -1;
        ThrowSqlite(core_->db(), rc);
      }
    }
    return -1;
  }

  std::shared_ptr<Core> core_;
  sqlite3_stmt* stmt_;
  int pending_;
  bool query_;                     // a single query: rows can be read again and counted
  std::vector<SqlValue> bound_;    // its parameter values, ?1 .. ?N
  LONG fetched_ = 0;
  bool done_ = false;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  std::vector<DataTypeEnum> conv_;
  std::unique_ptr<CellSpool> spool_;  // the rows read ahead by a count, handed out first
  std::vector<Cell> cells_;
};

// The values of ?1 .. ?N; false (with the values before it) when a positional one is not given.
bool BoundValues(const std::vector<tsql::Binding>& bindings, const Scope& scope, const std::vector<SqlValue>& positional,
                 std::vector<SqlValue>& bound) {
  bound.reserve(bindings.size());
  for (const auto& b : bindings) {
    if (!b.list.empty()) {
      bound.emplace_back();
      if (!ListValueOf(b.list, scope, positional, bound.back())) return false;
      continue;
    }
    if (!b.positional) {
      bound.push_back(scope.at(b.variable).value);
    } else if (b.position >= static_cast<int>(positional.size())) {
      return false;
    } else if (!b.guidTextOf) {
      bound.push_back(positional[b.position]);
    } else {
      const SqlValue& value = positional[b.position];
      SqlValue guid = GuidTextOfId(value);
      // Where the pair does more than pass rows (under NOT, as a value) a NULL here would make it
      // unknown for every row the text misses; the text itself compares as the pair's other half does.
      if (guid.type == SQLITE_NULL && !b.droppable && value.type == SQLITE_TEXT) guid = value;
      bound.push_back(std::move(guid));
    }
    if (b.trimmed && bound.back().type == SQLITE_TEXT) bound.back().s.resize(tsql::WithoutTrailingBlanks(bound.back().s).size());
  }
  return true;
}

// The text to run: the translation's, or (in `composed`) that written for the values bound: the
// comparisons of values beyond ASCII folding, each equality for its value (its case forms appended
// to `bound`), and without the droppable alternatives that are NULL this time.
const std::string& TextFor(const tsql::Translated& tr, std::vector<SqlValue>& bound, bool complete,
                           std::string& composed) {
  const auto isNull = [&](size_t binding) { return bound[binding].type == SQLITE_NULL; };
  const auto beyondAscii = [&](size_t binding) {
    return bound[binding].type == SQLITE_TEXT && tsql::BeyondAscii(bound[binding].s);
  };
  const auto folds = [&](const tsql::FoldSite& f) {
    for (size_t b = f.first; b < f.first + f.count; ++b)
      if (beyondAscii(b)) return true;
    return false;
  };
  if (!complete ||
      (std::none_of(tr.drops.begin(), tr.drops.end(), [&](const tsql::Drop& d) { return isNull(d.binding); }) &&
       std::none_of(tr.folds.begin(), tr.folds.end(), folds) &&
       std::all_of(tr.equalities.begin(), tr.equalities.end(), [&](const tsql::EqualitySite& e) {
         return bound[e.binding].type == SQLITE_TEXT && tsql::OneCaseForm(bound[e.binding].s);
       })))
    return tr.sql;
  std::vector<std::string> forms;
  composed = tsql::TextFor(
      tr, [&](size_t b) { return bound[b].type == SQLITE_TEXT ? &bound[b].s : nullptr; }, isNull, forms);
  for (std::string& f : forms) bound.push_back(SqlValue::Text(std::move(f)));
  return composed;
}

bool IsRowStatement(const std::vector<tsql::Token>& t) {
  return !t.empty() && (tsql::IsWord(t[0], "SELECT") || tsql::IsWord(t[0], "WITH") || tsql::IsWord(t[0], "VALUES"));
}

// One plain statement of a text as translated the first time the text ran on a session. Kept
// only when all its parameters are positional ("?"): then the translation depends on nothing but
// the text and the session's database, and a text run again skips lexing, parsing and translating.
struct Translation {
  tsql::Translated tr;
  bool rows = false;
};
using Remember = std::function<void(std::shared_ptr<const Translation>)>;

// Plain SQL statements run one by one as the caller asks for result sets.
class StreamResults : public Results {
 public:
  StreamResults(std::shared_ptr<Core> core, std::vector<std::unique_ptr<tsql::Stmt>> stmts, Scope scope,
                std::vector<SqlValue> positional, Remember remember)
      : core_(std::move(core)), stmts_(std::move(stmts)), scope_(std::move(scope)), positional_(std::move(positional)),
        remember_(std::move(remember)) {}
  // A text translated before.
  StreamResults(std::shared_ptr<Core> core, std::shared_ptr<const Translation> known, std::vector<SqlValue> positional)
      : core_(std::move(core)), positional_(std::move(positional)), known_(std::move(known)) {}

  std::unique_ptr<RowSource> NextRowSource() override {
    Core::Deadline deadline(*core_);  // until the first rows; the caller reads at its own pace
    if (known_) {
      const auto known = std::move(known_);
      return Run(known->tr, known->rows);
    }
    while (next_ < stmts_.size()) {
      const tsql::Stmt& s = *stmts_[next_++];
      if (s.kind == tsql::Stmt::Nop) continue;
      const bool rows = IsRowStatement(s.tokens);
      auto tr = std::make_shared<Translation>();
      tr->tr = tsql::Translate(s.tokens, ContextFor(*core_, scope_), rows || IsDml(s.tokens));
      tr->rows = rows;
      if (remember_ && OnlyStatement() &&
          std::all_of(tr->tr.bindings.begin(), tr->tr.bindings.end(), [](const tsql::Binding& b) { return b.positional; }))
        remember_(tr);
      if (auto set = Run(tr->tr, rows)) return set;
    }
    return nullptr;
  }
  LONG RecordsAffected() const override { return affected_; }

  static bool IsDml(const std::vector<tsql::Token>& t) {
    return tsql::IsWord(t[0], "INSERT") || tsql::IsWord(t[0], "UPDATE") || tsql::IsWord(t[0], "DELETE");
  }

 private:
  // Runs one translated statement: its rows, or null when it gives none.
  std::unique_ptr<RowSource> Run(const tsql::Translated& tr, bool rows) {
    std::vector<SqlValue> bound;
    const bool complete = BoundValues(tr.bindings, scope_, positional_, bound);
    std::string composed;
    sqlite3_stmt* stmt = core_->Prepare(TextFor(tr, bound, complete, composed));
    if (!complete) {
      core_->Release(stmt);
      throw ComError(DB_E_PARAMNOTOPTIONAL, u"No value given for one or more required parameters.");
    }
    for (size_t i = 0; i < bound.size(); ++i) Bind(stmt, static_cast<int>(i + 1), bound[i]);
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      core_->Release(stmt);
      ThrowSqlite(core_->db(), rc);
    }
    if (sqlite3_column_count(stmt) > 0) return std::make_unique<StreamRows>(core_, stmt, rc, rows, std::move(bound));
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    core_->Release(stmt);
    if (rc != SQLITE_DONE) ThrowSqlite(core_->db(), rc);
    affected_ = sqlite3_changes(core_->db());
    return nullptr;
  }
  // The statement just taken is the batch's only one (besides empty ones).
  bool OnlyStatement() const {
    size_t real = 0;
    for (const auto& s : stmts_)
      if (s->kind != tsql::Stmt::Nop) ++real;
    return real == 1;
  }

  std::shared_ptr<Core> core_;
  std::vector<std::unique_ptr<tsql::Stmt>> stmts_;
  Scope scope_;
  std::vector<SqlValue> positional_;
  Remember remember_;
  std::shared_ptr<const Translation> known_;
  size_t next_ = 0;
  LONG affected_ = -1;
};

std::string Lower(std::u16string_view name) {
  std::string s = zy::ToU8(name);
  if (!s.empty() && s[0] == '@') s.erase(0, 1);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

class SqliteSession : public Session {
 public:
  explicit SqliteSession(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~SqliteSession() override = default;

  std::unique_ptr<Results> Execute(std::u16string_view sql, std::span<BoundParameter> params,
                                   const ExecOptions& options) override {
    core_->SetTimeout(options.timeoutSeconds);
    if (auto known = translations_->find(sql); known != translations_->end()) {
      std::vector<SqlValue> positional;
      for (const auto& p : params)
        if (p.direction != adParamReturnValue) positional.push_back(p.value ? VariantToValue(*p.value, p.type) : SqlValue());
      return std::make_unique<StreamResults>(core_, known->second, std::move(positional));
    }
    // A stray byte a value carried into the text (U+DC80 to U+DCFF) is that byte again, as in a
    // parameter: a literal, a variable and a parameter find the same rows.
    const std::string text = zy::ToU8KeepingBytes(sql);
    auto tokens = tsql::Significant(tsql::Lex(text));
    if (IsProcedureDefinition(tokens)) {
      DefineProcedure(*core_, tokens, text);
      return std::make_unique<MaterialResults>();
    }
    Scope scope;
    std::vector<SqlValue> positional;
    for (const auto& p : params) {
      if (p.direction == adParamReturnValue) continue;
      SqlValue v = p.value ? VariantToValue(*p.value, p.type) : SqlValue();
      if (!p.name.empty()) scope[Lower(p.name)] = Variable{v, {}};
      positional.push_back(std::move(v));
    }
    auto batch = tsql::ParseBatch(tokens);
    if (tsql::IsPlainSql(batch)) {
      // The results may outlive this session: they hold the table, not the session.
      Remember remember = [known = translations_, key = std::u16string(sql)](std::shared_ptr<const Translation> tr) {
        if (known->size() >= kTranslations) known->clear();
        known->emplace(key, std::move(tr));
      };
      return std::make_unique<StreamResults>(core_, std::move(batch), std::move(scope), std::move(positional),
                                             std::move(remember));
    }
    auto results = std::make_unique<MaterialResults>();
    Core::Deadline deadline(*core_);
    RunBatch(*core_, tokens, scope, positional, *results);
    return results;
  }

  std::unique_ptr<Results> CallProcedure(std::u16string_view name, std::span<BoundParameter> params,
                                         const ExecOptions& options) override {
    core_->SetTimeout(options.timeoutSeconds);
    Core::Deadline deadline(*core_);
    return sqlite::CallProcedure(*core_, name, params, options.namedParameters);
  }

  void Begin() override {
    if (core_->depth++ == 0) Exec("BEGIN");
  }
  void Commit() override {
    if (core_->depth == 0) throw ComError(E_FAIL, u"No transaction is active.");
    if (--core_->depth == 0) Exec("COMMIT");
  }
  void Rollback() override {
    if (core_->depth == 0) throw ComError(E_FAIL, u"No transaction is active.");
    core_->depth = 0;
    Exec("ROLLBACK");
  }
  void Close() override { core_.reset(); }

  bool Reset() override {
    // A recordset still reading from the session keeps it out of the pool.
    if (!core_ || core_.use_count() != 1) return false;
    core_->Reset(connectTimeout_);
    return true;
  }
  // Same machine root (tests switch it) and the same files. The root is compared as the text it
  // was read as, without making a path of it for each checkout.
  bool StillCurrent() override {
    std::string root;
    if (!zy::TryMachineRoot(root)) root.clear();
    return core_ && root == root_ && core_->SameFiles();
  }
  LONG connectTimeout_ = 15;
  std::string root_;  // as TryMachineRoot gave it, empty without one

 private:
  void Exec(const char* sql) {
    int rc = sqlite3_exec(core_->db(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(core_->db(), rc);
  }
  std::shared_ptr<Core> core_;
  // Texts translated on this session (and its pooled reuses), as many as the statement cache holds.
  static constexpr size_t kTranslations = 64;
  // Keyed by the text as the client gives it, which a lookup then need not convert.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  using Known = std::unordered_map<std::u16string, std::shared_ptr<const Translation>, TextHash, std::equal_to<>>;
  std::shared_ptr<Known> translations_ = std::make_shared<Known>();
};

// A condition that compares a text column with a parameter pair ("(col = ?M OR col = ?N)", above)
// runs as an IN list, which SQLite keeps in an ephemeral table with a page cache of its own: about 90 KB taken
// from the top of the heap and freed when the statement ends. With the allocator's defaults that
// memory went back to the system at once and was asked for again by the next statement: two system
// calls, page faults and a flush of every processor's TLB per statement, most of a store query's
// time. The heap keeps a few megabytes free at its top instead; setting a threshold stops the
// allocator from adjusting it, so the threshold for mapping large blocks apart is fixed as well, at
// a size its own adjustment reaches.
void KeepHeapTop() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}

std::u16string ProcessUser() {
  passwd pw{};
  passwd* out = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &out) == 0 && out) return zy::ToU16(out->pw_name);
  return u"uid " + zy::ToU16(std::to_string(geteuid()));
}

}  // namespace

}  // namespace zy::ado::sqlite

namespace zy::ado {

std::unique_ptr<Session> OpenSqliteSession(const ConnectionProperties& props) {
  if (props.server.empty())
    throw ComError(E_INVALIDARG, u"Invalid connection string: no server is given (Server or Data Source)");
  if (props.database.empty())
    throw ComError(E_INVALIDARG, u"Invalid connection string: no database is given (Database or Initial Catalog)");
  fs::path instance = ResolveInstanceFolder(props.server);
  if (props.user && !props.integrated) {
    if (!CheckSqlLogin(instance, *props.user, props.password.value_or(u"")))
      throw ComError::Native(native::kLoginFailed, u"Login failed for user '" + *props.user + u"'.");
  } else if (access(instance.c_str(), R_OK | X_OK) != 0) {
    throw ComError::Native(native::kLoginFailed, u"Login failed for user '" + sqlite::ProcessUser() + u"'.");
  }
  fs::path file = ResolveDatabaseFile(instance, props.database);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw ComError::Native(native::kCannotOpenDatabase,
                           u"Cannot open database \"" + props.database + u"\" requested by the login. The login failed.");
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite::KeepHeapTop();
  sqlite::RegisterFunctions(db);
  auto core = std::make_shared<sqlite::Core>(db, instance, zy::ToU8(props.database), file);
  sqlite3_progress_handler(
      db, 10000, [](void* c) { return static_cast<sqlite::Core*>(c)->Expired() ? 1 : 0; }, core.get());
  core->SetTimeout(props.connectTimeout);
  rc = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sqlite::ThrowSqlite(db, rc);
  auto session = std::make_unique<sqlite::SqliteSession>(std::move(core));
  session->connectTimeout_ = props.connectTimeout;
  if (!zy::TryMachineRoot(session->root_)) session->root_.clear();
  return session;
}

}  // namespace zy::ado
