#include "platform/ado/sqlite_session.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>

#include "platform/ado/logins.h"
#include "platform/ado/machine.h"
#include "platform/ado/sqlite_provider.h"
#include "platform/ado/tsql_parse.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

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

Core::Core(sqlite3* db, fs::path instance, std::string database)
    : db_(db), instance_(std::move(instance)), database_(std::move(database)) {}

Core::~Core() { sqlite3_close_v2(db_); }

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
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    ThrowSqlite(db_, rc);
  }
  return stmt;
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
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) ThrowSqlite(db_, rc);
  attached_[key] = schema;
  return schema;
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

namespace {

DataTypeEnum ConversionType(const ColumnInfo& c) { return c.declaredType.empty() ? adVariant : c.type; }

void FillRow(std::vector<VARIANT>& row, size_t n) {
  for (auto& v : row) VariantClear(&v);
  if (row.size() != n) {
    row.resize(n);
    for (auto& v : row) VariantInit(&v);
  }
}

}  // namespace

bool MaterialRows::Next(std::vector<VARIANT>& row) {
  if (next_ >= rows_.size()) return false;
  FillRow(row, columns_.size());
  const auto& r = rows_[next_++];
  for (size_t i = 0; i < columns_.size(); ++i) CellToVariant(CellOf(r[i]), ConversionType(columns_[i]), &row[i]);
  return true;
}

namespace {

// A result set read from its statement as the caller moves on: memory does not grow with rows.
class StreamRows : public RowSource {
 public:
  StreamRows(std::shared_ptr<Core> core, sqlite3_stmt* stmt, int firstRc) : core_(std::move(core)), stmt_(stmt), pending_(firstRc) {
    columns_ = DescribeColumns(stmt_, firstRc == SQLITE_ROW);
    for (const auto& c : columns_) conv_.push_back(ConversionType(c));
  }
  ~StreamRows() override { sqlite3_finalize(stmt_); }
  const std::vector<ColumnInfo>& Columns() const override { return columns_; }
  bool Next(std::vector<VARIANT>& row) override {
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
    FillRow(row, columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) CellToVariant(CellOf(stmt_, static_cast<int>(i)), conv_[i], &row[i]);
    return true;
  }

 private:
  std::shared_ptr<Core> core_;
  sqlite3_stmt* stmt_;
  int pending_;
  bool done_ = false;
  std::vector<ColumnInfo> columns_;
  std::vector<DataTypeEnum> conv_;
};

tsql::TranslateContext ContextFor(Core& core, const Scope& scope) {
  tsql::TranslateContext ctx;
  ctx.currentDatabase = core.database();
  ctx.attach = [&core](const std::string& db) { return core.Attach(db); };
  ctx.checkVariable = [&scope](const std::string& name) {
    if (!scope.count(name))
      throw ComError::Native(137, zy::ToU16("Must declare the scalar variable \"@" + name + "\"."));
  };
  return ctx;
}

void BindAll(sqlite3_stmt* stmt, const std::vector<tsql::Binding>& bindings, const Scope& scope,
             const std::vector<SqlValue>& positional) {
  for (size_t i = 0; i < bindings.size(); ++i) {
    const auto& b = bindings[i];
    if (b.positional) {
      if (b.position >= static_cast<int>(positional.size())) {
        sqlite3_finalize(stmt);
        throw ComError(DB_E_PARAMNOTOPTIONAL, u"No value given for one or more required parameters.");
      }
      Bind(stmt, static_cast<int>(i + 1), positional[b.position]);
    } else {
      Bind(stmt, static_cast<int>(i + 1), scope.at(b.variable).value);
    }
  }
}

bool IsRowStatement(const std::vector<tsql::Token>& t) {
  return !t.empty() && (tsql::IsWord(t[0], "SELECT") || tsql::IsWord(t[0], "WITH") || tsql::IsWord(t[0], "VALUES"));
}

// Plain SQL statements run one by one as the caller asks for result sets.
class StreamResults : public Results {
 public:
  StreamResults(std::shared_ptr<Core> core, std::vector<std::unique_ptr<tsql::Stmt>> stmts, Scope scope,
                std::vector<SqlValue> positional)
      : core_(std::move(core)), stmts_(std::move(stmts)), scope_(std::move(scope)), positional_(std::move(positional)) {}

  std::unique_ptr<RowSource> NextRowSource() override {
    Core::Deadline deadline(*core_);  // until the first rows; the caller reads at its own pace
    while (next_ < stmts_.size()) {
      const tsql::Stmt& s = *stmts_[next_++];
      if (s.kind == tsql::Stmt::Nop) continue;
      const bool rows = IsRowStatement(s.tokens);
      auto tr = tsql::Translate(s.tokens, ContextFor(*core_, scope_), rows || IsDml(s.tokens));
      sqlite3_stmt* stmt = core_->Prepare(tr.sql);
      BindAll(stmt, tr.bindings, scope_, positional_);
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqlite3_finalize(stmt);
        ThrowSqlite(core_->db(), rc);
      }
      if (sqlite3_column_count(stmt) > 0) return std::make_unique<StreamRows>(core_, stmt, rc);
      while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE) ThrowSqlite(core_->db(), rc);
      affected_ = sqlite3_changes(core_->db());
    }
    return nullptr;
  }
  LONG RecordsAffected() const override { return affected_; }

  static bool IsDml(const std::vector<tsql::Token>& t) {
    return tsql::IsWord(t[0], "INSERT") || tsql::IsWord(t[0], "UPDATE") || tsql::IsWord(t[0], "DELETE");
  }

 private:
  std::shared_ptr<Core> core_;
  std::vector<std::unique_ptr<tsql::Stmt>> stmts_;
  Scope scope_;
  std::vector<SqlValue> positional_;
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
    std::string text = zy::ToU8(sql);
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
    if (tsql::IsPlainSql(batch))
      return std::make_unique<StreamResults>(core_, std::move(batch), std::move(scope), std::move(positional));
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

 private:
  void Exec(const char* sql) {
    int rc = sqlite3_exec(core_->db(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(core_->db(), rc);
  }
  std::shared_ptr<Core> core_;
};

// Next code point of UTF-8 text (a malformed byte stands for itself).
char32_t NextPoint(const unsigned char*& p, const unsigned char* e) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0 || e - p < extra) return c;
  char32_t v = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return c;
    v = (v << 6) | (p[i] & 0x3F);
  }
  p += extra;
  return v;
}

char32_t Fold(char32_t c) { return c < 0x10000 ? zy::ToUpper(static_cast<char16_t>(c)) : c; }

// Text comparison as the server's default collation: case folded, accents kept. It replaces
// SQLite's NOCASE (ASCII only) on the provider's connections.
int FoldCompare(void*, int n1, const void* a, int n2, const void* b) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  const unsigned char *xe = x + n1, *ye = y + n2;
  while (x < xe && y < ye) {
    char32_t p = Fold(NextPoint(x, xe)), q = Fold(NextPoint(y, ye));
    if (p != q) return p < q ? -1 : 1;
  }
  return (x < xe) ? 1 : (y < ye) ? -1 : 0;
}

// T-SQL LIKE: % any run, _ one character, [abc] [a-z] [^abc] sets, no case.
bool LikeMatch(const char16_t* p, const char16_t* pe, const char16_t* s, const char16_t* se, char16_t esc) {
  while (p < pe) {
    char16_t c = *p;
    if (esc && c == esc && p + 1 < pe) {
      if (s >= se || zy::ToUpper(*s) != zy::ToUpper(p[1])) return false;
      p += 2;
      ++s;
      continue;
    }
    if (c == u'%') {
      while (p < pe && *p == u'%') ++p;
      if (p == pe) return true;
      for (const char16_t* t = s; t <= se; ++t)
        if (LikeMatch(p, pe, t, se, esc)) return true;
      return false;
    }
    if (s >= se) return false;
    if (c == u'_') {
      ++p;
      ++s;
      continue;
    }
    if (c == u'[') {
      const char16_t* q = p + 1;
      bool negate = q < pe && *q == u'^';
      if (negate) ++q;
      bool found = false;
      const char16_t sc = zy::ToUpper(*s);
      const char16_t* start = q;
      while (q < pe && (*q != u']' || q == start)) {
        char16_t lo = zy::ToUpper(*q);
        if (q + 2 < pe && q[1] == u'-' && q[2] != u']') {
          char16_t hi = zy::ToUpper(q[2]);
          if (sc >= lo && sc <= hi) found = true;
          q += 3;
        } else {
          if (sc == lo) found = true;
          ++q;
        }
      }
      if (q < pe) {  // a closed set
        if (found == negate) return false;
        p = q + 1;
        ++s;
        continue;
      }
      // An unclosed "[" is an ordinary character.
    }
    if (zy::ToUpper(c) != zy::ToUpper(*s)) return false;
    ++p;
    ++s;
  }
  return s == se;
}

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto* pat = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
  int pn = sqlite3_value_bytes16(argv[0]) / 2;
  char16_t esc = 0;
  if (argc == 3) {
    auto* e = static_cast<const char16_t*>(sqlite3_value_text16(argv[2]));
    if (sqlite3_value_bytes16(argv[2]) != 2) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    esc = e[0];
  }
  auto* txt = static_cast<const char16_t*>(sqlite3_value_text16(argv[1]));
  int tn = sqlite3_value_bytes16(argv[1]) / 2;
  pat = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));  // text16 of argv[1] may not move argv[0], but be safe
  sqlite3_result_int(ctx, LikeMatch(pat, pat + pn, txt, txt + tn, esc) ? 1 : 0);
}

void NowFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const bool utc = sqlite3_user_data(ctx) != nullptr;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (utc) gmtime_r(&ts.tv_sec, &t); else localtime_r(&ts.tv_sec, &t);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  sqlite3_result_text(ctx, b, -1, SQLITE_TRANSIENT);
}

void LenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto* t = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
  int n = sqlite3_value_bytes16(argv[0]) / 2;
  while (n > 0 && t[n - 1] == u' ') --n;  // trailing blanks do not count
  sqlite3_result_int(ctx, n);
}

void NewIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned char b[16];
  sqlite3_randomness(sizeof b, b);
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
    s += hex[b[k] >> 4];
    s += hex[b[k] & 15];
  }
  s += "}";
  sqlite3_result_text(ctx, s.c_str(), -1, SQLITE_TRANSIENT);
}

void IdentityFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx)));
}

void RegisterFunctions(sqlite3* db) {
  sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, &FoldCompare, nullptr);
  sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, &LikeFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "like", 3, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, &LikeFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "getdate", 0, SQLITE_UTF8, nullptr, &NowFunction, nullptr, nullptr, nullptr);
  static int utcTag = 1;
  sqlite3_create_function_v2(db, "getutcdate", 0, SQLITE_UTF8, &utcTag, &NowFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "len", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, &LenFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "newid", 0, SQLITE_UTF8, nullptr, &NewIdFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "scope_identity", 0, SQLITE_UTF8, nullptr, &IdentityFunction, nullptr, nullptr, nullptr);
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
  sqlite::RegisterFunctions(db);
  auto core = std::make_shared<sqlite::Core>(db, instance, zy::ToU8(props.database));
  sqlite3_progress_handler(
      db, 10000, [](void* c) { return static_cast<sqlite::Core*>(c)->Expired() ? 1 : 0; }, core.get());
  core->SetTimeout(props.connectTimeout);
  rc = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sqlite::ThrowSqlite(db, rc);
  return std::make_unique<sqlite::SqliteSession>(std::move(core));
}

}  // namespace zy::ado
