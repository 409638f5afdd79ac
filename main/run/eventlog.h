// The program's event-log source and writer: registration at every start, and events 1 to 6.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Every event the program writes carries, as its data, the run that writes it: its run id, which
// names the machine's boot, the process (its id and start time) and the run within the process. The
// report of a run that never ended (event 7) carries the id of the run it reports instead. So event 1
// says which run began, and events 2 and 6 and a report close that run alone: a run refused at its
// start, a run on another backup folder and a windowed run leave every other run open.
struct UnfinishedRun {
  uint32_t began = 0;  // when its event 1 was written (seconds since 1970)
  std::string run;     // its run id; empty for an event 1 written without one
};

// The runs whose event 1 stands in the machine's event log with no event 2, 6 or report of the same
// run after it, and whose process is gone (killed, or the machine stopped), newest first. A run still
// going (another backup folder's, or one this windowed run started beside) is not among them. An
// event 2, 6 or report without a run id (written before runs had ids) closes every run before it.
std::vector<UnfinishedRun> UnfinishedRuns();

// Whether the run of that id is going now: its process is the one named, on this boot, and it is
// not this process (which runs one run at a time, so an earlier run of it is over).
bool RunIsGoing(const std::string& run);

// objEventLog. Every call that fails throws RunFailure.
class EventLogWriter {
 public:
  EventLogWriter();
  ~EventLogWriter();
  EventLogWriter(const EventLogWriter&) = delete;
  EventLogWriter& operator=(const EventLogWriter&) = delete;

  void SetNumericSetting(int32_t value);        // set to 1 at the start of every run
  void SetSourceName(const std::string& name);  // "PELVASTBackup" right after
  void WriteEvent(int32_t id);
  void WriteEventText(int32_t id, const std::string& text);
  // Event 7 reporting a run that never ended: its data names that run, not this one.
  void WriteRunReport(const std::string& text, const std::string& reportedRun);
  // The id this writer's events carry: one for each writer (a run holds one).
  const std::string& runId() const { return runId_; }

 private:
  void Write(int32_t id, const std::string* text, const std::string& data);
  std::string runId_;
  std::string source_ = kEventSource;
  int32_t setting_ = 0;
  void* handle_ = nullptr;
};

}  // namespace zy::mainrun
