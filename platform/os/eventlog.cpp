// The event-log calls: handles over the store, source-to-log resolution through the registry,
// record blocks, change notification and the syslog mirror.
#include "platform/os/eventlog.h"

#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "platform/base/text.h"
#include "platform/os/internal/eventlog_store.h"
#include "platform/os/internal/kernel_object.h"
#include "platform/os/machine_info.h"
#include "platform/os/registry.h"
#include "platform/os/internal/registry_internal.h"
#include "platform/os/sync.h"

namespace zy {
namespace {

constexpr char16_t kEventLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// An open log (from OpenEventLog or RegisterEventSource). Never signalled.
class LogHandle : public KernelObject {
 public:
  bool TryAcquire(bool&) override { return false; }
  ~LogHandle() override;

  // The store, the names and readOnly are filled in before the handle is made and do not change
  // afterwards. The read position, generation and notify list change later, under mu.
  std::shared_ptr<EventStore> store;
  std::u16string log, source;
  bool readOnly = false;
  int64_t generation = 0;
  bool started = false;  // a sequential read has happened since the open (or the last clear)
  int64_t position = 0;  // the next record a sequential read starts at
  bool forwards = true;
  std::list<HANDLE> notify;  // our duplicates of NotifyChangeEventLog events
  std::mutex mu;
};

// The returned pointer keeps the log object alive for the rest of the call, even if another thread
// closes the handle meanwhile. A handle of another kind gives null with the last error set.
std::shared_ptr<LogHandle> LogOf(HANDLE h) {
  auto l = ObjectAs<LogHandle>(h);
  if (!l) SetLastError(ERROR_INVALID_HANDLE);
  return l;
}

BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// A key that exists but cannot be opened for reading counts as absent.
bool KeyExists(const std::u16string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool SyslogMirror() {
  // When the variable is set it decides alone: "0" turns the mirror off even if the registry value
  // is 1. The registry is consulted only when the variable is missing.
  if (const char* v = std::getenv("ZY_EVENTLOG_SYSLOG")) return std::strcmp(v, "1") == 0;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD v = 0, size = 4, type = 0;
  bool on = RegQueryValueExW(k, u"SyslogMirror", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && v == 1;
  RegCloseKey(k);
  return on;
}

void Mirror(const StoredEvent& e) {
  int priority = e.type == EVENTLOG_ERROR_TYPE || e.type == EVENTLOG_AUDIT_FAILURE ? LOG_ERR
                 : e.type == EVENTLOG_WARNING_TYPE                                  ? LOG_WARNING
                                                                                    : LOG_INFO;
  std::string text;
  // The insertion strings are joined into one line: "disk" and "full" become "disk | full".
  for (const auto& s : e.strings) {
    if (!text.empty()) text += " | ";
    text += ToU8(s);
  }
  std::string ident = ToU8(e.source);
  // Event text is passed as an argument to a fixed format, so a percent sign in it is printed
  // rather than interpreted.
  syslog(LOG_USER | priority, "%s: event %u category %u: %s", ident.c_str(), e.eventId, e.category, text.c_str());
}

bool IsLocal(LPCWSTR server) { return server == nullptr || *server == 0 || IsLocalMachineName(server); }

// Shared by the register and open calls: both accept a source or a log name, and a null or empty
// one resolves to "Application".
HANDLE OpenLog(LPCWSTR server, LPCWSTR source) {
  if (!IsLocal(server)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  DWORD err = ERROR_SUCCESS;
  auto store = EventStore::ForCurrentRoot(err);
  if (!store) {
    SetLastError(err);
    return nullptr;
  }
  auto h = std::make_shared<LogHandle>();
  h->store = store;
  h->source = source ? source : u"";
  h->log = EventLogOfSource(h->source);
  LogState st;
  if ((err = store->State(h->log, st))) {
    SetLastError(err);
    return nullptr;
  }
  // Remembered so that ReadEventLogW can tell when the log has been cleared since this open.
  h->generation = st.generation;
  return MakeHandle(h);
}

// Watches the logs that have NotifyChangeEventLog events.
struct Watch {
  // Weak, so that a watch does not keep a closed log alive; RunWatcher drops the entry once the
  // log object is gone.
  std::weak_ptr<LogHandle> log;
  int64_t generation, next;
};
struct Watcher {
  std::mutex mu;
  std::list<Watch> watches;
  bool running = false;
};
Watcher& watcher() {
  // Allocated once and never destroyed, because the detached watcher thread may still use it while
  // static objects are being torn down at exit.
  static auto* w = new Watcher;
  return *w;
}

// Polls the store instead of being told of writes. Several records written between two passes
// therefore give one SetEvent, and a change can go unnoticed for about 20 ms or longer under load.
void RunWatcher() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(watcher().mu);
    for (auto it = watcher().watches.begin(); it != watcher().watches.end();) {
      auto log = it->log.lock();
      if (!log) {
        it = watcher().watches.erase(it);
        continue;
      }
      LogState st;
      // A differing next number means new records, a differing generation means a clear. If State
      // fails, the old figures stay, so the change is still seen on a later pass.
      if (log->store->State(log->log, st) == ERROR_SUCCESS && (st.next != it->next || st.generation != it->generation)) {
        it->next = st.next;
        it->generation = st.generation;
        // Taken while the watcher lock is held. Code that needs both must take them in this order;
        // NotifyChangeEventLog releases the log's lock before it takes the watcher's.
        std::lock_guard<std::mutex> l(log->mu);
        for (HANDLE e : log->notify) SetEvent(e);
      }
      ++it;
    }
  }
}

LogHandle::~LogHandle() {
  for (HANDLE e : notify) CloseHandle(e);
}

}  // namespace

// Resolves from the cheapest test to the dearest: the built-in names, then a log key of that name,
// then a search of each log key for a subkey named after the source. With "MyApp" registered under
// "Tools", the first two miss and the search returns "Tools".
std::u16string EventLogOfSource(std::u16string_view source) {
  std::u16string base(kEventLogKey);
  if (source.empty()) return u"Application";
  for (std::u16string_view known : {u"Application", u"System", u"Security"}) {
    // Returns the standard spelling, so "SYSTEM" and "system" lead to the same log name.
    if (FoldName(source) == FoldName(known)) return std::u16string(known);
  }
  if (KeyExists(base + u"\\" + std::u16string(source))) return std::u16string(source);
  HKEY k = nullptr;
  std::u16string found = u"Application";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // Reset on each round because RegEnumKeyExW overwrites it with the length of the name it
      // returned.
      DWORD chars = 256;
      // An enumeration error ends the search just as the end of the list does, and the result
      // stays "Application". If two logs hold the source, the first one enumerated wins.
      if (RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (KeyExists(base + u"\\" + name + u"\\" + std::u16string(source))) {
        found = name;
        break;
      }
    }
    RegCloseKey(k);
  }
  return found;
}

// The first failing write is kept in result and turns the later text and number calls into no-ops,
// so the caller gets the original error. Values written before it remain in the registry.
DWORD InstallEventSource(std::u16string_view log, std::u16string_view source, const EventSourceInfo& info) {
  std::u16string path = std::u16string(kEventLogKey) + u"\\" + std::u16string(log) + u"\\" + std::u16string(source);
  HKEY k = nullptr;
  if (DWORD e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) {
    return e;
  }
  DWORD result = ERROR_SUCCESS;
  auto text = [&](const char16_t* name, const std::u16string& v) {
    if (v.empty() || result) return;
    // The size is in bytes and includes the terminator: "a.dll" has 5 characters and is stored as
    // 12 bytes.
    result = RegSetValueExW(k, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                            static_cast<DWORD>((v.size() + 1) * 2));
  };
  auto number = [&](const char16_t* name, DWORD v) {
    if (result) return;
    result = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  };
  text(u"EventMessageFile", info.eventMessageFile);
  text(u"CategoryMessageFile", info.categoryMessageFile);
  if (!info.categoryMessageFile.empty()) number(u"CategoryCount", info.categoryCount);
  text(u"ParameterMessageFile", info.parameterMessageFile);
  number(u"TypesSupported", info.typesSupported);
  RegCloseKey(k);
  return result;
}

DWORD RemoveEventSource(std::u16string_view log, std::u16string_view source) {
  std::u16string path = std::u16string(kEventLogKey) + u"\\" + std::u16string(log) + u"\\" + std::u16string(source);
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
}

// Checks the lengths before it reads through them, since offsets and counts come from the block
// itself. The user SID is not carried into the result.
bool DecodeEventRecord(const BYTE* p, DWORD size, EventRecord& out) {
  // The smallest acceptable block is the 56-byte head plus the 4-byte closing length, 60 bytes in
  // all.
  if (size < sizeof(EVENTLOGRECORD) + 4) return false;
  EVENTLOGRECORD r;
  // Copied out because p may not be aligned for a direct EVENTLOGRECORD access.
  std::memcpy(&r, p, sizeof r);
  if (r.Reserved != 0x654c664c || r.Length > size || r.Length < sizeof r + 4) return false;
  // Reads one terminated string and moves `at` past its terminator, so repeated calls walk through
  // adjacent strings. Units are built from two bytes, low byte first, which also works at an odd
  // offset. Running into the record's end before a terminator is a failure.
  auto text = [&](DWORD& at, std::u16string& s) {
    s.clear();
    for (;;) {
      if (uint64_t{at} + 2 > r.Length) return false;  // 64-bit: an offset near 4 GiB must not wrap
      char16_t c = static_cast<char16_t>(p[at] | (p[at + 1] << 8));
      at += 2;
      if (c == 0) return true;
      s += c;
    }
  };
  // From here on, a false result can leave `out` partly filled; the earlier checks return without
  // touching it.
  out = EventRecord{};
  out.recordNumber = r.RecordNumber;
  out.timeGenerated = r.TimeGenerated;
  out.timeWritten = r.TimeWritten;
  out.eventId = r.EventID;
  out.eventType = r.EventType;
  out.category = r.EventCategory;
  DWORD at = sizeof r;
  if (!text(at, out.source) || !text(at, out.computer)) return false;
  at = r.StringOffset;
  for (WORD i = 0; i < r.NumStrings; ++i) {
    out.strings.emplace_back();
    if (!text(at, out.strings.back())) return false;
  }
  // Summed in 64 bits so that a large offset plus a large length cannot wrap round to a small
  // number and pass.
  if (uint64_t{r.DataOffset} + r.DataLength > r.Length) return false;
  out.data.assign(p + r.DataOffset, p + r.DataOffset + r.DataLength);
  return true;
}

}  // namespace zy

using zy::LogHandle;

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
  if (!sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return zy::OpenLog(serverName, sourceName);
}

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  std::u16string server = serverName ? zy::ToU16(serverName) : u"";
  std::u16string source = sourceName ? zy::ToU16(sourceName) : u"";
  return RegisterEventSourceW(serverName ? server.c_str() : nullptr, sourceName ? source.c_str() : nullptr);
}

// The kind is checked first, so an event or semaphore handle passed here is refused instead of
// being closed.
BOOL DeregisterEventSource(HANDLE h) { return zy::LogOf(h) ? CloseHandle(h) : FALSE; }

// Builds the whole record in memory, then appends it to the log resolved when the handle was
// opened. A source registered under another log afterwards takes effect only with a new handle.
BOOL ReportEventW(HANDLE h, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings, DWORD dataSize,
                  LPCWSTR* strings, LPVOID rawData) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  if (log->readOnly) return zy::Fail(ERROR_ACCESS_DENIED);
  if ((numStrings && !strings) || (dataSize && !rawData)) return zy::Fail(ERROR_INVALID_PARAMETER);
  zy::StoredEvent e;
  e.timeGenerated = e.timeWritten = static_cast<int64_t>(std::time(nullptr));
  e.eventId = eventId;
  e.type = type;
  e.category = category;
  e.source = log->source;
  char16_t computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
  e.computer = GetComputerNameW(computer, &chars) ? computer : u"";
  // A null entry in the array is stored as an empty string, so the strings after it keep their
  // insertion numbers.
  for (WORD i = 0; i < numStrings; ++i) e.strings.push_back(strings[i] ? strings[i] : u"");
  if (dataSize) e.data.assign(static_cast<BYTE*>(rawData), static_cast<BYTE*>(rawData) + dataSize);
  if (userSid) {
    // A SID is 8 bytes plus 4 per sub-authority (its second byte counts them).
    auto* sid = static_cast<BYTE*>(userSid);
    e.sid.assign(sid, sid + 8 + 4 * sid[1]);
  }
  // The record is mirrored only after it has been stored, so a failed append leaves no trace in
  // syslog.
  if (DWORD err = log->store->Append(log->log, e)) return zy::Fail(err);
  if (zy::SyslogMirror()) zy::Mirror(e);
  return TRUE;
}

BOOL ReportEventA(HANDLE h, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings, DWORD dataSize,
                  LPCSTR* strings, LPVOID rawData) {
  std::vector<std::u16string> wide;
  for (WORD i = 0; i < numStrings && strings; ++i) wide.push_back(zy::ToU16(strings[i] ? strings[i] : ""));
  // The pointers are collected only once `wide` is complete: growing the vector can move its
  // strings and leave earlier c_str() pointers dangling.
  std::vector<LPCWSTR> ptrs;
  for (const auto& s : wide) ptrs.push_back(s.c_str());
  return ReportEventW(h, type, category, eventId, userSid, numStrings, dataSize, strings ? ptrs.data() : nullptr,
                      rawData);
}

HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) { return zy::OpenLog(serverName, sourceName); }

HANDLE OpenEventLogA(LPCSTR serverName, LPCSTR sourceName) {
  std::u16string server = serverName ? zy::ToU16(serverName) : u"";
  std::u16string source = sourceName ? zy::ToU16(sourceName) : u"";
  return OpenEventLogW(serverName ? server.c_str() : nullptr, sourceName ? source.c_str() : nullptr);
}

HANDLE OpenBackupEventLogW(LPCWSTR serverName, LPCWSTR fileName) {
  if (!zy::IsLocal(serverName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD err = ERROR_SUCCESS;
  auto store = zy::EventStore::ForBackup(zy::ToU8(fileName), err);
  if (!store) {
    SetLastError(err);
    return nullptr;
  }
  auto h = std::make_shared<LogHandle>();
  h->store = store;
  h->log = store->FirstLog();
  // Makes ReportEventW and ClearEventLogW refuse this handle with ERROR_ACCESS_DENIED.
  h->readOnly = true;
  zy::LogState st;
  store->State(h->log, st);
  h->generation = st.generation;
  return zy::MakeHandle(h);
}

BOOL CloseEventLog(HANDLE h) { return zy::LogOf(h) ? CloseHandle(h) : FALSE; }

// Picks a starting record, then copies encoded records until the buffer is full or the log ends.
// The handle's position is stored only on success, so a failed call can be repeated from the same
// place.
BOOL ReadEventLogW(HANDLE h, DWORD flags, DWORD recordOffset, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead,
                   DWORD* bytesNeeded) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  bool seq = flags & EVENTLOG_SEQUENTIAL_READ, seek = flags & EVENTLOG_SEEK_READ;
  bool fwd = flags & EVENTLOG_FORWARDS_READ, bwd = flags & EVENTLOG_BACKWARDS_READ;
  // Exactly one flag of each pair is required: sequential with forwards (0x0005) passes,
  // sequential alone does not. A null buffer of size 0 is accepted and serves to ask for the size
  // of the next record.
  if (seq == seek || fwd == bwd || !bytesRead || !bytesNeeded || (bufferSize && !buffer)) {
    return zy::Fail(ERROR_INVALID_PARAMETER);
  }
  *bytesRead = *bytesNeeded = 0;
  // Held for the whole read, so threads sharing a handle get successive records rather than the
  // same ones.
  std::lock_guard<std::mutex> lock(log->mu);
  zy::LogState st;
  if (DWORD e = log->store->State(log->log, st)) return zy::Fail(e);
  if (st.generation != log->generation) {
    // The log was cleared under this reader: say so once, then read the new log from its start.
    log->generation = st.generation;
    log->started = false;
    return zy::Fail(ERROR_EVENTLOG_FILE_CHANGED);
  }
  // `position` is one step beyond the last record returned, so turning round takes two steps back
  // over it. After a forward read ending at record 5 it is 6, and a backward read starts at 4;
  // after a backward read ending at 5 it is 4, and a forward read starts at 6.
  int64_t from;
  if (seek) {
    if (recordOffset == 0 || static_cast<int64_t>(recordOffset) < st.oldest ||
        static_cast<int64_t>(recordOffset) > st.newest) {
      return zy::Fail(st.count == 0 ? ERROR_HANDLE_EOF : ERROR_INVALID_PARAMETER);
    }
    from = recordOffset;
  } else if (!log->started || log->forwards != fwd) {
    // A change of direction continues from the record after the last one read, seen the new way.
    if (!log->started) from = fwd ? st.oldest : st.newest;
    else from = fwd ? log->position + 2 : log->position - 2;
    if (st.count == 0) return zy::Fail(ERROR_HANDLE_EOF);
  } else {
    from = log->position;
  }
  std::vector<zy::StoredEvent> events;
  DWORD used = 0;
  auto* out = static_cast<BYTE*>(buffer);
  int64_t next = from;
  for (;;) {
    // Fetches at most 64 records at a time, so a long log is not loaded whole to fill a small
    // buffer.
    if (DWORD e = log->store->Read(log->log, next, fwd, 64, events)) return zy::Fail(e);
    if (events.empty()) break;
    bool full = false;
    for (const auto& ev : events) {
      std::vector<BYTE> block = zy::EncodeEventRecord(ev);
      // With a 250-byte buffer and blocks of 100, 120 and 80 bytes, the first two are copied (220)
      // and the third would reach 300, so the call succeeds with two records.
      if (used + block.size() > bufferSize) {
        if (used == 0) {
          *bytesNeeded = static_cast<DWORD>(block.size());
          return zy::Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        full = true;
        break;
      }
      std::memcpy(out + used, block.data(), block.size());
      used += static_cast<DWORD>(block.size());
      // Moves on only past copied records, so the one that did not fit is the first of the next
      // sequential read.
      next = fwd ? ev.number + 1 : ev.number - 1;
    }
    if (full) break;
  }
  // The position stays put at the end of the log, so a later call can pick up records written
  // since.
  if (used == 0) return zy::Fail(ERROR_HANDLE_EOF);
  // Set after seek reads too, so a sequential read carries on from the record a seek read ended
  // with.
  log->started = true;
  log->position = next;
  log->forwards = fwd;
  *bytesRead = used;
  return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE h, DWORD* count) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  if (!count) return zy::Fail(ERROR_INVALID_PARAMETER);
  // Asks for the log's present state and leaves the handle's generation alone, so a clear is still
  // reported to the next ReadEventLogW.
  zy::LogState st;
  if (DWORD e = log->store->State(log->log, st)) return zy::Fail(e);
  *count = static_cast<DWORD>(st.count);
  return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE h, DWORD* oldest) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  if (!oldest) return zy::Fail(ERROR_INVALID_PARAMETER);
  zy::LogState st;
  if (DWORD e = log->store->State(log->log, st)) return zy::Fail(e);
  *oldest = static_cast<DWORD>(st.oldest);
  return TRUE;
}

BOOL BackupEventLogW(HANDLE h, LPCWSTR backupFileName) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  if (!backupFileName || !*backupFileName) return zy::Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = log->store->Backup(log->log, zy::ToU8(backupFileName))) return zy::Fail(e);
  return TRUE;
}

BOOL BackupEventLogA(HANDLE h, LPCSTR backupFileName) {
  if (!backupFileName) return BackupEventLogW(h, nullptr);
  std::u16string w = zy::ToU16(backupFileName);
  return BackupEventLogW(h, w.c_str());
}

BOOL ClearEventLogW(HANDLE h, LPCWSTR backupFileName) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  if (log->readOnly) return zy::Fail(ERROR_ACCESS_DENIED);
  // The backup comes first and its failure ends the call with the error it set, so the log is not
  // cleared without the copy that was asked for.
  if (backupFileName && *backupFileName && !BackupEventLogW(h, backupFileName)) return FALSE;
  if (DWORD e = log->store->Clear(log->log)) return zy::Fail(e);
  return TRUE;
}

BOOL ClearEventLogA(HANDLE h, LPCSTR backupFileName) {
  if (!backupFileName) return ClearEventLogW(h, nullptr);
  std::u16string w = zy::ToU16(backupFileName);
  return ClearEventLogW(h, w.c_str());
}

BOOL NotifyChangeEventLog(HANDLE h, HANDLE event) {
  auto log = zy::LogOf(h);
  if (!log) return FALSE;
  HANDLE own = nullptr;
  // The log keeps its own duplicate, so the caller may close its event handle while notifications
  // go on. ~LogHandle closes the duplicate.
  if (!DuplicateHandle(nullptr, event, nullptr, &own, 0, FALSE, 0)) return zy::Fail(ERROR_INVALID_HANDLE);
  zy::LogState st;
  // Taken before the watch is added: a record written in between makes `next` differ from this
  // snapshot, and the watcher's first pass signals it.
  log->store->State(log->log, st);
  {
    std::lock_guard<std::mutex> lock(log->mu);
    log->notify.push_back(own);
  }
  auto& w = zy::watcher();
  std::lock_guard<std::mutex> lock(w.mu);
  w.watches.push_back(zy::Watch{log, st.generation, st.next});
  // Tested and set under the watcher lock, so simultaneous first calls start a single thread. That
  // thread then serves later watches as well and does not exit when the list becomes empty.
  if (!w.running) {
    w.running = true;
    std::thread(zy::RunWatcher).detach();
  }
  return TRUE;
}
