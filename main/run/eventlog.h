// The program's event-log source and writer: registration at every start, and events 1 to 6.
#pragma once

#include <cstdint>
#include <string>

namespace zy::mainrun {

constexpr const char* kEventSource = "PELVASTBackup";

// Events the program writes.
enum EventId : int32_t {
  kEventSilentRunBegins = 1,
  kEventSilentRunEnds = 2,
  kEventServerRefused = 3,
  kEventMessageBackupBegins = 4,
  kEventMessageBackupEnds = 5,
  kEventSilentRunFailed = 6,  // a silent run ended before its end, with the reason as its text
  kEventEarlierRunUnfinished = 7,  // at a run's start: an earlier run that never ended, or its folder
};

constexpr const char* kServerRefusedEventText =
    "This version of PELVAST export must be run on Orvane Zem 1.2(1) only.";

// objEventSource: registers "PELVASTBackup" in the Application log with its message files in the
// program's folder, one category and the supported types 5. Failure throws RunFailure.
void RegisterProgramEventSource(const std::string& programFolder);

// How the report of an earlier run that never ended begins: its log line and the text of its event 7.
constexpr const char* kUnfinishedRunReport = "(warning) the run that began at ";

// When the program's last run event in the machine's event log (1, 2 or 6) is event 1, that run
// began and never ended (killed, or the machine stopped): the time it was written (seconds since
// 1970). 0 when every run ended, when a later run already reported it (its event 7 stands after the
// event 1), or nothing can be read. A run of the same machine on another backup folder that is
// running now shows the same way.
uint32_t UnfinishedRunBegan();

// objEventLog. Every call that fails throws RunFailure.
class EventLogWriter {
 public:
  EventLogWriter() = default;
  ~EventLogWriter();
  EventLogWriter(const EventLogWriter&) = delete;
  EventLogWriter& operator=(const EventLogWriter&) = delete;

  void SetNumericSetting(int32_t value);        // set to 1 at the start of every run
  void SetSourceName(const std::string& name);  // "PELVASTBackup" right after
  void WriteEvent(int32_t id);
  void WriteEventText(int32_t id, const std::string& text);

 private:
  void Write(int32_t id, const std::string* text);
  std::string source_ = kEventSource;
  int32_t setting_ = 0;
  void* handle_ = nullptr;
};

}  // namespace zy::mainrun
