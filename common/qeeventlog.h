// CQeEventLog: one event log, opened by event-source name on the local machine (or a named one),
// written under that source and read block by block with a current position that moves forwards and
// backwards. CQeEventRecord: one record copied out of a block, with its texts from the source's
// message files (the process-wide message-module cache).
//
// Statuses: 0 for success; 259 (no more items, not a failure) when a read finds no further record;
// failures are HRESULT_FROM_WIN32 of the platform's last error. An object belongs to one thread.
//
// Blocks are outside bytes: every record's length, offsets and strings are checked against the block
// before they are followed; a malformed block gives HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and the
// previous block stays.
#pragma once

#include <vector>

#include "common/qestring.h"
#include "platform/os/eventlog.h"

class CQeEventRecord {
 public:
  CQeEventRecord() = default;
  // `size`: the bytes available at `raw`; a malformed record throws HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
  CQeEventRecord(const EVENTLOGRECORD* raw, DWORD size);
  CQeEventRecord(const CQeEventRecord&) = delete;
  CQeEventRecord& operator=(const CQeEventRecord&) = delete;

  // False (the record unchanged) for a malformed record.
  bool Assign(const EVENTLOGRECORD* raw, DWORD size);

  DWORD GetRecordNumber() const { return recordNumber_; }
  DWORD GetTimeGenerated() const { return timeGenerated_; }
  DWORD GetTimeWritten() const { return timeWritten_; }
  DWORD GetEventId() const { return eventId_; }
  WORD GetEventType() const { return eventType_; }
  WORD GetCategory() const { return category_; }
  const CQeString& GetSourceName() const { return source_; }
  const CQeString& GetComputerName() const { return computer_; }
  DWORD GetStringCount() const { return static_cast<DWORD>(strings_.size()); }
  // The insertion string, or "String index out of bounds" for an index not below the count.
  const WCHAR* GetString(DWORD index) const;
  const std::vector<BYTE>& GetData() const { return data_; }
  DWORD GetDataLength() const { return static_cast<DWORD>(data_.size()); }

  // The event's message with the record's strings as inserts, and its category's text; empty when
  // the source has no message file or the file no such message.
  CQeString GetMessageText() const;
  CQeString GetCategoryText() const;
  // The message text with a status: S_OK, or HRESULT_FROM_WIN32 of CQeMessageModule's
  // FormatMessageChecked (a record whose strings do not match the message's inserts gives
  // ERROR_INVALID_PARAMETER, with the text as far as it goes).
  HRESULT GetMessageText(CQeString& text) const;

 private:
  DWORD recordNumber_ = 0, timeGenerated_ = 0, timeWritten_ = 0, eventId_ = 0;
  WORD eventType_ = 0, category_ = 0;
  CQeString source_, computer_;
  std::vector<BYTE> data_;
  std::vector<std::u16string> strings_;
};

class CQeEventLog {
 public:
  CQeEventLog(const WCHAR* source, const WCHAR* server = nullptr);
  CQeEventLog(const CQeEventLog&) = delete;
  CQeEventLog& operator=(const CQeEventLog&) = delete;
  ~CQeEventLog();

  HRESULT Open();
  HRESULT Close();
  HRESULT Reopen();
  bool IsOpen() const { return log_ != nullptr; }
  HRESULT GetLastOpenError() const { return lastOpenError_; }

  HRESULT ReportEvent(WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount, DWORD dataSize,
                      const WCHAR** strings, void* data);
  HRESULT Clear();
  HRESULT Backup(const WCHAR* fileName);
  HRESULT GetOldestRecord(DWORD* number);
  HRESULT GetNumberOfRecords(DWORD* count);
  HRESULT NotifyChange(HANDLE event);
  HRESULT ReadRecords(DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* bytesRead, DWORD* bytesNeeded);
  HRESULT GetCurrentRecordNumber(DWORD* number);

  HRESULT ReadBlock(DWORD flags, DWORD offset);
  HRESULT SeekTo(DWORD number);
  HRESULT SeekOldest();
  HRESULT SeekNewest();
  HRESULT GetCurrent(CQeEventRecord& record);
  HRESULT GetFirst(CQeEventRecord& record);
  HRESULT GetLast(CQeEventRecord& record);
  HRESULT GetNext(CQeEventRecord& record);
  HRESULT GetPrevious(CQeEventRecord& record);

  // The read buffer's size (2048 at open; grows for a record that does not fit).
  DWORD GetBufferSize() const { return bufferSize_; }

 private:
  static HRESULT LastError();
  // Reads blocks one way to the end of the log; the current record is the last one met.
  HRESULT SeekEnd(bool forwards);

  HANDLE log_ = nullptr;
  HRESULT lastOpenError_ = 0;
  std::vector<BYTE> buffer_;
  std::vector<const EVENTLOGRECORD*> index_;  // by ascending record number
  std::vector<DWORD> lengths_;                // the bytes of each indexed record
  DWORD bufferSize_ = 0;
  DWORD bytesInBuffer_ = 0;
  DWORD firstRecord_ = 0, lastRecord_ = 0, recordsInBlock_ = 0, currentRecord_ = 0;
  DWORD bufferState_ = 0;
  CQeString source_, server_;
};

constexpr HRESULT kQeNoMoreItems = 259;
