#include "main/run/eventlog.h"

#include <vector>

#include "main/run/vbrt.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"

namespace zy::mainrun {
namespace {

// Error events for the refusals and failures; information for the rest.
WORD EventType(int32_t id) {
  if (id == kEventEarlierRunUnfinished) return EVENTLOG_WARNING_TYPE;
  return (id == kEventServerRefused || id == kEventSilentRunFailed) ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void RegisterProgramEventSource(const std::string& programFolder) {
  EventSourceInfo info;
  info.eventMessageFile = ToU16(programFolder + "/EVT_PELVASTBackup.dll");
  info.categoryMessageFile = ToU16(programFolder + "/CAT_PELVASTBackup.dll");
  info.categoryCount = 1;
  info.parameterMessageFile = ToU16(programFolder + "/PARAM_PELVASTBackup.dll");
  info.typesSupported = 5;
  const DWORD rc = InstallEventSource(u"Application", ToU16(kEventSource), info);
  if (rc != ERROR_SUCCESS)
    throw RunFailure(HRESULT_FROM_WIN32(rc), "Unable to register the event source " + std::string(kEventSource),
                     "objEventSource");
}

uint32_t UnfinishedRunBegan() {
  const std::u16string source = ToU16(kEventSource);
  const std::u16string log = EventLogOfSource(source);
  HANDLE h = OpenEventLogW(nullptr, reinterpret_cast<LPCWSTR>(log.c_str()));
  if (h == nullptr) return 0;
  std::vector<BYTE> buf(64 * 1024);
  uint32_t began = 0;
  bool decided = false;
  while (!decided) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buf.size() && needed < (64u << 20)) {
        buf.resize(needed);
        continue;
      }
      break;  // the oldest record was read, or the log cannot be read
    }
    for (DWORD pos = 0; pos < read && !decided;) {
      EventRecord r;
      if (!DecodeEventRecord(buf.data() + pos, read - pos, r)) {
        decided = true;
        break;
      }
      const DWORD length = reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + pos)->Length;
      if (length == 0) break;
      pos += length;
      if (r.source != source) continue;
      if (r.eventId == kEventSilentRunBegins) {
        began = r.timeGenerated;
        decided = true;
      } else if (r.eventId == kEventSilentRunEnds || r.eventId == kEventSilentRunFailed) {
        decided = true;
      } else if (r.eventId == kEventEarlierRunUnfinished && !r.strings.empty() &&
                 ToU8(r.strings[0]).rfind(kUnfinishedRunReport, 0) == 0) {
        decided = true;  // reported once already
      }
    }
  }
  CloseEventLog(h);
  return began;
}

EventLogWriter::~EventLogWriter() {
  if (handle_ != nullptr) DeregisterEventSource(static_cast<HANDLE>(handle_));
}

void EventLogWriter::SetNumericSetting(int32_t value) { setting_ = value; }

void EventLogWriter::SetSourceName(const std::string& name) {
  if (name != source_ && handle_ != nullptr) {
    DeregisterEventSource(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  source_ = name;
}

void EventLogWriter::WriteEvent(int32_t id) { Write(id, nullptr); }
void EventLogWriter::WriteEventText(int32_t id, const std::string& text) { Write(id, &text); }

void EventLogWriter::Write(int32_t id, const std::string* text) {
  if (handle_ == nullptr) {
    const std::u16string source = ToU16(source_);
    handle_ = RegisterEventSourceW(nullptr, reinterpret_cast<LPCWSTR>(source.c_str()));
    if (handle_ == nullptr)
      throw RunFailure(HRESULT_FROM_WIN32(GetLastError()), "Unable to open the event log for " + source_, "objEventLog");
  }
  std::u16string wide;
  LPCWSTR strings[1] = {nullptr};
  WORD count = 0;
  if (text != nullptr) {
    wide = ToU16(*text);
    strings[0] = reinterpret_cast<LPCWSTR>(wide.c_str());
    count = 1;
  }
  if (!ReportEventW(static_cast<HANDLE>(handle_), EventType(id), 0, static_cast<DWORD>(id), nullptr, count, 0,
                    count ? strings : nullptr, nullptr))
    throw RunFailure(HRESULT_FROM_WIN32(GetLastError()), "Unable to write event " + std::to_string(id), "objEventLog");
}

}  // namespace zy::mainrun
