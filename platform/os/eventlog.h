// The event log: logs of numbered records in <root>/eventlog.db (SQLite, WAL), written and read
// through the Windows calls; records are read as EVENTLOGRECORD blocks. Event sources are registered
// under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source> in the registry. Each event can
// also go to syslog: env ZY_EVENTLOG_SYSLOG=1, or the DWORD value "SyslogMirror" = 1 under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog.
#pragma once

#include <string>
#include <vector>

#include "platform/base/api.h"
#include "platform/os/handle.h"
#include "platform/os/os_errors.h"
#include "platform/os/security.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// The fixed head of a record as ReadEventLogW returns it. After it, in this order: the source name and
// the computer name (UTF-16, each with its terminator), the user SID, the insertion strings (at
// StringOffset, one after another, each with its terminator), the data (at DataOffset), padding to a
// multiple of 4, and the Length once more as the last DWORD.
struct ZY_PLATFORM_API EVENTLOGRECORD {
  DWORD Length;
  DWORD Reserved;  // 0x654c664c
  DWORD RecordNumber;
  DWORD TimeGenerated;  // seconds since 1970-01-01 UTC
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
};
static_assert(sizeof(EVENTLOGRECORD) == 56);

// The log written to is the one the source is registered under; an unregistered source writes to
// "Application". A server name must be NULL, empty or this machine (else RPC_S_SERVER_UNAVAILABLE).
ZY_PLATFORM_API HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
ZY_PLATFORM_API HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
ZY_PLATFORM_API BOOL DeregisterEventSource(HANDLE eventLog);
ZY_PLATFORM_API BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
ZY_PLATFORM_API BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);

// Opens a log by its name ("Application", "System", ...) or by a source registered under it.
ZY_PLATFORM_API HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName);
ZY_PLATFORM_API HANDLE OpenEventLogA(LPCSTR serverName, LPCSTR sourceName);
// Opens a file written by BackupEventLogW for reading.
ZY_PLATFORM_API HANDLE OpenBackupEventLogW(LPCWSTR serverName, LPCWSTR fileName);
ZY_PLATFORM_API BOOL CloseEventLog(HANDLE eventLog);
// Whole records only. ERROR_INSUFFICIENT_BUFFER with *bytesNeeded when the next record does not fit,
// ERROR_HANDLE_EOF past the last one, ERROR_EVENTLOG_FILE_CHANGED once after the log was cleared.
ZY_PLATFORM_API BOOL ReadEventLogW(HANDLE eventLog, DWORD flags, DWORD recordOffset, LPVOID buffer, DWORD bufferSize,
                   DWORD* bytesRead, DWORD* bytesNeeded);
ZY_PLATFORM_API BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* count);
ZY_PLATFORM_API BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldest);  // 0 for an empty log
// The backup file must not exist yet (ERROR_ALREADY_EXISTS).
ZY_PLATFORM_API BOOL ClearEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
ZY_PLATFORM_API BOOL ClearEventLogA(HANDLE eventLog, LPCSTR backupFileName);
ZY_PLATFORM_API BOOL BackupEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
ZY_PLATFORM_API BOOL BackupEventLogA(HANDLE eventLog, LPCSTR backupFileName);
// Sets the event each time a record is written to the log, until the log handle is closed.
ZY_PLATFORM_API BOOL NotifyChangeEventLog(HANDLE eventLog, HANDLE event);

namespace zy {

// The registry entries of an event source (what an installer writes).
struct ZY_PLATFORM_API EventSourceInfo {
  std::u16string eventMessageFile;
  std::u16string categoryMessageFile;
  DWORD categoryCount = 0;
  std::u16string parameterMessageFile;
  DWORD typesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
};
// Writes HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>; empty file names are left out.
ZY_PLATFORM_API DWORD InstallEventSource(std::u16string_view log, std::u16string_view source, const EventSourceInfo& info);
ZY_PLATFORM_API DWORD RemoveEventSource(std::u16string_view log, std::u16string_view source);
// The log a source writes to: the log of that name, the log it is registered under, else "Application".
ZY_PLATFORM_API std::u16string EventLogOfSource(std::u16string_view source);

// One record decoded from a ReadEventLogW block.
struct ZY_PLATFORM_API EventRecord {
  DWORD recordNumber = 0, timeGenerated = 0, timeWritten = 0, eventId = 0;
  WORD eventType = 0, category = 0;
  std::u16string source, computer;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};
// Decodes the record at `p` (of at most `size` bytes); false when it is malformed.
ZY_PLATFORM_API bool DecodeEventRecord(const BYTE* p, DWORD size, EventRecord& out);

}  // namespace zy
