// Inside the event log: the SQLite store of records and the record block format.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace zy {

struct StoredEvent {
  int64_t number = 0;
  int64_t timeGenerated = 0, timeWritten = 0;
  DWORD eventId = 0;
  WORD type = 0, category = 0;
  std::u16string source, computer;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data, sid;
};

struct LogState {
  int64_t generation = 0;
  int64_t next = 1;     // the number the next record gets
  int64_t oldest = 0;   // 0 when empty
  int64_t newest = 0;
  int64_t count = 0;
};

class EventStore {
 public:
  // The store of the current machine root; or a backup file (read only, must exist).
  static std::shared_ptr<EventStore> ForCurrentRoot(DWORD& err);
  static std::shared_ptr<EventStore> ForBackup(const std::string& path, DWORD& err);
  ~EventStore();

  const std::string& path() const { return path_; }
  DWORD Append(const std::u16string& log, StoredEvent& e);  // sets e.number
  DWORD State(const std::u16string& log, LogState& s);
  // Up to `limit` records from `from` on (inclusive) in the direction given.
  DWORD Read(const std::u16string& log, int64_t from, bool forwards, int limit, std::vector<StoredEvent>& out);
  DWORD Clear(const std::u16string& log);
  DWORD Backup(const std::u16string& log, const std::string& file);
  // The one log a backup file holds.
  std::u16string FirstLog();

 private:
  static std::shared_ptr<EventStore> Open(const std::string& path, bool readOnly, DWORD& err);
  DWORD Fail(int rc, const char* what);
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string path_;
};

// The EVENTLOGRECORD block of a record.
std::vector<BYTE> EncodeEventRecord(const StoredEvent& e);

}  // namespace zy
