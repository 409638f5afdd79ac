// Every diagnostic line enters through one path: the flag test (no engine lock), the engine lock, a
// diagnostic file opened on demand, the suppressed-thread test, hidden trace, the statement count and
// the line writer. Application events go to the event log and, as a copy, into the diagnostic file.
#include <vector>

#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/logmgr_text.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/format.h"
#include "platform/os/eventlog.h"

// Turns each kind of write call into a Line and passes it down to the writer, or into the hidden
// trace. The public calls only fill in a Line and come through here, where a disabled flag ends
// the call with S_OK before a lock is taken. Application events join one step later, past the flag
// test, and data records take a path of their own to the data file. The engine lock is held from
// opening a file until the line is written, so that no other thread can swap the file in between.
HRESULT CQeLogMgr::WritePath(const Line& line) {
  if (!IsDiagnosticFlagEnabled(line.handle, line.flag)) return S_OK;
  try {
    CQeAutoLock engine(this, TRUE);
    return WritePathLocked(line);
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::WritePathLocked(const Line& line) {
  CQeAutoLock engine(this, TRUE);
  // Comes before the suppression and trace tests, so even a line that is then dropped or captured
  // can open the file.
  const HRESULT opened = EnsureDiagnosticFile();
  if (FAILED(opened)) return opened;
  if (IsSuppressed(line.threadId)) return S_OK;
  // Resolved before capture, so that a record carries the thread that logged it and not the one
  // that commits it.
  const DWORD threadId = line.threadId == -1 ? qelog::CurrentThreadId() : static_cast<DWORD>(line.threadId);
  // Captured lines are not counted here; CommitHiddenTrace counts them as it writes them.
  if (hiddenTraceOn_) {
    Capture(line, threadId);
    return S_OK;
  }
  CountStatement();
  return WriteLineTo(diagFile_.get(), line, threadId);
}

bool CQeLogMgr::IsSuppressed(LONG threadId) {
  if (!anySuppressed_.load()) return false;
  CQeTracedLock guard(&suppressedLock_, TRUE, nullptr);
  return suppressed_.count(static_cast<DWORD>(threadId)) != 0;
}

HRESULT CQeLogMgr::WriteDiagnostic(LONG handle, LONG flag, const WCHAR* message, LONG threadId,
                                   const WCHAR* context1) {
  return WriteDiagnosticWithContext(handle, flag, message, threadId, context1, nullptr);
}

HRESULT CQeLogMgr::WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* message, LONG threadId,
                                              const WCHAR* context1, const WCHAR* context2) {
  Line line;
  line.handle = handle;
  line.flag = flag;
  line.message = message;
  line.threadId = threadId;
  line.context1 = context1;
  line.context2 = context2;
  return WritePath(line);
}

HRESULT CQeLogMgr::WriteDiagnosticMC(const WCHAR* source, LONG handle, LONG flag, LONG number,
                                     const VARIANT& strings, LONG threadId, const WCHAR* context1) {
  Line line;
  line.source = source;
  line.handle = handle;
  line.flag = flag;
  line.number = number;
  line.strings = &strings;
  line.threadId = threadId;
  line.context1 = context1;
  return WritePath(line);
}

HRESULT CQeLogMgr::FormatAndWrite(LONG handle, LONG flag, const WCHAR* context1, const WCHAR* context2,
                                  const WCHAR* format, va_list args) {
  // Tested ahead of WritePath's own test to save the formatting of a line that would be dropped.
  if (!IsDiagnosticFlagEnabled(handle, flag)) return S_OK;
  // Room for 1,024 characters and a terminator. _vsnwprintf writes no terminator when the text
  // fills its count, hence the zero set below: a text of 1,500 characters keeps its first 1,024. A
  // null format gives an empty message.
  WCHAR buffer[1025] = {};
  if (format != nullptr) _vsnwprintf(buffer, 1024, format, args);
  buffer[1024] = 0;
  return WriteDiagnosticWithContext(handle, flag, buffer, -1, context1, context2);
}

HRESULT CQeLogMgr::WriteEngineLine(const WCHAR* message) {
  LONG handle = QE_DIAG_HANDLE_UNKNOWN;
  GetDiagnosticHandle(u"QeLogMgr", &handle, FALSE);
  return WriteDiagnostic(handle, 11, message, -1, nullptr);
}

HRESULT CQeLogMgr::LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId,
                                       const VARIANT& strings) {
  try {
    CQeAutoLock engine(this, TRUE);
    Line copy;
    copy.source = source;
    copy.number = eventId;
    copy.strings = &strings;
    copy.threadId = static_cast<LONG>(qelog::CurrentThreadId());
    // A copy that fails must not keep the event itself from the event log.
    try {
      WritePathLocked(copy);
    } catch (...) {
    }

    std::vector<const WCHAR*> texts;
    // Any other variant type is reported as an event without strings. The texts are borrowed from
    // the array, which has to stay alive until ReportEventW returns; 128 strings pass, 129 are
    // refused.
    if (strings.vt == (VT_ARRAY | VT_BSTR)) {
      if (strings.parray == nullptr || strings.parray->cDims != 1) return E_INVALIDARG;
      const ULONG count = strings.parray->rgsabound[0].cElements;
      if (count > 128) return E_LOGMGR_MAXBSTRS;
      BSTR* elements = static_cast<BSTR*>(strings.parray->pvData);
      for (ULONG i = 0; i < count; ++i) texts.push_back(elements[i] != nullptr ? elements[i] : u"");
    }
    HANDLE log = RegisterEventSourceW(nullptr, source);
    if (log == nullptr) return E_LOGMGR_FATAL;
    // The low 16 bits, sign-extended: 1004 stays 1004, while 40000 (0x9C40) becomes 0xFFFF9C40.
    const DWORD id = static_cast<DWORD>(static_cast<LONG>(static_cast<SHORT>(eventId & 0xFFFF)));
    const BOOL reported = ReportEventW(log, static_cast<WORD>(eventType), static_cast<WORD>(category), id, nullptr,
                                       static_cast<WORD>(texts.size()), 0, texts.empty() ? nullptr : texts.data(),
                                       nullptr);
    DeregisterEventSource(log);
    return reported ? S_OK : E_LOGMGR_FATAL;
  } catch (HRESULT hr) {
    return hr;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::WriteData(const WCHAR* source, LONG number, const VARIANT& strings) {
  try {
    CQeAutoLock engine(this, TRUE);
    if (!dataFile_) {
      const HRESULT opened = OpenDataFile(nullptr, TRUE);
      if (FAILED(opened)) return opened;
    }
    return WriteDataRecord(dataFile_.get(), source, number, strings);
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}
