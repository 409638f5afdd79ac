/*
 * Reads a Windows event log block by block and hands out single records, and also wraps writing,
 * clearing and backing up the log. The seek methods call ReadBlock until the wanted record number
 * is in the buffer, set currentRecord_, and GetCurrent then decodes that record into a
 * CQeEventRecord. A decoded record holds its own strings and data, so it outlives the buffer.
 * index_ and lengths_ describe buffer_ and must be rebuilt whenever it is replaced. Most methods
 * return an HRESULT, with kQeNoMoreItems marking the end of the log.
 */
#include "common/qeeventlog.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/qemessagemodule.h"

namespace {

constexpr DWORD kInitialBuffer = 2048;
constexpr DWORD kMaxRecordsPerBlock = 2048;
constexpr DWORD kForwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;    // 5
constexpr DWORD kBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;  // 9
// This and the next constant are in HRESULT form because they are compared with what LastError
// returns, not with bare Win32 codes.
constexpr HRESULT kFileChanged = static_cast<HRESULT>(0x800705DF);
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A);
const WCHAR kOutOfBounds[] = u"String index out of bounds";

// The length of a record at `p` when its head and length fit in `available` bytes; 0 otherwise.
DWORD RecordLength(const BYTE* p, DWORD available) {
  // The head must fit before the length is read, and a length shorter than the head is refused.
  // This also keeps the walk in ReadBlock moving, since a length of 0 would repeat the same
  // position forever.
  if (available < sizeof(EVENTLOGRECORD)) return 0;
  DWORD length;
  std::memcpy(&length, p, sizeof length);
  if (length < sizeof(EVENTLOGRECORD) || length > available) return 0;
  return length;
}

DWORD NumberOf(const EVENTLOGRECORD* r) {
  DWORD n;
  // Copied byte by byte, so the record need not be aligned in the buffer.
  std::memcpy(&n, reinterpret_cast<const BYTE*>(r) + offsetof(EVENTLOGRECORD, RecordNumber), sizeof n);
  return n;
}

}  // namespace

CQeEventRecord::CQeEventRecord(const EVENTLOGRECORD* raw, DWORD size) {
  if (!Assign(raw, size)) throw HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

bool CQeEventRecord::Assign(const EVENTLOGRECORD* raw, DWORD size) {
  // Decoding goes to a local record first, so a failed call leaves the members as they were.
  zy::EventRecord r;
  if (raw == nullptr || !zy::DecodeEventRecord(reinterpret_cast<const BYTE*>(raw), size, r)) return false;
  recordNumber_ = r.recordNumber;
  timeGenerated_ = r.timeGenerated;
  timeWritten_ = r.timeWritten;
  eventId_ = r.eventId;
  eventType_ = r.eventType;
  category_ = r.category;
  source_ = CQeString(r.source.c_str(), static_cast<UINT>(r.source.size()));
  computer_ = CQeString(r.computer.c_str(), static_cast<UINT>(r.computer.size()));
  strings_ = std::move(r.strings);
  data_ = std::move(r.data);
  return true;
}

const WCHAR* CQeEventRecord::GetString(DWORD index) const {
  // An index past the end gives a fixed text rather than a null pointer, so callers can print the
  // result directly.
  return index < strings_.size() ? strings_[index].c_str() : kOutOfBounds;
}

CQeString CQeEventRecord::GetMessageText() const {
  CQeString text;
  GetMessageText(text);
  return text;
}

HRESULT CQeEventRecord::GetMessageText(CQeString& text) const {
  text.Empty();
  CQeMessageModule* module = QeProcessMessageModuleCache().GetModule(source_);
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // These pointers borrow from strings_ and are needed only for the call below.
  std::vector<const WCHAR*> strings;
  strings.reserve(strings_.size());
  for (const auto& s : strings_) strings.push_back(s.c_str());
  DWORD e = module->FormatMessageChecked(eventId_, strings.data(), static_cast<DWORD>(strings.size()), FALSE, text);
  return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(e);
}

CQeString CQeEventRecord::GetCategoryText() const {
  CQeMessageModule* module = QeProcessMessageModuleCache().GetModule(source_);
  if (module == nullptr) return CQeString();
  return module->FormatMessage(category_, nullptr, 0, TRUE);
}

CQeEventLog::CQeEventLog(const WCHAR* source, const WCHAR* server) {
  if (source != nullptr) source_ = source;
  if (server != nullptr) server_ = server;
  Open();
}

CQeEventLog::~CQeEventLog() { Close(); }

// A code that is 0 or already has the top bit set passes unchanged; a plain Win32 code is wrapped,
// so 5 becomes 0x80070005. It must run right after the failed call, before another call replaces
// the thread's error.
HRESULT CQeEventLog::LastError() {
  DWORD e = GetLastError();
  return static_cast<LONG>(e) <= 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
}

HRESULT CQeEventLog::Open() {
  // An open log is left alone, with its buffer and position. A real opening resets the whole
  // reading state, so the next read starts afresh.
  if (log_ != nullptr) return 0;
  const WCHAR* server = server_.GetLength() > 0 ? server_.GetSafeText() : nullptr;
  log_ = OpenEventLogW(server, source_.GetSafeText());
  if (log_ == nullptr) {
    lastOpenError_ = LastError();
    return lastOpenError_;
  }
  buffer_.assign(kInitialBuffer, 0);
  bufferSize_ = kInitialBuffer;
  bufferState_ = 0;
  bytesInBuffer_ = firstRecord_ = lastRecord_ = recordsInBlock_ = currentRecord_ = 0;
  index_.clear();
  lengths_.clear();
  return 0;
}

// The handle is kept if closing fails, so the call can be repeated. The buffer and index are not
// cleared here, only by the next Open.
HRESULT CQeEventLog::Close() {
  if (log_ == nullptr) return 0;
  if (!CloseEventLog(log_)) return LastError();
  log_ = nullptr;
  return 0;
}

HRESULT CQeEventLog::Reopen() {
  HRESULT hr = Close();
  return hr == 0 ? Open() : hr;
}

HRESULT CQeEventLog::ReportEvent(WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                                 DWORD dataSize, const WCHAR** strings, void* data) {
  // Checked before the copy below, which would otherwise read through a null pointer. A null list
  // with a count of 0 is accepted.
  if (stringCount > 0 && strings == nullptr) return E_INVALIDARG;
  std::vector<LPCWSTR> list(strings, strings + stringCount);
  if (!ReportEventW(log_, type, category, eventId, userSid, stringCount, dataSize, list.data(), data)) {
    return LastError();
  }
  return 0;
}

HRESULT CQeEventLog::Clear() { return ClearEventLogW(log_, nullptr) ? 0 : LastError(); }

HRESULT CQeEventLog::Backup(const WCHAR* fileName) { return BackupEventLogW(log_, fileName) ? 0 : LastError(); }

HRESULT CQeEventLog::GetOldestRecord(DWORD* number) { return GetOldestEventLogRecord(log_, number) ? 0 : LastError(); }

HRESULT CQeEventLog::GetNumberOfRecords(DWORD* count) {
  return GetNumberOfEventLogRecords(log_, count) ? 0 : LastError();
}

HRESULT CQeEventLog::NotifyChange(HANDLE event) { return NotifyChangeEventLog(log_, event) ? 0 : LastError(); }

HRESULT CQeEventLog::ReadRecords(DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* bytesRead,
                                 DWORD* bytesNeeded) {
  if (ReadEventLogW(log_, flags, offset, buffer, size, bytesRead, bytesNeeded)) return 0;
  // Reaching the end is an expected outcome for the seek loops, so it gets its own code.
  return GetLastError() == ERROR_HANDLE_EOF ? kQeNoMoreItems : LastError();
}

HRESULT CQeEventLog::GetCurrentRecordNumber(DWORD* number) {
  if (number != nullptr) *number = currentRecord_;
  return S_OK;
}

HRESULT CQeEventLog::ReadBlock(DWORD flags, DWORD offset) {
  // The block is read and checked in a separate buffer, so a failed read or a malformed record
  // leaves the previous block and its index in use.
  std::vector<BYTE> work(bufferSize_);
  DWORD read = 0, needed = 0;
  HRESULT hr = ReadRecords(flags, offset, work.data(), static_cast<DWORD>(work.size()), &read, &needed);
  if (hr == kFileChanged) {
    // The old handle no longer serves a changed log, so it is reopened, which resets the position.
    // The code is still returned to tell the caller that its place is lost.
    if (Close() == 0) Open();
    return kFileChanged;
  }
  if (hr == kInsufficientBuffer) {
    // One retry with the size the system asked for. The larger size is kept in bufferSize_ for
    // later blocks.
    work.assign(needed, 0);
    hr = ReadRecords(flags, offset, work.data(), static_cast<DWORD>(work.size()), &read, &needed);
  }
  if (hr == kQeNoMoreItems || (hr == 0 && read == 0)) return kQeNoMoreItems;
  if (hr != 0) return hr;
  if (read > work.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

  // Walk the block by its length fields; nothing of it is kept unless every record is whole.
  std::vector<std::pair<DWORD, DWORD>> records;  // (offset, length)
  for (DWORD at = 0; at < read && records.size() < kMaxRecordsPerBlock;) {
    DWORD length = RecordLength(work.data() + at, read - at);
    if (length == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    records.emplace_back(at, length);
    at += length;
  }
  std::vector<std::pair<DWORD, size_t>> order;  // (record number, position in `records`)
  for (size_t i = 0; i < records.size(); ++i) {
    order.emplace_back(NumberOf(reinterpret_cast<const EVENTLOGRECORD*>(work.data() + records[i].first)), i);
  }
  bufferSize_ = static_cast<DWORD>(work.size());
  buffer_ = std::move(work);
  bytesInBuffer_ = read;
  bufferState_ = 1;
  index_.clear();
  lengths_.clear();
  // Backward reads deliver the newest record first, while GetCurrent's binary search needs
  // ascending numbers. Records read as 9, 8, 7 are indexed as 7, 8, 9, with firstRecord_ 7 and
  // lastRecord_ 9.
  std::stable_sort(order.begin(), order.end());
  for (const auto& [number, i] : order) {
    // The pointers are taken after the move, from the buffer that will hold the data from now on.
    index_.push_back(reinterpret_cast<const EVENTLOGRECORD*>(buffer_.data() + records[i].first));
    lengths_.push_back(records[i].second);
  }
  // The order cannot be empty: read is above 0 and the first record was found whole.
  firstRecord_ = order.front().first;
  lastRecord_ = order.back().first;
  recordsInBlock_ = static_cast<DWORD>(order.size());
  return 0;
}

HRESULT CQeEventLog::SeekTo(DWORD number) {
  HRESULT hr = 0;
  while (hr == 0) {
    if (bufferState_ == 1 && number >= firstRecord_ && number <= lastRecord_) {
      currentRecord_ = number;
      return 0;
    }
    // currentRecord_ does not change inside the loop, so the direction stays the same from block
    // to block.
    hr = ReadBlock(number > currentRecord_ ? kForwards : kBackwards, 0);
  }
  // A failed seek stops at the nearer edge of the buffered block. GetNext at record 80, the last
  // one, returns kQeNoMoreItems and leaves the position at 80.
  currentRecord_ = number > lastRecord_ ? lastRecord_ : firstRecord_;
  return hr;
}

// Reads to the end of the log in one direction. The last block stays buffered, so its edge is the
// end wanted, even when the first read already finds nothing more. With an empty log this returns
// 0, and the following GetCurrent reports kQeNoMoreItems.
HRESULT CQeEventLog::SeekEnd(bool forwards) {
  for (;;) {
    HRESULT hr = ReadBlock(forwards ? kForwards : kBackwards, 0);
    if (hr == kQeNoMoreItems) break;
    if (hr != 0) return hr;
  }
  currentRecord_ = forwards ? lastRecord_ : firstRecord_;
  return 0;
}

HRESULT CQeEventLog::SeekOldest() { return SeekEnd(false); }

HRESULT CQeEventLog::SeekNewest() { return SeekEnd(true); }

HRESULT CQeEventLog::GetCurrent(CQeEventRecord& record) {
  HRESULT hr = 0;
  // Nothing has been read since the log was opened, so the first block is fetched and its lowest
  // record becomes the current one.
  if (bufferState_ == 0) {
    hr = ReadBlock(kForwards, 0);
    if (bufferState_ != 1) return kQeNoMoreItems;
    currentRecord_ = firstRecord_;
  }
  auto it = std::lower_bound(index_.begin(), index_.end(), currentRecord_,
                             [](const EVENTLOGRECORD* r, DWORD n) { return NumberOf(r) < n; });
  // lower_bound finds the first number not below the wanted one, so equality must still be tested
  // in case the numbers have a gap.
  if (it == index_.end() || NumberOf(*it) != currentRecord_) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  size_t i = static_cast<size_t>(it - index_.begin());
  if (!record.Assign(*it, lengths_[i])) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return hr;
}

HRESULT CQeEventLog::GetFirst(CQeEventRecord& record) {
  HRESULT hr = SeekOldest();
  return hr != 0 ? hr : GetCurrent(record);
}

HRESULT CQeEventLog::GetLast(CQeEventRecord& record) {
  HRESULT hr = SeekNewest();
  return hr != 0 ? hr : GetCurrent(record);
}

HRESULT CQeEventLog::GetNext(CQeEventRecord& record) {
  // If the seek fails, record is left untouched and the seek's code is returned.
  HRESULT hr = SeekTo(currentRecord_ + 1);
  return hr != 0 ? hr : GetCurrent(record);
}

HRESULT CQeEventLog::GetPrevious(CQeEventRecord& record) {
  HRESULT hr = SeekTo(currentRecord_ - 1);
  return hr != 0 ? hr : GetCurrent(record);
}
