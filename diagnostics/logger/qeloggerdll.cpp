// The exported facade: every method forwards to the process's engine.
#include "diagnostics/logger/qeloggerdll.h"

#include <new>

#include "common/qevariantarray.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"

namespace qelog {

// Builds the engine on the first call; C++ makes other threads wait while a local static is being
// initialized, so there is one construction.
CQeLogMgr& Engine() {
  // Never destroyed: other libraries may log from their own static destructors after ours ran.
  alignas(CQeLogMgr) static unsigned char storage[sizeof(CQeLogMgr)];
  // Only a pointer is static here, and a pointer has no destructor to run at exit, so the object
  // in the storage stays in place.
  static CQeLogMgr* const engine = new (storage) CQeLogMgr();
  return *engine;
}

namespace {

// Made when the library loads (the engine with it); when it unloads, the thread is joined and the
// files are closed.
struct LibraryLifetime {
  LibraryLifetime() { Engine(); }
  // Shutdown rather than a destructor call: a later call through Engine() still reaches a
  // constructed object.
  ~LibraryLifetime() { Engine().Shutdown(); }
};
// Nothing reads it; its constructor and destructor are its whole use, so it must not be removed as
// unused.
const LibraryLifetime g_lifetime;

}  // namespace
}  // namespace qelog

using qelog::Engine;

// No method below uses a member of its own object, so any other CQeLoggerDLL instance shares this
// one's files and settings.
CQeLoggerDLL g_QeLogger;

HRESULT CQeLoggerDLL::GetDiagnosticHandle(const WCHAR* componentName, LONG* handle, BOOL create) {
  return Engine().GetDiagnosticHandle(componentName, handle, create);
}
HRESULT CQeLoggerDLL::GetDiagnosticFlagEnabled(LONG handle, LONG flag, int* enabled) {
  return Engine().GetDiagnosticFlagEnabled(handle, flag, enabled);
}
BOOL CQeLoggerDLL::IsDiagnosticFlagEnabled(LONG handle, LONG flag) {
  return Engine().IsDiagnosticFlagEnabled(handle, flag);
}
HRESULT CQeLoggerDLL::FetchDiagnosticGrid(const WCHAR* keyPath, BSTR* failedComponent) {
  return Engine().FetchDiagnosticGrid(keyPath, failedComponent);
}

// The -1 is resolved to the calling thread in WritePathLocked.
HRESULT CQeLoggerDLL::WriteDiagnostic(LONG handle, LONG flag, const WCHAR* text) {
  return Engine().WriteDiagnostic(handle, flag, text, -1, nullptr);
}
HRESULT CQeLoggerDLL::WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* text, LONG threadId,
                                                 const WCHAR* context1, const WCHAR* context2) {
  return Engine().WriteDiagnosticWithContext(handle, flag, text, threadId, context1, context2);
}
// The unnamed LONG is ignored and the first context goes on as null. The type of the fifth
// argument picks the overload: a nullptr there selects the one above.
HRESULT CQeLoggerDLL::WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* text, LONG threadId, LONG,
                                                 const WCHAR* context2) {
  return Engine().WriteDiagnosticWithContext(handle, flag, text, threadId, nullptr, context2);
}

// The flag is tested before the arguments are touched, so a disabled line costs little. The
// argument list is read by one call and ended before the return; text beyond 1,024 characters is
// cut in FormatAndWrite.
HRESULT CQeLoggerDLL::WriteFormatDiagnostic(LONG handle, LONG flag, const WCHAR* format, ...) {
  if (!Engine().IsDiagnosticFlagEnabled(handle, flag)) return S_OK;
  va_list args;
  va_start(args, format);
  const HRESULT hr = Engine().FormatAndWrite(handle, flag, nullptr, nullptr, format, args);
  va_end(args);
  return hr;
}
// Both unnamed LONGs are ignored, and the line counts as the calling thread's.
HRESULT CQeLoggerDLL::WriteFormatDiagnosticWithContext(LONG handle, LONG flag, LONG, LONG, const WCHAR* context1,
                                                       const WCHAR* format, ...) {
  if (!Engine().IsDiagnosticFlagEnabled(handle, flag)) return S_OK;
  va_list args;
  va_start(args, format);
  const HRESULT hr = Engine().FormatAndWrite(handle, flag, context1, nullptr, format, args);
  va_end(args);
  return hr;
}
// Told from the overload above by its fourth argument: text here, a LONG there.
HRESULT CQeLoggerDLL::WriteFormatDiagnosticWithContext(LONG handle, LONG flag, LONG, const WCHAR* context1,
                                                       const WCHAR* context2, const WCHAR* format, ...) {
  if (!Engine().IsDiagnosticFlagEnabled(handle, flag)) return S_OK;
  va_list args;
  va_start(args, format);
  const HRESULT hr = Engine().FormatAndWrite(handle, flag, context1, context2, format, args);
  va_end(args);
  return hr;
}
// The VARIANT is copied as a plain structure, without the array it points to. Nothing here frees
// that array, so it stays the caller's. The last two arguments are ignored.
HRESULT CQeLoggerDLL::WriteDiagnosticMC(const WCHAR* sourceName, LONG handle, LONG flag, LONG messageNumber,
                                        VARIANT strings, LONG threadId, LONG, const WCHAR*) {
  return Engine().WriteDiagnosticMC(sourceName, handle, flag, messageNumber, strings, threadId, nullptr);
}

HRESULT CQeLoggerDLL::WriteData(const WCHAR* sourceName, LONG messageNumber, VARIANT strings) {
  return Engine().WriteData(sourceName, messageNumber, strings);
}

HRESULT CQeLoggerDLL::OpenDiagnosticFile(const WCHAR* fileName, BOOL truncate) {
  return Engine().OpenDiagnosticFile(fileName, truncate);
}
HRESULT CQeLoggerDLL::OpenDataFile(const WCHAR* fileName, BOOL truncate) {
  return Engine().OpenDataFile(fileName, truncate);
}
HRESULT CQeLoggerDLL::CloseDiagnosticFile() { return Engine().CloseDiagnosticFile(); }
HRESULT CQeLoggerDLL::CloseDataFile() { return Engine().CloseDataFile(); }
HRESULT CQeLoggerDLL::CloseAll() { return Engine().CloseAll(); }
// The background pass calls the same engine method, TRUE while space is short and FALSE once it is
// back, so it can override what a caller sets here.
HRESULT CQeLoggerDLL::RecycleDiagFile(BOOL recycle) { return Engine().RecycleDiagFile(recycle); }

// Names only files made from now on; an open file keeps its name. Null gives an empty name.
HRESULT CQeLoggerDLL::SetAppName(const WCHAR* name) { return Engine().SetAppName(name); }
// A folder that cannot be made is no error: the engine falls back to "Logs/" or "./" and still
// returns S_OK. CurrentOutputPath tells which folder is in use.
HRESULT CQeLoggerDLL::SetOutputPath(const WCHAR* path) { return Engine().SetOutputPath(path); }
HRESULT CQeLoggerDLL::SetEnabled(BOOL enabled) { return Engine().SetEnabled(enabled); }
// The handle is stored as it is, not duplicated, so the event has to stay open while it is set
// here.
HRESULT CQeLoggerDLL::SetOpenDiagNotifyEvent(HANDLE event) { return Engine().SetOpenDiagNotifyEvent(event); }
// Can rename the open diagnostic file. S_OK comes back even if that fails; the failure is told in
// a fallback entry.
HRESULT CQeLoggerDLL::SetFileNamesWithProcessID(BOOL on) { return Engine().SetFileNamesWithProcessID(on); }
HRESULT CQeLoggerDLL::SetHoldOntoPrevDiagFiles(BOOL on) { return Engine().SetHoldOntoPrevDiagFiles(on); }
HRESULT CQeLoggerDLL::SetMaxStatementsPerDiagFile(ULONG count) { return Engine().SetMaxStatementsPerDiagFile(count); }
HRESULT CQeLoggerDLL::SetWriteDiagStatusLine(BOOL on) { return Engine().SetWriteDiagStatusLine(on); }
HRESULT CQeLoggerDLL::SetWriteDataStatusLine(BOOL on) { return Engine().SetWriteDataStatusLine(on); }
HRESULT CQeLoggerDLL::SetRecordNewDiagFiles(BOOL on) { return Engine().SetRecordNewDiagFiles(on); }
HRESULT CQeLoggerDLL::SetEventLogOnNewDiagFiles(BOOL on) { return Engine().SetEventLogOnNewDiagFiles(on); }
// The background thread calls it with the engine lock held, so it must be quick and must not wait
// for a thread that is itself logging. It gets the size of the other diagnostic files plus the
// current one: 30 MB and 5 MB give 35 MB.
void CQeLoggerDLL::SetDiagSizeCallback(QeDiagSizeCallback callback) { Engine().SetDiagSizeCallback(callback); }

// The four Current pointers belong to the engine and must not be freed. After a change an earlier
// pointer stays readable but shows the old text.
const WCHAR* CQeLoggerDLL::CurrentAppName() { return Engine().CurrentAppName(); }
const WCHAR* CQeLoggerDLL::CurrentOutputPath() { return Engine().CurrentOutputPath(); }
const WCHAR* CQeLoggerDLL::CurrentDiagnosticFile() { return Engine().CurrentDiagnosticFile(); }
const WCHAR* CQeLoggerDLL::CurrentDataFile() { return Engine().CurrentDataFile(); }
// The four Get calls return a new BSTR, which the caller frees with SysFreeString; a null `out`
// gives E_INVALIDARG.
HRESULT CQeLoggerDLL::GetAppName(BSTR* out) { return Engine().GetAppName(out); }
HRESULT CQeLoggerDLL::GetOutputPath(BSTR* out) { return Engine().GetOutputPath(out); }
HRESULT CQeLoggerDLL::GetDiagnosticFile(BSTR* out) { return Engine().GetDiagnosticFile(out); }
HRESULT CQeLoggerDLL::GetDataFile(BSTR* out) { return Engine().GetDataFile(out); }
ULONG CQeLoggerDLL::NumDiagStatements() { return Engine().NumDiagStatements(); }
BOOL CQeLoggerDLL::IsDiskFull() { return Engine().IsDiskFull(); }
BOOL CQeLoggerDLL::IsDiagLoggingSuspended() { return Engine().IsDiagLoggingSuspended(); }

// S_OK does not prove that a thread runs: it is also returned when the thread could not be
// created. A call while one is running changes nothing.
HRESULT CQeLoggerDLL::StartBackgroundThread() { return Engine().StartBackgroundThread(); }
// Waits for the current pass to end, except on the background thread itself, where it only signals
// the stop.
HRESULT CQeLoggerDLL::StopBackgroundThread() { return Engine().StopBackgroundThread(); }
void CQeLoggerDLL::TickleBackgroundThread() { Engine().TickleBackgroundThread(); }

// Start comes first; Commit writes the held lines and leaves tracing on, while Clear and Stop drop
// them unwritten.
HRESULT CQeLoggerDLL::StartHiddenTrace(ULONG maxLines) { return Engine().StartHiddenTrace(maxLines); }
HRESULT CQeLoggerDLL::CommitHiddenTrace() { return Engine().CommitHiddenTrace(); }
HRESULT CQeLoggerDLL::ClearHiddenTrace() { return Engine().ClearHiddenTrace(); }
HRESULT CQeLoggerDLL::StopHiddenTrace() { return Engine().StopHiddenTrace(); }

HRESULT CQeLoggerDLL::AssociateThreadWithPortAndGuid(LONG threadId, const WCHAR* context1, const WCHAR* context2) {
  return Engine().AssociateThreadWithPortAndGuid(threadId, context1, context2);
}
HRESULT CQeLoggerDLL::DisassociateThread(LONG threadId) { return Engine().DisassociateThread(threadId); }
HRESULT CQeLoggerDLL::SetThreadDiags(LONG threadId, BOOL enabled) { return Engine().SetThreadDiags(threadId, enabled); }
// The four calls that return E_NOTIMPL ignore their arguments and change nothing.
HRESULT CQeLoggerDLL::AssociateThreadWithPort(LONG, LONG) { return E_NOTIMPL; }
HRESULT CQeLoggerDLL::DisassociateThreadWithPort(LONG, LONG) { return E_NOTIMPL; }
HRESULT CQeLoggerDLL::SetPortDiags(LONG, BOOL) { return E_NOTIMPL; }
HRESULT CQeLoggerDLL::AssociateThreadWithPortAndGuid(LONG, LONG, const WCHAR*) { return E_NOTIMPL; }

HRESULT CQeLoggerDLL::LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId,
                                          VARIANT strings) {
  return Engine().LogApplicationEvent(eventType, source, category, eventId, strings);
}
// `count` must match the arguments after it, each a const WCHAR*: va_arg cannot check either, and
// a wrong count or type is undefined behaviour. More than 128 strings give E_LOGMGR_MAXBSTRS.
HRESULT CQeLoggerDLL::LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId, int count,
                                          ...) {
  CQeBstrArray strings;
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) strings.Add(va_arg(args, const WCHAR*));
  va_end(args);
  return Engine().LogApplicationEvent(eventType, source, category, eventId, strings.GetVariant());
}

HRESULT CQeLoggerDLL::FormatLine(const WCHAR* line, BSTR* out) { return Engine().FormatLine(line, out); }
HRESULT CQeLoggerDLL::FormatResourceMessage(const WCHAR* moduleName, ULONG messageId, VARIANT arguments, BSTR* out) {
  return Engine().FormatResourceMessage(moduleName, messageId, arguments, out);
}
