/*
 * Sends an event to the log manager and falls back to a direct event-log write whenever that path
 * ends in failure.
 */
#include "common/qelogmgrevent.h"

#include <vector>

#include "common/qeserverhooks.h"
#include "common/qevariantarray.h"
#include "platform/os/eventlog.h"

HRESULT LogMgrEvent(const WCHAR* source, WORD type, WORD category, DWORD eventId, DWORD count, const WCHAR** texts) {
  // This return comes before the fallback, so a missing text array writes nothing anywhere; a
  // count of 0 may come with a null array.
  if (count > 0 && texts == nullptr) return E_INVALIDARG;
  HRESULT hr = kQeLogManagerAbsent;
  if (IQeLogManager* manager = QeGetLogManager()) {
    CQeBstrArray strings;
    hr = S_OK;
    // Null texts become empty strings so later inserts keep their numbers. The first failed Add
    // ends the loop, skips the manager and leads to the direct write.
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) hr = strings.Add(texts[i] ? texts[i] : u"");
    if (SUCCEEDED(hr)) {
      const VARIANT& v = strings.GetVariant();
      LONG cat = category, id = static_cast<LONG>(eventId);
      if (type == EVENTLOG_INFORMATION_TYPE) hr = manager->LogInfoEvent(source, cat, id, v);
      else if (type == EVENTLOG_WARNING_TYPE) hr = manager->LogWarningEvent(source, cat, id, v);
      else hr = manager->LogErrorEvent(source, cat, id, v);
    }
  }
  if (FAILED(hr)) {
    // Without the log manager the event still reaches the event log; failures here are not reported.
    if (HANDLE log = RegisterEventSourceW(nullptr, source)) {
      std::vector<LPCWSTR> list(texts, texts + count);
      ReportEventW(log, type, category, eventId, nullptr, static_cast<WORD>(count), 0, list.data(), nullptr);
      DeregisterEventSource(log);
    }
  }
  // Still the manager path's result; the direct write does not change it.
  return hr;
}

HRESULT LogMgrErrorEvent(const WCHAR* source, DWORD eventId, DWORD count, const WCHAR** texts) {
  return LogMgrEvent(source, EVENTLOG_ERROR_TYPE, 0, eventId, count, texts);
}
