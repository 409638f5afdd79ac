/*
 * Registers the program's source in the Application log, writes its events, and reads the log back
 * to find silent runs that began but were never closed. Writing and reading meet in the run id,
 * which the writer stores as the data of its events. UnfinishedRuns pairs beginnings with closings
 * by that id and asks RunIsGoing whether the process behind an open run still lives. A change to
 * the id's layout must therefore be made in MakeRunId and RunIsGoing together. The writer opens
 * its log handle at the first event and keeps it until the source name changes or the writer goes.
 */
#include "main/run/eventlog.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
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
  // Form_Load catches this failure, reports it and goes on with the start.
  if (rc != ERROR_SUCCESS)
    throw RunFailure(HRESULT_FROM_WIN32(rc), "Unable to register the event source " + std::string(kEventSource),
                     "objEventSource");
}

namespace {

// The boot this machine is in, as the kernel names it.
std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// When the process started, in clock ticks since the boot (field 22 of its stat); "" when it is gone.
std::string StartTicks(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t name = stat.rfind(')');  // the process's name may hold blanks and brackets
  if (name == std::string::npos) return {};
  std::istringstream fields(stat.substr(name + 1));
  std::string field;
  // The first word after the bracket is field 3, so the count starts there: in "12 (a b) S 1", "S"
  // is field 3 and "1" field 4.
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) return field;
  return {};
}

// Empty parts in the middle are kept, but one after a final separator is not: "a//b" gives three
// parts, "a/" gives one, and an empty text none.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

// Gives, for example, "<boot>/412/98765/1". The counter tells apart the writers of one process,
// which share the first three parts.
std::string MakeRunId() {
  static std::atomic<uint32_t> serial{0};
  const std::string pid = std::to_string(::getpid());
  return BootId() + "/" + pid + "/" + StartTicks(pid) + "/" + std::to_string(++serial);
}

}  // namespace

bool RunIsGoing(const std::string& run) {
  const std::vector<std::string> parts = Split(run, '/');
  // An empty start time must be refused here, since StartTicks also gives "" for a process that is
  // gone and the two would compare equal. Ticks count from the boot, so they mean nothing on
  // another one.
  if (parts.size() != 4 || parts[2].empty() || parts[0] != BootId()) return false;
  if (parts[1] == std::to_string(::getpid())) return false;
  // The process id alone would not do, as the system reuses ids; a later process with the same id
  // has another start time.
  return StartTicks(parts[1]) == parts[2];
}

std::vector<UnfinishedRun> UnfinishedRuns() {
  const std::u16string source = ToU16(kEventSource);
  const std::u16string log = EventLogOfSource(source);
  std::vector<UnfinishedRun> out;
  HANDLE h = OpenEventLogW(nullptr, reinterpret_cast<LPCWSTR>(log.c_str()));
  if (h == nullptr) return out;
  std::vector<BYTE> buf(64 * 1024);
  std::set<std::string> closed;  // runs whose end, failure or report stands after their event 1
  bool decided = false;
  // Records come newest first, so a run's closing event is met before its beginning, and a
  // beginning whose id is not yet in `closed` is still open.
  while (!decided) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      // The failed read did not move past the record, so the larger buffer gets the same one. A
      // record needing 64 MB or more ends the scan instead.
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buf.size() && needed < (64u << 20)) {
        buf.resize(needed);
        continue;
      }
      break;  // the oldest record was read, or the log cannot be read
    }
    for (DWORD pos = 0; pos < read && !decided;) {
      EventRecord r;
      if (!DecodeEventRecord(buf.data() + pos, read - pos, r)) {
        // Without a readable record the place of the next is unknown, so the scan stops and keeps
        // what it found.
        decided = true;
        break;
      }
      const DWORD length = reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + pos)->Length;
      // A zero length would leave `pos` where it is and repeat this record forever.
      if (length == 0) break;
      pos += length;
      if (r.source != source) continue;
      const std::string run(r.data.begin(), r.data.end());
      // Event 7 also tells of incomplete backup folders; only a text that begins like a run report
      // closes a run.
      const bool closes = r.eventId == kEventSilentRunEnds || r.eventId == kEventSilentRunFailed ||
                          (r.eventId == kEventEarlierRunUnfinished && !r.strings.empty() &&
                           ToU8(r.strings[0]).rfind(kUnfinishedRunReport, 0) == 0);
      if (closes) {
        if (run.empty()) decided = true;  // written before runs had ids: what came before it was settled
        closed.insert(run);
      } else if (r.eventId == kEventSilentRunBegins) {
        if (closed.count(run) == 0 && !RunIsGoing(run)) out.push_back({r.timeGenerated, run});
        // Beginnings without an id cannot be told apart, so the newest one is listed and the scan
        // ends.
        if (run.empty()) decided = true;
      }
    }
  }
  CloseEventLog(h);
  return out;
}

EventLogWriter::EventLogWriter() : runId_(MakeRunId()) {}

EventLogWriter::~EventLogWriter() {
  if (handle_ != nullptr) DeregisterEventSource(static_cast<HANDLE>(handle_));
}

void EventLogWriter::SetNumericSetting(int32_t value) { setting_ = value; }

void EventLogWriter::SetSourceName(const std::string& name) {
  // The open handle belongs to the old name; dropping it makes the next Write open one for the new
  // name.
  if (name != source_ && handle_ != nullptr) {
    DeregisterEventSource(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  source_ = name;
}

void EventLogWriter::WriteEvent(int32_t id) { Write(id, nullptr, runId_); }
void EventLogWriter::WriteEventText(int32_t id, const std::string& text) { Write(id, &text, runId_); }
void EventLogWriter::WriteRunReport(const std::string& text, const std::string& reportedRun) {
  Write(kEventEarlierRunUnfinished, &text, reportedRun);
}

void EventLogWriter::Write(int32_t id, const std::string* text, const std::string& data) {
  if (handle_ == nullptr) {
    const std::u16string source = ToU16(source_);
    handle_ = RegisterEventSourceW(nullptr, reinterpret_cast<LPCWSTR>(source.c_str()));
    if (handle_ == nullptr)
      throw RunFailure(HRESULT_FROM_WIN32(GetLastError()), "Unable to open the event log for " + source_, "objEventLog");
  }
  // Declared outside the block because `strings` points into it until ReportEventW returns.
  std::u16string wide;
  LPCWSTR strings[1] = {nullptr};
  WORD count = 0;
  if (text != nullptr) {
    wide = ToU16(*text);
    strings[0] = reinterpret_cast<LPCWSTR>(wide.c_str());
    count = 1;
  }
  std::vector<BYTE> bytes(data.begin(), data.end());
  if (!ReportEventW(static_cast<HANDLE>(handle_), EventType(id), 0, static_cast<DWORD>(id), nullptr, count,
                    static_cast<DWORD>(bytes.size()), count ? strings : nullptr, bytes.empty() ? nullptr : bytes.data()))
    throw RunFailure(HRESULT_FROM_WIN32(GetLastError()), "Unable to write event " + std::to_string(id), "objEventLog");
}

}  // namespace zy::mainrun
