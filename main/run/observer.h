// What a window shows of a run. The run calls these on its one thread; the default does nothing, so a
// silent run needs no observer.
#pragma once

#include <cstdint>
#include <string>

namespace zy::mainrun {

// Colour of a line in the log box: black by default, red for a counted error line, yellow for a
// counted warning line, green for a kept debug line.
enum class LineKind { Normal, Error, Warning, Debug };

struct ServerCounts {
  int32_t voiceMailUsers = 0;
  int32_t routingRules = 0;
  int32_t callHandlers = 0;
  int32_t distributionLists = 0;
  int32_t total = 0;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A logged line meant for the log box (without its line break).
  virtual void LogLine(const std::string& text, LineKind kind) { (void)text, (void)kind; }
  // lblCurrentStage and lblCurrentObject.
  virtual void StageChanged(const std::string& label) { (void)label; }
  virtual void CurrentObjectChanged(const std::string& name) { (void)name; }
  // The four object counts of an interactive start.
  virtual void CountsRead(const ServerCounts& counts) { (void)counts; }
  // A message box with an OK button; only asked for when the run is not silent.
  virtual void ShowMessage(const std::string& text) { (void)text; }
  // A message box with OK and Cancel buttons; true for OK. Only asked in an interactive run.
  virtual bool AskOkCancel(const std::string& text) {
    (void)text;
    return false;
  }
  // Shows the run's log file to the user, without waiting.
  virtual void OpenLogViewer(const std::string& path) { (void)path; }
  // The run has begun (buttons off, wait cursor) or given the cursor back.
  virtual void RunStateChanged(bool running) { (void)running; }
  // After every kept log line: the window may handle its pending events here.
  virtual void ProcessEvents() {}
};

}  // namespace zy::mainrun
