// The logger library's whole class interface: CQeLoggerDLL, a class without data whose every method
// forwards to the one logging engine of the process, and its exported instance g_QeLogger. Any number
// of instances may exist; they all reach the same files, flag grid and background thread.
//
// Texts cross as NUL-terminated UTF-16. The Current accessors return the engine's own string, which
// the caller neither changes nor frees; the Get accessors return a new system string the caller frees.
// Any thread may call any method at any time.
#pragma once

#include "platform/base/oleauto.h"
#include "platform/os/handle.h"

#if defined(QE_LOGGER_BUILD)
#define QE_LOGGER_API __attribute__((visibility("default")))
#else
#define QE_LOGGER_API
#endif

// Reserved handle and flag values: a component the grid does not list, and "always on".
constexpr LONG QE_DIAG_HANDLE_UNKNOWN = -2;
constexpr LONG QE_DIAG_ALWAYS = -1;

using QeDiagSizeCallback = void (*)(ULONGLONG totalBytes);

class QE_LOGGER_API CQeLoggerDLL {
 public:
  CQeLoggerDLL() {}
  CQeLoggerDLL(const CQeLoggerDLL&) {}
  CQeLoggerDLL& operator=(const CQeLoggerDLL&) { return *this; }

  // Component handles and the flag grid.
  HRESULT GetDiagnosticHandle(const WCHAR* componentName, LONG* handle, BOOL create);
  HRESULT GetDiagnosticFlagEnabled(LONG handle, LONG flag, int* enabled);
  BOOL IsDiagnosticFlagEnabled(LONG handle, LONG flag);
  HRESULT FetchDiagnosticGrid(const WCHAR* keyPath, BSTR* failedComponent);

  // Diagnostic lines: nothing is written (S_OK) when the flag is off for the handle.
  HRESULT WriteDiagnostic(LONG handle, LONG flag, const WCHAR* text);
  HRESULT WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* text, LONG threadId,
                                     const WCHAR* context1, const WCHAR* context2);
  HRESULT WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* text, LONG threadId, LONG unused,
                                     const WCHAR* context2);
  HRESULT WriteFormatDiagnostic(LONG handle, LONG flag, const WCHAR* format, ...);
  HRESULT WriteFormatDiagnosticWithContext(LONG handle, LONG flag, LONG unused1, LONG unused2,
                                           const WCHAR* context1, const WCHAR* format, ...);
  HRESULT WriteFormatDiagnosticWithContext(LONG handle, LONG flag, LONG unused, const WCHAR* context1,
                                           const WCHAR* context2, const WCHAR* format, ...);
  HRESULT WriteDiagnosticMC(const WCHAR* sourceName, LONG handle, LONG flag, LONG messageNumber, VARIANT strings,
                            LONG threadId, LONG unusedNumber, const WCHAR* unusedText);

  HRESULT WriteData(const WCHAR* sourceName, LONG messageNumber, VARIANT strings);

  // Files.
  HRESULT OpenDiagnosticFile(const WCHAR* fileName, BOOL truncate);
  HRESULT OpenDataFile(const WCHAR* fileName, BOOL truncate);
  HRESULT CloseDiagnosticFile();
  HRESULT CloseDataFile();
  HRESULT CloseAll();
  HRESULT RecycleDiagFile(BOOL recycle);

  // Settings.
  HRESULT SetAppName(const WCHAR* name);
  HRESULT SetOutputPath(const WCHAR* path);
  HRESULT SetEnabled(BOOL enabled);
  HRESULT SetOpenDiagNotifyEvent(HANDLE event);
  HRESULT SetFileNamesWithProcessID(BOOL on);
  HRESULT SetHoldOntoPrevDiagFiles(BOOL on);
  HRESULT SetMaxStatementsPerDiagFile(ULONG count);
  HRESULT SetWriteDiagStatusLine(BOOL on);
  HRESULT SetWriteDataStatusLine(BOOL on);
  HRESULT SetRecordNewDiagFiles(BOOL on);
  HRESULT SetEventLogOnNewDiagFiles(BOOL on);
  void SetDiagSizeCallback(QeDiagSizeCallback callback);

  // Accessors.
  const WCHAR* CurrentAppName();
  const WCHAR* CurrentOutputPath();
  const WCHAR* CurrentDiagnosticFile();
  const WCHAR* CurrentDataFile();
  HRESULT GetAppName(BSTR* out);
  HRESULT GetOutputPath(BSTR* out);
  HRESULT GetDiagnosticFile(BSTR* out);
  HRESULT GetDataFile(BSTR* out);
  ULONG NumDiagStatements();
  BOOL IsDiskFull();
  BOOL IsDiagLoggingSuspended();

  // Background thread.
  HRESULT StartBackgroundThread();
  HRESULT StopBackgroundThread();
  void TickleBackgroundThread();

  // Hidden trace.
  HRESULT StartHiddenTrace(ULONG maxLines);
  HRESULT CommitHiddenTrace();
  HRESULT ClearHiddenTrace();
  HRESULT StopHiddenTrace();

  // Thread association and suppression; the port forms are not implemented (E_NOTIMPL).
  HRESULT AssociateThreadWithPortAndGuid(LONG threadId, const WCHAR* context1, const WCHAR* context2);
  HRESULT DisassociateThread(LONG threadId);
  HRESULT SetThreadDiags(LONG threadId, BOOL enabled);
  HRESULT AssociateThreadWithPort(LONG threadId, LONG port);
  HRESULT DisassociateThreadWithPort(LONG threadId, LONG port);
  HRESULT SetPortDiags(LONG port, BOOL enabled);
  HRESULT AssociateThreadWithPortAndGuid(LONG threadId, LONG port, const WCHAR* guid);

  // Application events (count further const WCHAR* texts in the second form).
  HRESULT LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId, VARIANT strings);
  HRESULT LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId, int count, ...);

  // Rendering for a viewer.
  HRESULT FormatLine(const WCHAR* line, BSTR* out);
  HRESULT FormatResourceMessage(const WCHAR* moduleName, ULONG messageId, VARIANT arguments, BSTR* out);
};

extern QE_LOGGER_API CQeLoggerDLL g_QeLogger;
