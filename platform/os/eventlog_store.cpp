/*
 * Keeps event logs in a SQLite file, one row per record, and turns a stored event into the binary
 * record layout. ForCurrentRoot hands out one shared store per path within the process, ForBackup
 * opens a file read-only, and both go through Open, which checks the format marker. The log
 * operations then take the store's mutex, because the connection is opened without SQLite's own
 * locking; transactions keep the changes of several processes apart. SQLite errors that these
 * operations report pass through Fail, which logs them and picks the Win32 code.
 */
#include "platform/os/internal/eventlog_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/machine_root.h"
#include "platform/os/os_errors.h"
#include "platform/os/internal/creation_lock.h"
#include "platform/os/internal/sqlite_util.h"

namespace zy {
namespace {

// Run again at each writable open, so every statement must leave an existing store as it is.
// NOCASE on both name columns makes "System" and "SYSTEM" one log. Backup edits this text by
// searching for "EXISTS meta(", "INTO meta" and the like: a change of spelling here must be
// matched there, or its replace throws.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS logs(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  next_number INTEGER NOT NULL DEFAULT 1,
  generation INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS records(
  log TEXT NOT NULL COLLATE NOCASE,
  number INTEGER NOT NULL,
  time_generated INTEGER NOT NULL,
  time_written INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  category INTEGER NOT NULL,
  source TEXT NOT NULL,
  computer TEXT NOT NULL,
  strings TEXT NOT NULL,
  string_count INTEGER NOT NULL,
  data BLOB NOT NULL,
  sid BLOB NOT NULL,
  PRIMARY KEY(log, number));
INSERT OR IGNORE INTO meta(k, v) VALUES ('format', 'zy-eventlog 1');
)";

// Insertion strings are kept as one text, each string followed by U+0000 (as in the record).
std::string JoinStrings(const std::vector<std::u16string>& strings) {
  std::u16string all;
  for (const auto& s : strings) {
    all += s;
    all += u'\0';
  }
  return ToU8(all);
}

// The count is needed because the text alone can't tell a final terminator from one more empty
// string. "a", U+0000, "b", U+0000 with count 2 gives "a" and "b"; with count 3 the search starts
// at the text's end and adds an empty string. A count beyond that adds nothing, as start has
// passed the end.
std::vector<std::u16string> SplitStrings(const std::string& joined, int64_t count) {
  std::u16string all = ToU16(joined);
  std::vector<std::u16string> out;
  size_t start = 0;
  for (int64_t i = 0; i < count && start <= all.size(); ++i) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The mask strips SQLite's extended codes down to the primary one: 517 (a BUSY variant) becomes 5,
// SQLITE_BUSY. DONE and ROW count as success here, which Fail has to correct.
DWORD MapSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return ERROR_EVENTLOG_FILE_CORRUPT;
    case SQLITE_FULL: return ERROR_LOG_FILE_FULL;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_LOCK_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

// Overwrites bytes that must already exist, low byte first on any host: 0x1234 is stored as 34 12.
void Put16(std::vector<BYTE>& b, size_t at, WORD v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(std::vector<BYTE>& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
// Appends UTF-16LE and a two-byte terminator, so an empty string still takes two bytes.
void PutText(std::vector<BYTE>& b, const std::u16string& s) {
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}
void Align4(std::vector<BYTE>& b) {
  while (b.size() % 4) b.push_back(0);
}

struct Cache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<EventStore>> stores;
};
Cache& cache() {
  // Never destroyed, so code running during static destruction can still reach the stores.
  static auto* c = new Cache;
  return *c;
}

}  // namespace

// The variable parts are appended first and their offsets noted, then the header is filled in,
// since the length is known only at the end. With a 56-byte header, source "App" (8 bytes) and
// computer "PC" (6) end at 70, so the SID starts at 72. Header fields not written below stay zero
// from the initial fill.
std::vector<BYTE> EncodeEventRecord(const StoredEvent& e) {
  std::vector<BYTE> b(sizeof(EVENTLOGRECORD), 0);
  PutText(b, e.source);
  PutText(b, e.computer);
  Align4(b);
  DWORD sidOffset = static_cast<DWORD>(b.size());
  b.insert(b.end(), e.sid.begin(), e.sid.end());
  DWORD stringOffset = static_cast<DWORD>(b.size());
  for (const auto& s : e.strings) PutText(b, s);
  DWORD dataOffset = static_cast<DWORD>(b.size());
  b.insert(b.end(), e.data.begin(), e.data.end());
  Align4(b);
  // Room for the closing copy of the length. It comes after the alignment, so the total stays a
  // multiple of 4 and the copy is in the last four bytes, where a reader going backwards finds it.
  b.resize(b.size() + 4);
  DWORD length = static_cast<DWORD>(b.size());
  Put32(b, 0, length);
  Put32(b, 4, 0x654c664c);
  Put32(b, 8, static_cast<DWORD>(e.number));
  Put32(b, 12, static_cast<DWORD>(e.timeGenerated));
  Put32(b, 16, static_cast<DWORD>(e.timeWritten));
  Put32(b, 20, e.eventId);
  Put16(b, 24, e.type);
  Put16(b, 26, static_cast<WORD>(e.strings.size()));
  Put16(b, 28, e.category);
  Put32(b, 36, stringOffset);
  Put32(b, 40, static_cast<DWORD>(e.sid.size()));
  Put32(b, 44, sidOffset);
  Put32(b, 48, static_cast<DWORD>(e.data.size()));
  Put32(b, 52, dataOffset);
  Put32(b, length - 4, length);
  return b;
}

EventStore::~EventStore() {
  // SQLite usually gives a handle even when opening fails, so this also cleans up after the early
  // returns in Open.
  if (db_) sqlite3_close_v2(db_);
}

std::shared_ptr<EventStore> EventStore::Open(const std::string& path, bool readOnly, DWORD& err) {
  struct stat st {};
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "eventlog: cannot open %s: not a regular file\n", path.c_str());
    err = ERROR_CANTOPEN;
    return nullptr;
  }
  std::shared_ptr<EventStore> s(new EventStore);
  s->path_ = path;
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // NOMUTEX leaves serialising to mu_: any new method that touches db_ must hold it.
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "eventlog: cannot open %s: %s\n", path.c_str(), sqlite3_errstr(rc));
    err = readOnly ? ERROR_FILE_NOT_FOUND : ERROR_CANTOPEN;
    return nullptr;
  }
  sql::ShortBusyWaits(s->db_);
  // A starts-with test, so any version after "zy-eventlog " passes. A missing meta table makes the
  // statement invalid and counts as no format, which is also how a half-made store looks.
  const auto holdsFormat = [&] {
    sql::Stmt format(s->db_, "SELECT v FROM meta WHERE k = 'format'");
    return format.ok() && format.step() && format.text(0).rfind("zy-eventlog ", 0) == 0;
  };
  if (!readOnly) {
    // A fresh store is made by one process while the others that find it wait (creation_lock.h).
    CreationLock creation;
    // An empty file counts as new, since SQLite creates the file before anything is written to it.
    // The lock object lives to the end of this block and so covers the making of the tables.
    if ((!existed || st.st_size == 0) && !creation.Take(path)) {
      std::fprintf(stderr, "eventlog: cannot open %s: its folder cannot be locked to make it (%s)\n", path.c_str(),
                   std::strerror(errno));
      err = ERROR_CANTOPEN;
      return nullptr;
    }
    const auto makeTables = [&] {
      // Set before the transaction begins, because SQLite can't switch to WAL inside one. The
      // tables and the format row then appear together or not at all.
      sql::Exec(s->db_, "PRAGMA journal_mode=WAL");
      sql::Transaction tx(s->db_);
      return tx.rc() == SQLITE_OK && sql::Exec(s->db_, kSchema) == SQLITE_OK && tx.commit() == SQLITE_OK;
    };
    bool made = makeTables();
    // Another process may be making the store this one found: its tables come with its lock's end.
    if ((!made || !holdsFormat()) && !creation.held() && creation.Take(path)) made = makeTables();
    if (!made) {
      std::fprintf(stderr, "eventlog: %s is not an event log store (%s)\n", path.c_str(), sqlite3_errmsg(s->db_));
      err = ERROR_EVENTLOG_FILE_CORRUPT;
      return nullptr;
    }
  }
  // A store another process is making (the file there, its tables not yet) is whole once its maker
  // lets the lock go: a reader waits for that rather than take it for a damaged one.
  if (readOnly && !holdsFormat()) {
    // Taken only to wait for the maker; it goes at the end of this block, and the format check
    // below then decides.
    CreationLock creation;
    if (!creation.Take(path)) {
      // Read before fprintf, which may change errno.
      const bool busy = errno == EWOULDBLOCK;
      std::fprintf(stderr, "eventlog: %s is not an event log store, or one being made: %s\n", path.c_str(),
                   busy ? "its maker did not finish it in time" : std::strerror(errno));
      err = busy ? ERROR_BUSY : ERROR_EVENTLOG_FILE_CORRUPT;
      return nullptr;
    }
  }
  // The last word for both modes. A writable open gets here with its tables made, but INSERT OR
  // IGNORE keeps a format value that was already there, so a store marked as something else is
  // refused.
  if (!holdsFormat()) {
    std::fprintf(stderr, "eventlog: %s is not an event log store\n", path.c_str());
    err = ERROR_EVENTLOG_FILE_CORRUPT;
    return nullptr;
  }
  err = ERROR_SUCCESS;
  return s;
}

std::shared_ptr<EventStore> EventStore::ForCurrentRoot(DWORD& err) {
  // Without a machine root, or with one that is no folder, there is no event log, as there is no
  // registry: the call fails, and the program that was given the root says why in its own line (a
  // library that writes an event as it loads says nothing).
  std::string root;
  if (!TryMachineRootFolder(root)) {
    err = ERROR_EVENTLOG_CANT_START;
    return nullptr;
  }
  std::string path = root + "/eventlog.db";
  Cache& c = cache();
  // Held through Open as well, so two threads asking for the same new path can't each open a
  // store.
  std::lock_guard<std::mutex> lock(c.mu);
  struct stat st {};
  auto it = c.stores.find(path);
  if (it != c.stores.end()) {
    if (stat(path.c_str(), &st) == 0) {
      err = ERROR_SUCCESS;
      return it->second;
    }
    c.stores.erase(it);  // the root was removed (a finished test): start afresh
  }
  // Also drops stores of other roots whose file is gone. Callers still holding one keep it alive
  // through their shared_ptr.
  for (auto stale = c.stores.begin(); stale != c.stores.end();) {
    struct stat other {};
    if (stat(stale->first.c_str(), &other) != 0) stale = c.stores.erase(stale);
    else ++stale;
  }
  auto s = Open(path, false, err);
  // A failed open is not cached, so the next call tries again.
  if (s) c.stores[path] = s;
  return s;
}

std::shared_ptr<EventStore> EventStore::ForBackup(const std::string& path, DWORD& err) {
  struct stat st {};
  // Checked first so that a missing file is answered without a line on stderr. The store is not
  // cached: each call opens its own connection.
  if (stat(path.c_str(), &st) != 0) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return Open(path, true, err);
}

// Called with mu_ held and before any other call on db_, as sqlite3_errmsg describes the latest
// one.
DWORD EventStore::Fail(int rc, const char* what) {
  std::fprintf(stderr, "eventlog: %s failed in %s: %s\n", what, path_.c_str(), sqlite3_errmsg(db_));
  DWORD e = MapSqlite(rc);
  // A step that found no row where one was needed brings SQLITE_DONE, which maps to success; the
  // caller must still see a failure.
  return e ? e : ERROR_GEN_FAILURE;
}

// Numbering and writing share one transaction, so two processes can't use the same number and a
// failed write uses none up. e.number is set before the commit and holds a stored record's number
// only when the result is ERROR_SUCCESS.
DWORD EventStore::Append(const std::u16string& log, StoredEvent& e) {
  std::lock_guard<std::mutex> lock(mu_);
  sql::Transaction tx(db_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  std::string name = ToU8(log);
  // Creates the log on its first event with next_number 1; an existing log keeps its counter.
  sql::Stmt ins(db_, "INSERT OR IGNORE INTO logs(name) VALUES (?)");
  ins.bind(1, name);
  if (!ins.run()) return Fail(ins.rc(), "log creation");
  sql::Stmt next(db_, "SELECT next_number FROM logs WHERE name = ?");
  next.bind(1, name);
  if (!next.step()) return Fail(next.rc(), "numbering");
  e.number = next.i64(0);
  sql::Stmt bump(db_, "UPDATE logs SET next_number = next_number + 1 WHERE name = ?");
  bump.bind(1, name);
  if (!bump.run()) return Fail(bump.rc(), "numbering");
  sql::Stmt rec(db_,
                "INSERT INTO records(log, number, time_generated, time_written, event_id, type, category, source, "
                "computer, strings, string_count, data, sid) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  rec.bind(1, name).bind(2, e.number).bind(3, e.timeGenerated).bind(4, e.timeWritten).bind(5, e.eventId);
  rec.bind(6, e.type).bind(7, e.category).bind(8, ToU8(e.source)).bind(9, ToU8(e.computer));
  rec.bind(10, JoinStrings(e.strings)).bind(11, static_cast<int64_t>(e.strings.size()));
  rec.bindBlob(12, e.data.data(), e.data.size()).bindBlob(13, e.sid.data(), e.sid.size());
  if (!rec.run()) return Fail(rec.rc(), "record write");
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

DWORD EventStore::State(const std::u16string& log, LogState& s) {
  std::lock_guard<std::mutex> lock(mu_);
  // An unknown log is no error: it keeps these defaults and gets a count of 0.
  s = LogState{};
  std::string name = ToU8(log);
  sql::Stmt l(db_, "SELECT next_number, generation FROM logs WHERE name = ?");
  l.bind(1, name);
  if (l.step()) {
    s.next = l.i64(0);
    s.generation = l.i64(1);
  } else if (l.rc() != SQLITE_DONE) {
    return Fail(l.rc(), "log state");
  }
  sql::Stmt r(db_, "SELECT count(*), min(number), max(number) FROM records WHERE log = ?");
  r.bind(1, name);
  if (!r.step()) return Fail(r.rc(), "log state");
  s.count = r.i64(0);
  // min and max are NULL when there are no records. Numbering starts at 1, so 0 can't be mistaken
  // for a record.
  s.oldest = r.isNull(1) ? 0 : r.i64(1);
  s.newest = r.isNull(2) ? 0 : r.i64(2);
  return ERROR_SUCCESS;
}

// The record at `from` is included in both directions. With records 1 to 5, from 3 and limit 2,
// forwards gives 3, 4 and backwards 3, 2.
DWORD EventStore::Read(const std::u16string& log, int64_t from, bool forwards, int limit,
                       std::vector<StoredEvent>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  out.clear();
  sql::Stmt s(db_, forwards ? "SELECT number, time_generated, time_written, event_id, type, category, source, "
                              "computer, strings, string_count, data, sid FROM records WHERE log = ? AND number >= ? "
                              "ORDER BY number LIMIT ?"
                            : "SELECT number, time_generated, time_written, event_id, type, category, source, "
                              "computer, strings, string_count, data, sid FROM records WHERE log = ? AND number <= ? "
                              "ORDER BY number DESC LIMIT ?");
  s.bind(1, ToU8(log)).bind(2, from).bind(3, limit);
  while (s.step()) {
    StoredEvent e;
    e.number = s.i64(0);
    e.timeGenerated = s.i64(1);
    e.timeWritten = s.i64(2);
    e.eventId = static_cast<DWORD>(s.i64(3));
    e.type = static_cast<WORD>(s.i64(4));
    e.category = static_cast<WORD>(s.i64(5));
    e.source = ToU16(s.text(6));
    e.computer = ToU16(s.text(7));
    e.strings = SplitStrings(s.text(8), s.i64(9));
    e.data = s.blob(10);
    e.sid = s.blob(11);
    out.push_back(std::move(e));
  }
  // The loop ends the same way on the last row and on an error; only the code tells them apart.
  // After an error, out holds the rows read before it.
  return s.rc() == SQLITE_DONE ? ERROR_SUCCESS : Fail(s.rc(), "record read");
}

DWORD EventStore::Clear(const std::u16string& log) {
  std::lock_guard<std::mutex> lock(mu_);
  sql::Transaction tx(db_);
  if (tx.rc() != SQLITE_OK) return Fail(tx.rc(), "begin");
  std::string name = ToU8(log);
  sql::Stmt d(db_, "DELETE FROM records WHERE log = ?");
  d.bind(1, name);
  if (!d.run()) return Fail(d.rc(), "clear");
  // Numbers start over at 1, so the generation is what shows that record 5 is no longer the
  // earlier record 5. A log at generation 3 goes to 4; one not seen before is created at 1.
  sql::Stmt l(db_,
              "INSERT INTO logs(name, next_number, generation) VALUES (?1, 1, 1) "
              "ON CONFLICT(name) DO UPDATE SET next_number = 1, generation = generation + 1");
  l.bind(1, name);
  if (!l.run()) return Fail(l.rc(), "clear");
  int rc = tx.commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "commit");
}

DWORD EventStore::Backup(const std::u16string& log, const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
  std::lock_guard<std::mutex> lock(mu_);
  // Outside the transaction, because SQLite refuses ATTACH within one. It creates the file.
  sql::Stmt attach(db_, "ATTACH DATABASE ? AS backup");
  attach.bind(1, file);
  if (!attach.run()) return Fail(attach.rc(), "backup");
  DWORD result = ERROR_SUCCESS;
  {
    // Unqualified names would create the tables in the main store, so each is given the backup
    // schema: "EXISTS logs(" becomes "EXISTS backup.logs(".
    std::string schema(kSchema);
    for (const char* table : {"meta", "logs", "records"}) {
      std::string from = std::string("EXISTS ") + table + "(";
      std::string to = std::string("EXISTS backup.") + table + "(";
      schema.replace(schema.find(from), from.size(), to);
    }
    schema.replace(schema.find("INTO meta"), 9, "INTO backup.meta");
    sql::Transaction tx(db_);
    int rc = sql::Exec(db_, schema.c_str());
    if (rc == SQLITE_OK) {
      // SELECT * relies on both sides having the same column order, which holds as both come from
      // kSchema. An unknown log copies no rows and still leaves a valid, empty store.
      sql::Stmt l(db_, "INSERT INTO backup.logs SELECT * FROM main.logs WHERE name = ?");
      l.bind(1, ToU8(log));
      sql::Stmt r(db_, "INSERT INTO backup.records SELECT * FROM main.records WHERE log = ?");
      r.bind(1, ToU8(log));
      if (!l.run() || !r.run()) rc = SQLITE_ERROR;
    }
    if (rc == SQLITE_OK) rc = tx.commit();
    if (rc != SQLITE_OK) result = Fail(rc, "backup");
  }
  // The block above has ended the transaction by now, on failure too; DETACH can't run inside one.
  sql::Exec(db_, "DETACH DATABASE backup");
  return result;
}

std::u16string EventStore::FirstLog() {
  std::lock_guard<std::mutex> lock(mu_);
  // The column's NOCASE order applies, so "alpha" comes before "Beta". With no logs, or a failed
  // read, the default name is given.
  sql::Stmt s(db_, "SELECT name FROM logs ORDER BY name LIMIT 1");
  return s.step() ? ToU16(s.text(0)) : u"Application";
}

}  // namespace zy
