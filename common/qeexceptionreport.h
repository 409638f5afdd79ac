// The caught-exception report: a catch block calls LogCaughtException with its source file, line and
// the result code it is about to return. The report goes to the event log as event 100 of the source
// "QuorvelOrvane_ZyCommon" (error, category 0, four strings: the file, the line, the code as
// "%08xH", and "\r\n" followed by the report text) and as one line to the log manager. The report
// text describes the thread's exception record when the exception-record library kept one
// (common/qeserverhooks.h), else the current call stack (common/qestackwalk.h). Nothing of a report
// lives on to the next one; failures of the event log and the log manager are not reported.
#pragma once

#include "common/qeserverhooks.h"
#include "common/qestring.h"

void LogCaughtException(const WCHAR* sourceFile, LONG line, HRESULT hr);
void ReportThreadException(const WCHAR* sourceFile, LONG line, HRESULT hr, const ThreadExceptionInfo* info);
void FormatExceptionReport(const QeExceptionRecord* record, const QeContext* context, const QeStackFrame* frames,
                           DWORD frameCount, BYTE dumpCreated, CQeString& text);
// "<text> <file> <line> <code>" (each part that is not NULL after a blank) to the log manager.
HRESULT WriteSimpleDiagnostic(const WCHAR* text, const WCHAR* file, const WCHAR* line, const WCHAR* code);

// The file name (after the last '/') and the offset of an address in the module that holds it.
bool GetModuleOfAddress(const void* address, CQeString& module, uint64_t* offset);

// Holds the exception-record library for one report: the registered hook, else the library from
// this module's folder (freed with the holder).
class CQeModuleHolder {
 public:
  CQeModuleHolder();
  CQeModuleHolder(const CQeModuleHolder&) = delete;
  CQeModuleHolder& operator=(const CQeModuleHolder&) = delete;
  ~CQeModuleHolder();
  bool IsLoaded() const;
  const ThreadExceptionInfo* GetLastThreadExceptionInfo();
  void ClearThreadExceptionInfo();

 private:
  IQeExceptionRecords* hook_ = nullptr;
  void* module_ = nullptr;
  BOOL doNotFree_ = FALSE;
};

constexpr const WCHAR* kQeCommonEventSource = u"QuorvelOrvane_ZyCommon";
constexpr DWORD kQeCaughtExceptionEvent = 100;
