/*
 * Keeps registry keys and values as rows of an SQLite database and answers lookups, changes and
 * enumerations with Windows error codes. ForCurrentRoot and ForPath hand out one shared RegStore
 * per database path and open it afresh when the file behind the path is replaced. Row access runs
 * under the store's mutex: lookups try the read cache first, then borrowed prepared statements.
 * Changes run in a WriteTx, which marks the store's generation for other readers, and Touch raises
 * the counters that change notification compares. Names are matched by their folded form, and a
 * failure leaves its text for the calling thread.
 */
#include "platform/os/internal/registry_store.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"
#include "platform/os/registry.h"
#include "platform/os/internal/creation_lock.h"
#include "platform/os/internal/registry_cache.h"
#include "platform/os/internal/sqlite_util.h"

namespace zy {

namespace {

// Kept per thread, so RegistryErrorText returns the text of a failure on the same thread. Success
// does not clear it: the text means something only right after a call that failed.
thread_local std::string t_error;

// The four roots have fixed ids and parent 0, which is where walks up the tree stop.
// UNIQUE(parent, folded) keeps siblings from differing in case alone and serves the lookup by
// name. AUTOINCREMENT keeps the id of a deleted key from being given out again, so a handle that
// still holds it finds no row rather than some newer key. The format row is what HoldsFormat looks
// for later.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  class TEXT NOT NULL DEFAULT '',
  mtime INTEGER NOT NULL DEFAULT 0,
  name_ver INTEGER NOT NULL DEFAULT 0,
  value_ver INTEGER NOT NULL DEFAULT 0,
  tree_name_ver INTEGER NOT NULL DEFAULT 0,
  tree_value_ver INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (4, 0, 'HKEY_USERS', 'HKEY_USERS');
INSERT OR IGNORE INTO meta(k, v) VALUES ('format', 'zy-registry 1');
)";

// FILETIME counts 100-nanosecond steps from 1601, so microseconds are multiplied by 10 and the
// distance from 1601 to 1970 is added. One second after the start of 1970 gives
// 116444736010000000.
int64_t NowFileTime() {
  using namespace std::chrono;
  auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return since1970 * 10 + 116444736000000000LL;
}

std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The low byte of an extended result code is its primary code, so SQLITE_BUSY_SNAPSHOT (517) is
// handled as SQLITE_BUSY (5). A code without a case of its own becomes ERROR_REGISTRY_IO_FAILED.
DWORD MapSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_LOCK_VIOLATION;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Prepared statements of the hot read paths (key look-ups, value reads), kept per connection and
// reused: a directory connection reads the registry on every open, and preparing costs more than
// the read. A statement is reset when it goes back, so no read transaction outlives its call.
class StmtCache {
 public:
  static StmtCache& Get() {
    static auto* c = new StmtCache;
    return *c;
  }
  // The statement leaves the map while it is borrowed, so two users cannot step the same one; a
  // second request for the same text meanwhile prepares another. Preparing happens after the lock
  // is released. A failed preparation gives null, which Give ignores.
  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = free_.find({db, sql});
      if (it != free_.end()) {
        sqlite3_stmt* s = it->second.release();
        free_.erase(it);
        return s;
      }
    }
    return sql::Stmt(db, sql, SQLITE_PREPARE_PERSISTENT).release();
  }
  void Give(sqlite3* db, const char* sql, sqlite3_stmt* s) {
    sql::Stmt held(s);
    if (!held) return;
    // Reset before it becomes visible to other borrowers. If the map already has an entry,
    // try_emplace leaves held as it is, and held is finalized on return, after the lock declared
    // below it has been released.
    held.reset();
    std::lock_guard<std::mutex> lock(mu_);
    free_.try_emplace(std::make_pair(db, sql), std::move(held));  // a second copy of a text is dropped
  }
  // Before the connection closes.
  void Forget(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(free_, [db](const auto& entry) { return entry.first.first == db; });
  }

 private:
  std::mutex mu_;
  // The text is compared by address, not by content, so callers must pass string literals or other
  // text that outlives the entry. A buffer that is reused for different SQL would get back the
  // wrong statement.
  std::map<std::pair<sqlite3*, const char*>, sql::Stmt> free_;
};

// A read statement borrowed from the cache and given back at the end of the scope.
class CachedStmt : public sql::Stmt {
 public:
  CachedStmt(sqlite3* db, const char* sql) : Stmt(db, StmtCache::Get().Take(db, sql)), db_(db), sql_(sql) {}
  ~CachedStmt() { StmtCache::Get().Give(db_, sql_, get()); }

 private:
  sqlite3* db_;
  const char* sql_;
};

// One read transaction around several reads (outside a transaction of the caller), so a key path
// takes its shared lock once rather than once per part.
class ReadScope {
 public:
  // Autocommit is off while a transaction is open; the scope then joins that one and leaves its
  // end to whoever began it. If BEGIN fails, own_ turns false and each read simply runs on its
  // own.
  explicit ReadScope(sqlite3* db) : db_(db), own_(sqlite3_get_autocommit(db) != 0) {
    if (own_) own_ = CachedStmt(db_, "BEGIN").run();
  }
  ~ReadScope() {
    // A COMMIT that fails can leave the transaction open, and the connection would then hold its
    // snapshot and refuse the next BEGIN, so it is rolled back instead.
    if (own_ && !CachedStmt(db_, "COMMIT").run()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  sqlite3* db_;
  bool own_;
};

// A write transaction (BEGIN IMMEDIATE: the write lock from the start), marked in the store's mark
// file while it holds that lock, so that readers everywhere drop what they kept.
class WriteTx {
 public:
  // The mark is set only once the write lock is held, so callers must look at rc() before they
  // change anything. Returning without commit() undoes the work: the destructor body ends the
  // mark, then tx_ is destroyed and rolls back.
  WriteTx(sqlite3* db, RegGeneration& gen) : tx_(db), gen_(gen) {
    if (tx_.rc() == SQLITE_OK) gen_.Begin();
  }
  // Marked ended before a rollback: what others can read is the same before and after it.
  ~WriteTx() { gen_.End(); }
  WriteTx(const WriteTx&) = delete;
  WriteTx& operator=(const WriteTx&) = delete;
  int rc() const { return tx_.rc(); }
  int commit() { return tx_.commit(); }

 private:
  sql::Transaction tx_;
  RegGeneration& gen_;
};

}  // namespace

void SetRegistryError(std::string text) { t_error = std::move(text); }

// Folds case by fixed ranges and leaves other characters as they are. The result is stored in the
// folded columns and used in cache keys, so changing a range makes rows already stored under the
// old folding impossible to find.
std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 32);
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {  // Latin-1 letters
      // The division sign 0xF7 lies among these letters but has no capital; subtracting 32 would
      // turn it into the multiplication sign 0xD7.
      c = static_cast<char16_t>(c - 32);
    } else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) {  // Greek
      // Final sigma 0x3C2 is left out because 32 below it, at 0x3A2, there is no letter.
      c = static_cast<char16_t>(c - 32);
    } else if (c >= 0x430 && c <= 0x44F) {  // Cyrillic
      c = static_cast<char16_t>(c - 32);
    } else if (c >= 0x450 && c <= 0x45F) {
      // This block lies 80 from its capitals rather than 32: 0x451 becomes 0x401.
      c = static_cast<char16_t>(c - 80);
    }
  }
  return out;
}

struct StoreCache {
  // Guards both containers and the lookedAt_ of the stores. It stays held while a store is opened,
  // so two threads cannot open the same path twice. SeenFile takes a store's own mutex under it,
  // so code that holds a store's mutex must not ask for a store, or the two can deadlock.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<RegStore>> stores;
  std::set<std::string> reported;  // failures already written to stderr
};

static StoreCache& cache() {
  // Allocated and not freed, so calls made from static destructors at exit still find it.
  static auto* c = new StoreCache;
  return *c;
}

RegStore::RegStore() : gen_(std::make_unique<RegGeneration>()), cache_(std::make_unique<RegReadCache>()) {}

RegStore::~RegStore() {
  // Cached statements must go first. sqlite3_close_v2 keeps a connection alive while it has
  // unfinalized statements, and a later connection allocated at the same address would match the
  // old entries.
  if (db_) StmtCache::Get().Forget(db_);
  if (db_) sqlite3_close_v2(db_);
}

std::shared_ptr<RegStore> RegStore::ForCurrentRoot(DWORD& err, bool recentLookServes) {
  std::string root, why;
  if (!TryMachineRoot(root, &why)) {
    SetRegistryError("registry: " + why);
    err = ERROR_CANTOPEN;
    return nullptr;
  }
  const std::string path = root + "/registry.db";
  // A store checked less than kLookAgainAfter ago is returned without another stat, so a file
  // replaced in that time can go unnoticed until the next full check.
  if (recentLookServes) {
    if (auto store = LookedAtLately(path)) {
      err = ERROR_SUCCESS;
      return store;
    }
  }
  // A root that is no folder holds no store and gets none, as one not set: the program that was given
  // it says so in its own line (a library loading in a program asked for its usage says nothing).
  if (!TryMachineRootFolder(root, &why)) {
    SetRegistryError("registry: " + why);
    err = ERROR_CANTOPEN;
    return nullptr;
  }
  return ForPath(path, err);
}

// The store a RegFileCheckScope on this thread has looked at already.
struct ScopeMemo {
  // Counts nested scopes on this thread; the memo is used while the count is above zero and
  // cleared when the outermost scope ends.
  int depth = 0;
  std::string path;
  std::shared_ptr<RegStore> store;
};
thread_local ScopeMemo t_scope;

// Inside a RegFileCheckScope the first successful look at a path serves later calls without a
// stat. One path is remembered at a time: asking for A, B and A again checks three times. Failures
// are not remembered, so they are tried again.
std::shared_ptr<RegStore> RegStore::ForPath(const std::string& path, DWORD& err, bool mayCreate) {
  if (t_scope.depth > 0 && t_scope.store && t_scope.path == path) {
    err = ERROR_SUCCESS;
    return t_scope.store;
  }
  std::shared_ptr<RegStore> store = ForPathChecked(path, err, mayCreate);
  if (t_scope.depth > 0 && store) {
    t_scope.path = path;
    t_scope.store = store;
  }
  return store;
}

std::shared_ptr<RegStore> RegStore::LookedAtLately(const std::string& path) {
  if (t_scope.depth > 0 && t_scope.store && t_scope.path == path) return t_scope.store;
  StoreCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.stores.find(path);
  if (it == c.stores.end() || std::chrono::steady_clock::now() - it->second->lookedAt_ >= kLookAgainAfter) return nullptr;
  return it->second;
}

std::shared_ptr<RegStore> RegStore::ForPathChecked(const std::string& path, DWORD& err, bool mayCreate) {
  StoreCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  struct stat st {};
  bool present = stat(path.c_str(), &st) == 0;
  auto it = c.stores.find(path);
  if (it != c.stores.end()) {
    // The same file still: reuse. A file replaced or removed since (a new test root) is opened afresh.
    if (present && st.st_dev == it->second->dev_ && st.st_ino == it->second->ino_) {
      it->second->SeenFile(st);
      it->second->lookedAt_ = std::chrono::steady_clock::now();
      err = ERROR_SUCCESS;
      return it->second;
    }
    // Drops the map's reference alone. Callers that still hold the old store keep a working
    // connection to the old file until they let go of it.
    c.stores.erase(it);
  }
  // With mayCreate false a missing file stays missing. The notification watcher asks this way, so
  // that its polling does not bring back a removed store and it can wake the waiters instead.
  if (!present && !mayCreate) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // Forget stores whose file has gone (a finished test's root), so their connections close.
  for (auto stale = c.stores.begin(); stale != c.stores.end();) {
    struct stat other {};
    if (stat(stale->first.c_str(), &other) != 0) stale = c.stores.erase(stale);
    else ++stale;
  }
  auto store = Open(path, err);
  if (!store) {
    // The set remembers path and text together, so a failure repeated on every call is printed
    // once, while a different failure of the same path is still printed.
    if (c.reported.insert(path + "\n" + t_error).second) std::fprintf(stderr, "%s\n", t_error.c_str());
    return nullptr;
  }
  store->lookedAt_ = std::chrono::steady_clock::now();
  c.stores[path] = store;
  return store;
}

namespace {

// The rfind with position 0 is a starts-with test, so whatever follows the prefix in the format
// value is accepted. Without a meta table the statement cannot be prepared and the answer is
// false.
bool HoldsFormat(sqlite3* db) {
  sql::Stmt format(db, "SELECT v FROM meta WHERE k = 'format'");
  return format.ok() && format.step() && format.text(0).rfind("zy-registry ", 0) == 0;
}

// A database with no table at all: a store that was never made, or whose maker died halfway.
bool HoldsNoTable(sqlite3* db) {
  sql::Stmt any(db, "SELECT 1 FROM sqlite_master LIMIT 1");
  // Asks for a clean end of rows, not merely for the absence of one: a read error must not pass
  // for an empty database, because Open writes the schema on the strength of this answer.
  return any.ok() && !any.step() && any.rc() == SQLITE_DONE;
}

}  // namespace

std::shared_ptr<RegStore> RegStore::Open(const std::string& path, DWORD& err) {
  struct stat st {};
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    SetRegistryError("registry: cannot open " + path + ": not a regular file");
    err = ERROR_CANTOPEN;
    return nullptr;
  }
  // A zero-length file counts as fresh too, since a process that has opened a new database but not
  // yet written to it leaves exactly that.
  bool fresh = !existed || st.st_size == 0;
  static std::atomic<uint64_t> serials{0};
  std::shared_ptr<RegStore> s(new RegStore);
  s->path_ = path;
  // Tells one opening from another within the process. Counting starts at 1, so Stamp can use 0 to
  // mean that there is no stamp.
  s->serial_ = ++serials;
  // NOMUTEX means SQLite does not serialize calls on this connection; once the store is shared,
  // mu_ has to. db_ may be set even when opening fails, and the destructor then closes it.
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    SetRegistryError("registry: cannot open " + path + ": " + sqlite3_errstr(rc));
    err = ERROR_CANTOPEN;
    return nullptr;
  }
  sql::ShortBusyWaits(s->db_);
  // Sets the text and code for a failed open and returns null. The store s is still alive at that
  // point, so its connection can supply the message and is closed when Open returns.
  auto fail = [&](DWORD code, const std::string& why) -> std::shared_ptr<RegStore> {
    SetRegistryError("registry: " + path + " " + why);
    err = code;
    return nullptr;
  };
  // A fresh store is made by one process while the others that find it wait (creation_lock.h).
  CreationLock creation;
  const auto lockFolder = [&] {
    if (creation.held() || creation.Take(path)) return true;
    fail(ERROR_CANTOPEN, "cannot be opened: its folder cannot be locked to make it (" + std::string(std::strerror(errno)) + ")");
    return false;
  };
  if (fresh && !lockFolder()) return nullptr;
  {
    sql::Stmt wal(s->db_, "PRAGMA journal_mode=WAL");
    // sqlite3_open_v2 does not read the file, so this is the first statement to show whether it is
    // a database at all. That is why the codes for a foreign and a corrupt file are sorted out
    // here.
    if (!wal.ok() || (!wal.step() && wal.rc() != SQLITE_DONE)) {
      int r = wal.rc();
      if ((r & 0xFF) == SQLITE_NOTADB) return fail(ERROR_BADDB, "is not a registry database (" + std::string(sqlite3_errstr(r)) + ")");
      if ((r & 0xFF) == SQLITE_CORRUPT) return fail(ERROR_REGISTRY_CORRUPT, "is corrupt (" + std::string(sqlite3_errstr(r)) + ")");
      return fail(MapSqlite(r) == ERROR_REGISTRY_IO_FAILED ? ERROR_CANTOPEN : MapSqlite(r),
                  "cannot be opened (" + std::string(sqlite3_errmsg(s->db_)) + ")");
    }
  }
  sql::Exec(s->db_, "PRAGMA synchronous=NORMAL");
  // Looked at again after opening, because the file may not have existed before. The device and
  // inode kept here are what ForPathChecked later compares to notice a replaced file.
  if (stat(path.c_str(), &st) == 0) {
    s->dev_ = st.st_dev;
    s->ino_ = st.st_ino;
    s->SeenFile(st);
    s->gen_->Open(path, st.st_dev, st.st_ino);
  }
  // Another process may be making the store this one found: its tables come with its lock's end.
  if (!creation.held() && !HoldsFormat(s->db_) && !lockFolder()) return nullptr;
  bool made = false;
  // Asked again under the lock, because another process may have finished the store during the
  // wait. A database that has tables but no format row is not written to; it fails the format
  // check further down.
  if (creation.held() && !HoldsFormat(s->db_) && HoldsNoTable(s->db_)) {
    WriteTx tx(s->db_, *s->gen_);
    // The whole schema goes into one transaction, so a maker that dies halfway leaves no tables,
    // and the next process can start over.
    if (tx.rc() != SQLITE_OK || sql::Exec(s->db_, kSchema) != SQLITE_OK || tx.commit() != SQLITE_OK) {
      return fail(ERROR_CANTWRITE, std::string("cannot be created (") + sqlite3_errmsg(s->db_) + ")");
    }
    made = true;
  }
  if (!made) {
    // Runs once for each opening of a store that was already there. On a sound file quick_check
    // gives the single row ok; otherwise its first row, or the error message if there is none,
    // becomes the reported reason.
    sql::Stmt check(s->db_, "PRAGMA quick_check");
    std::string verdict = check.step() ? check.text(0) : std::string(sqlite3_errmsg(s->db_));
    if (verdict != "ok") {
      int r = check.rc();
      return fail((r & 0xFF) == SQLITE_NOTADB ? ERROR_BADDB : ERROR_REGISTRY_CORRUPT, "is corrupt (" + verdict + ")");
    }
    sql::Stmt format(s->db_, "SELECT v FROM meta WHERE k = 'format'");
    if (!format.ok() || !format.step() || format.text(0).rfind("zy-registry ", 0) != 0) {
      return fail(ERROR_BADDB, "is not a registry database (no registry tables in it)");
    }
  }
  err = ERROR_SUCCESS;
  return s;
}

// Compares size and modification time with the last look. The first look just records them; a
// later difference empties the read cache and raises fileSeen_, which also changes the stamps
// given out afterwards. It takes mu_, so the caller must not hold it.
void RegStore::SeenFile(const struct stat& st) {
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (st.st_size == size_ && mtime == mtime_) return;
  if (size_ >= 0) {  // and SQLite's own pages, so that the next read looks at the file
    std::lock_guard<std::mutex> lock(mu_);
    cache_->Clear();
    sqlite3_db_release_memory(db_);
    fileSeen_.fetch_add(1);
  }
  size_ = st.st_size;
  mtime_ = mtime;
}

// Reads the connection's last message, so it has to be called under mu_ and before another
// statement runs. A code that maps to ERROR_SUCCESS is turned into an I/O failure, so that the
// caller's failed step is not reported as success.
DWORD RegStore::Fail(int rc, const char* what) {
  SetRegistryError(std::string("registry: ") + what + " failed in " + path_ + ": " + sqlite3_errmsg(db_));
  DWORD e = MapSqlite(rc);
  return e == ERROR_SUCCESS ? ERROR_REGISTRY_IO_FAILED : e;
}

// The methods ending in Locked expect the caller to hold mu_. The mutex is not recursive, so
// calling CheckKey from inside another method would hang.
DWORD RegStore::CheckLocked(int64_t id) {
  CachedStmt s(db_, "SELECT 1 FROM keys WHERE id = ?");
  s.bind(1, id);
  if (s.step()) return ERROR_SUCCESS;
  return s.rc() == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(s.rc(), "key lookup");
}

DWORD RegStore::CheckKey(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  return CheckLocked(id);
}

// Walks down one part at a time, with id as the current parent. On failure id is left at the last
// key found: for A\B with B missing it is the id of A, so it is the target only on success.
DWORD RegStore::FindLocked(int64_t base, std::u16string_view subPath, int64_t& id) {
  id = base;
  const auto parts = SplitPath(subPath);
  // A found first part proves the base is there; it is looked at by itself only when nothing shows it.
  if (parts.empty()) return CheckLocked(base);
  for (size_t i = 0; i < parts.size(); ++i) {
    CachedStmt s(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    s.bind(1, id).bind(2, ToU8(FoldName(parts[i])));
    if (!s.step()) {
      if (s.rc() != SQLITE_DONE) return Fail(s.rc(), "key lookup");
      if (i > 0) return ERROR_FILE_NOT_FOUND;
      DWORD e = CheckLocked(base);
      return e ? e : ERROR_FILE_NOT_FOUND;
    }
    id = s.i64(0);
  }
  return ERROR_SUCCESS;
}

DWORD RegStore::FindKey(int64_t base, std::u16string_view subPath, int64_t& id) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool cached = cache_->Usable(*gen_);
  std::u16string folded;
  if (cached) {
    folded = FoldName(subPath);
    if (const auto* hit = cache_->Key(base, folded)) {
      id = hit->second;
      return hit->first;
    }
  }
  DWORD e;
  {
    ReadScope read(db_);
    e = FindLocked(base, subPath, id);
  }
  // Missing and deleted keys are remembered as well as found ones, so repeated misses stay cheap.
  // Other errors are not kept, and the next call tries the database again.
  if (cached && (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND || e == ERROR_KEY_DELETED))
    cache_->PutKey(base, std::move(folded), e, id);
  return e;
}

// Raises the counters for a change to a key's subkeys (names) or to its values. The key itself
// gets its own counter and a new mtime; the recursive query then raises the tree counter on the
// key and its ancestors. For key 9 directly under root 3 it collects 9 and 3 and stops, as the
// parent of 3 is 0. It must run in the caller's write transaction, so that counters and change
// appear together.
bool RegStore::Touch(int64_t key, bool names) {
  const char* own = names ? "UPDATE keys SET name_ver = name_ver + 1, mtime = ?2 WHERE id = ?1"
                          : "UPDATE keys SET value_ver = value_ver + 1, mtime = ?2 WHERE id = ?1";
  const char* tree = names ? "WITH RECURSIVE anc(id) AS (SELECT ?1 UNION ALL SELECT k.parent FROM keys k JOIN anc "
                             "ON k.id = anc.id WHERE k.parent <> 0) "
                             "UPDATE keys SET tree_name_ver = tree_name_ver + 1 WHERE id IN (SELECT id FROM anc)"
                           : "WITH RECURSIVE anc(id) AS (SELECT ?1 UNION ALL SELECT k.parent FROM keys k JOIN anc "
                             "ON k.id = anc.id WHERE k.parent <> 0) "
                             "UPDATE keys SET tree_value_ver = tree_value_ver + 1 WHERE id IN (SELECT id FROM anc)";
  sql::Stmt a(db_, own);
  a.bind(1, key).bind(2, NowFileTime());
  if (!a.run()) return false;
  sql::Stmt b(db_, tree);
  b.bind(1, key);
  return b.run();
}

DWORD RegStore::CreateKey(int64_t base, std::u16string_view subPath, std::u16string_view keyClass, int64_t& id,
                          bool& created) {
  std::lock_guard<std::mutex> lock(mu_);
  created = false;
  // Most calls open an existing key: try that without a write lock first.
  DWORD e = FindLocked(base, subPath, id);
  if (e != ERROR_FILE_NOT_FOUND) return e;
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  // Starts over from the base, because another process may have deleted it or created some of the
  // parts between the first look and the write lock.
  e = CheckLocked(base);
  if (e) return e;
  id = base;
  for (const auto& part : SplitPath(subPath)) {
    // Returning here also rolls back the parts already inserted by this call, so no half-made path
    // remains.
    if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    std::string folded = ToU8(FoldName(part));
    sql::Stmt s(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    s.bind(1, id).bind(2, folded);
    if (s.step()) {
      id = s.i64(0);
      continue;
    }
    if (s.rc() != SQLITE_DONE) return Fail(s.rc(), "key lookup");
    sql::Stmt ins(db_, "INSERT INTO keys(parent, name, folded, class, mtime) VALUES (?, ?, ?, ?, ?)");
    // Each level that is missing gets the given class, not just the last one. For A\B where A
    // exists, A is stepped into, B is inserted, and Touch then counts a new subkey on A.
    ins.bind(1, id).bind(2, ToU8(part)).bind(3, folded).bind(4, ToU8(keyClass)).bind(5, NowFileTime());
    if (!ins.run()) return Fail(ins.rc(), "key creation");
    int64_t child = sqlite3_last_insert_rowid(db_);
    if (!Touch(id, true)) return Fail(SQLITE_ERROR, "key creation");
    id = child;
    created = true;
  }
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

// An empty subPath means the base itself. The predefined roots and keys with subkeys are refused;
// values do not stand in the way and are deleted along with the key.
DWORD RegStore::DeleteKey(int64_t base, std::u16string_view subPath) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  int64_t id = 0;
  DWORD e = FindLocked(base, subPath, id);
  if (e) return e;
  if (id <= kRootUsers) return ERROR_ACCESS_DENIED;
  sql::Stmt kids(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  kids.bind(1, id);
  if (kids.step()) return ERROR_ACCESS_DENIED;
  e = DeleteTreeLocked(id);
  if (e) return e;
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

// Removes a key with everything below it, inside the caller's transaction. The parent is read
// first, because its counters are raised after the row that names it has gone.
DWORD RegStore::DeleteTreeLocked(int64_t id) {
  int64_t parent = 0;
  {
    sql::Stmt p(db_, "SELECT parent FROM keys WHERE id = ?");
    p.bind(1, id);
    if (!p.step()) return p.rc() == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(p.rc(), "key lookup");
    parent = p.i64(0);
  }
  const char* tree = "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";
  // Values go before keys: both statements find the subtree through the rows in keys. Once those
  // are gone the query would find the top id alone, and the values of deeper keys would stay
  // behind.
  sql::Stmt dv(db_, std::string(tree) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)");
  dv.bind(1, id);
  if (!dv.run()) return Fail(dv.rc(), "key deletion");
  sql::Stmt dk(db_, std::string(tree) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
  dk.bind(1, id);
  if (!dk.run()) return Fail(dk.rc(), "key deletion");
  if (parent != 0 && !Touch(parent, true)) return Fail(SQLITE_ERROR, "key deletion");
  return ERROR_SUCCESS;
}

DWORD RegStore::DeleteTree(int64_t id, bool keepKey) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  DWORD e = CheckLocked(id);
  if (e) return e;
  // The row of a predefined root is kept whatever keepKey says; its contents are cleared just the
  // same.
  if (keepKey || id <= kRootUsers) {
    // The ids are collected first, so that the query is not walking the same rows that the
    // deletions remove.
    std::vector<int64_t> kids;
    sql::Stmt k(db_, "SELECT id FROM keys WHERE parent = ?");
    k.bind(1, id);
    while (k.step()) kids.push_back(k.i64(0));
    for (int64_t kid : kids) {
      if ((e = DeleteTreeLocked(kid))) return e;
    }
    sql::Stmt dv(db_, "DELETE FROM vals WHERE key = ?");
    dv.bind(1, id);
    if (!dv.run()) return Fail(dv.rc(), "value deletion");
    // Each deleted child has already raised this key's name counters; this covers the values. It
    // is raised even if there were none.
    if (!Touch(id, false)) return Fail(SQLITE_ERROR, "value deletion");
  } else if ((e = DeleteTreeLocked(id))) {
    return e;
  }
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

DWORD RegStore::KeyPath(int64_t id, std::u16string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  path.clear();
  // Climbs from the key to its root and puts each name in front: B, then A\B, then
  // HKEY_LOCAL_MACHINE\A\B. If a row is missing on the way, path holds just the part built so far.
  while (id != 0) {
    sql::Stmt s(db_, "SELECT parent, name FROM keys WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return s.rc() == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(s.rc(), "key lookup");
    std::u16string name = ToU16(s.text(1));
    path = path.empty() ? name : name + u"\\" + path;
    id = s.i64(0);
  }
  return ERROR_SUCCESS;
}

DWORD RegStore::GetValue(int64_t key, std::u16string_view name, RegValue& out) {
  std::lock_guard<std::mutex> lock(mu_);
  std::u16string folded = FoldName(name);
  const bool cached = cache_->Usable(*gen_);
  if (cached) {
    if (const auto* hit = cache_->Value(key, folded)) {
      if (hit->first == ERROR_SUCCESS) out = hit->second;
      return hit->first;
    }
  }
  // The key's row comes along, so a missing value and a deleted key are told apart in one read.
  CachedStmt s(db_,
               "SELECT v.name, v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.folded = ?2 "
               "WHERE k.id = ?1");
  s.bind(1, key).bind(2, ToU8(folded));
  DWORD e = ERROR_SUCCESS;
  if (!s.step()) {
    if (s.rc() != SQLITE_DONE) return Fail(s.rc(), "value read");
    e = ERROR_KEY_DELETED;
  } else if (s.isNull(1)) {
    // The type column is NOT NULL, so a null here comes from the LEFT JOIN: the key exists but has
    // no such value.
    e = ERROR_FILE_NOT_FOUND;
  } else {
    out.name = ToU16(s.text(0));
    out.type = static_cast<DWORD>(s.i64(1));
    out.data = s.blob(2);
  }
  // On a miss out still holds whatever the caller passed in, so an empty RegValue is stored with
  // the error instead.
  if (cached) cache_->PutValue(key, std::move(folded), e, e == ERROR_SUCCESS ? out : RegValue{});
  return e;
}

DWORD RegStore::SetValue(int64_t key, std::u16string_view name, DWORD type, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  DWORD e = CheckLocked(key);
  if (e) return e;
  // An existing value keeps its place in the enumeration order and its spelling.
  sql::Stmt s(db_,
              "INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, key).bind(2, ToU8(name)).bind(3, ToU8(FoldName(name))).bind(4, type).bindBlob(5, data, size);
  if (!s.run()) return Fail(s.rc(), "value write");
  // Raised even when the new data equals the old, so a watcher of value changes also wakes for a
  // plain rewrite.
  if (!Touch(key, false)) return Fail(SQLITE_ERROR, "value write");
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

// Key security lives in a table of its own, made on first use (stores made before it have none); a
// deleted key takes its row with it.
constexpr const char* kSecuritySchema = R"(
CREATE TABLE IF NOT EXISTS keysec(key INTEGER PRIMARY KEY, dacl BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS keysec_gone AFTER DELETE ON keys BEGIN DELETE FROM keysec WHERE key = old.id; END;
)";

DWORD RegStore::GetSecurity(int64_t key, std::vector<uint8_t>& dacl, bool& present) {
  std::lock_guard<std::mutex> lock(mu_);
  // Success with present false means that no security was set on this key; dacl is then left as
  // the caller passed it.
  present = false;
  if (DWORD e = CheckLocked(key)) return e;
  CachedStmt s(db_, "SELECT dacl FROM keysec WHERE key = ?");
  if (!s.ok()) return ERROR_SUCCESS;  // no table yet: nothing was ever set
  s.bind(1, key);
  if (s.step()) {
    dacl = s.blob(0);
    present = true;
    return ERROR_SUCCESS;
  }
  return s.rc() == SQLITE_DONE ? ERROR_SUCCESS : Fail(s.rc(), "security read");
}

DWORD RegStore::SetSecurity(int64_t key, const std::vector<uint8_t>& dacl) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  if (DWORD e = CheckLocked(key)) return e;
  // Created inside the write transaction, so a failure later in this call takes a newly made table
  // back too. IF NOT EXISTS makes repeating it harmless.
  if (int rc = sql::Exec(db_, kSecuritySchema); rc != SQLITE_OK) return Fail(rc, "security table");
  sql::Stmt s(db_, "INSERT INTO keysec(key, dacl) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET dacl = excluded.dacl");
  s.bind(1, key).bindBlob(2, dacl.data(), dacl.size());
  if (!s.run()) return Fail(s.rc(), "security write");
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

DWORD RegStore::DeleteValue(int64_t key, std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteTx tx(db_, *gen_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  DWORD e = CheckLocked(key);
  if (e) return e;
  sql::Stmt s(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
  s.bind(1, key).bind(2, ToU8(FoldName(name)));
  if (!s.run()) return Fail(s.rc(), "value deletion");
  // Must be read before Touch, whose own updates would replace the count. Returning here rolls
  // back, so deleting a value that is not there changes no counter and wakes no watcher.
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  if (!Touch(key, false)) return Fail(SQLITE_ERROR, "value deletion");
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

DWORD RegStore::EnumKey(int64_t key, DWORD index, std::u16string& name, std::u16string& keyClass,
                        int64_t& lastWrite) {
  std::lock_guard<std::mutex> lock(mu_);
  // The index is a position in folded-name order at the time of the call. Adding or deleting a
  // subkey between calls shifts it: once index 0 is deleted, the former index 1 is found at 0.
  sql::Stmt s(db_, "SELECT name, class, mtime FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  s.bind(1, key).bind(2, static_cast<int64_t>(index));
  if (s.step()) {
    name = ToU16(s.text(0));
    keyClass = ToU16(s.text(1));
    lastWrite = s.i64(2);
    return ERROR_SUCCESS;
  }
  if (s.rc() != SQLITE_DONE) return Fail(s.rc(), "key enumeration");
  // No row means either that the index is past the end or that the key is gone; the extra look
  // tells these apart.
  DWORD e = CheckLocked(key);
  return e ? e : ERROR_NO_MORE_ITEMS;
}

DWORD RegStore::EnumValue(int64_t key, DWORD index, RegValue& out) {
  std::lock_guard<std::mutex> lock(mu_);
  // Ordered by id, which is the order in which values were first written; SetValue keeps the id of
  // an existing value.
  sql::Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  s.bind(1, key).bind(2, static_cast<int64_t>(index));
  if (s.step()) {
    out.name = ToU16(s.text(0));
    out.type = static_cast<DWORD>(s.i64(1));
    out.data = s.blob(2);
    return ERROR_SUCCESS;
  }
  if (s.rc() != SQLITE_DONE) return Fail(s.rc(), "value enumeration");
  DWORD e = CheckLocked(key);
  return e ? e : ERROR_NO_MORE_ITEMS;
}

DWORD RegStore::Info(int64_t key, RegKeyInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  info = RegKeyInfo{};
  // Declared before the statements, so it is destroyed after them: they are reset and given back
  // before its COMMIT runs.
  ReadScope read(db_);  // the key and its contents as of one moment
  CachedStmt k(db_, "SELECT class, mtime FROM keys WHERE id = ?");
  k.bind(1, key);
  if (!k.step()) return k.rc() == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(k.rc(), "key information");
  info.keyClass = ToU16(k.text(0));
  info.lastWrite = k.i64(1);
  CachedStmt sk(db_, "SELECT name, class FROM keys WHERE parent = ?");
  sk.bind(1, key);
  while (sk.step()) {
    ++info.subKeys;
    // Names and classes are measured in UTF-16 units after conversion, because SQLite would count
    // characters, and one outside the basic plane takes two units. Value data is measured in
    // bytes.
    info.maxSubKeyLen = std::max<DWORD>(info.maxSubKeyLen, static_cast<DWORD>(ToU16(sk.text(0)).size()));
    info.maxClassLen = std::max<DWORD>(info.maxClassLen, static_cast<DWORD>(ToU16(sk.text(1)).size()));
  }
  CachedStmt sv(db_, "SELECT name, length(data) FROM vals WHERE key = ?");
  sv.bind(1, key);
  while (sv.step()) {
    ++info.values;
    info.maxValueNameLen = std::max<DWORD>(info.maxValueNameLen, static_cast<DWORD>(ToU16(sv.text(0)).size()));
    info.maxValueLen = std::max<DWORD>(info.maxValueLen, static_cast<DWORD>(sv.i64(1)));
  }
  return ERROR_SUCCESS;
}

DWORD RegStore::Versions(int64_t key, RegVersions& v) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool cached = cache_->Usable(*gen_);
  if (const RegVersions* hit = cached ? cache_->Versions(key) : nullptr) {
    v = *hit;
    return ERROR_SUCCESS;
  }
  v = RegVersions{};
  CachedStmt s(db_, "SELECT name_ver, value_ver, tree_name_ver, tree_value_ver FROM keys WHERE id = ?");
  s.bind(1, key);
  if (s.step()) {
    v = RegVersions{true, s.i64(0), s.i64(1), s.i64(2), s.i64(3)};
  } else if (s.rc() != SQLITE_DONE) {
    return Fail(s.rc(), "change check");
  }
  // A deleted key is not an error here: the call succeeds with v at its defaults, and callers look
  // at exists. That answer is cached too, which helps the watcher that polls every few
  // milliseconds.
  if (cached) cache_->PutVersions(key, v);
  return ERROR_SUCCESS;
}

DWORD RegStore::Checkpoint() {
  std::lock_guard<std::mutex> lock(mu_);
  // A passive checkpoint copies what it can from the write-ahead log without waiting for readers
  // or writers. Busy therefore counts as success: what was not copied stays in the log for a later
  // checkpoint.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return rc == SQLITE_OK || rc == SQLITE_BUSY ? ERROR_SUCCESS : Fail(rc, "flush");
}

// The three numbers name an opening of the store, a look at its file and a generation mark, so a
// change in one of them tells a caller that what it kept may be stale. All zero means the
// generation was not settled; such a result must not be taken as a match for another.
void RegStore::Stamp(uint64_t& store, uint64_t& file, uint64_t& mark) const {
  store = file = mark = 0;
  const std::optional<uint64_t> settled = gen_->Settled();
  if (!settled) return;
  store = serial_;
  file = fileSeen_.load();
  mark = *settled;
}

RegFileCheckScope::RegFileCheckScope() { ++t_scope.depth; }

RegFileCheckScope::~RegFileCheckScope() {
  // Inner scopes just count down. The outermost one drops the memo's reference, so that a replaced
  // store can close and the next call looks at the file again. The count is per thread, so a scope
  // must end on the thread that began it.
  if (--t_scope.depth == 0) {
    t_scope.store.reset();
    t_scope.path.clear();
  }
}

std::string RegistryErrorText() { return t_error; }

}  // namespace zy
