// Scheduled backups as cron files: one file per task in a cron.d folder. A task names the program to
// start, its arguments, its creator, a daily start time and whether it is disabled. Files written
// here carry those facts in comment lines; files of other origin are listed and shown from their
// first job line.
#pragma once

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zy::mainui {

// A failing task operation; what() is the description the schedule window logs.
class TaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScheduledTask {
  std::string name;
  std::string applicationName;         // the program file
  std::vector<std::string> arguments;  // its arguments, passed one by one
  std::string creator;
  bool disabled = false;
  // A daily trigger: runs at hour:minute every day from beginDay on. Files of other origin keep their
  // own schedule text in cronSchedule and have no daily trigger.
  bool daily = false;
  int hour = 0, minute = 0;
  std::time_t beginDay = 0;
  std::string cronSchedule;  // the five time fields of the job line
  std::string rawCommand;    // the job line's command, for files of other origin
  bool ours = true;

  // The arguments as one text, each quoted when it holds a blank.
  std::string CommandLine() const;
  // One text per trigger ("At 14:05 every day, starting 12/14/2026").
  std::vector<std::string> TriggerTexts() const;
  // The next start after now, when the task is enabled and its schedule is known.
  std::optional<std::time_t> NextRunTime(std::time_t now) const;
};

class CronTaskFolder {
 public:
  explicit CronTaskFolder(std::string folder);
  const std::string& folder() const { return folder_; }

  // Reads the folder again: every file whose name cron.d would run, sorted by name.
  void Refresh();
  const std::vector<std::string>& Names() const { return names_; }
  // The task of that name (exact file name), or of the 1-based position in Names().
  ScheduledTask Task(const std::string& name) const;
  ScheduledTask TaskAt(int position) const;
  // Stores the task under its name (replacing a file of that name); throws TaskError.
  void Save(const ScheduledTask& task) const;
  // Removes the task's file; throws TaskError.
  void Delete(const std::string& name) const;

  // Whether a name can be a file that cron.d runs: 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
  static bool IsValidTaskName(std::string_view name);
  // The file's text for a task; throws TaskError when the task cannot be written safely.
  static std::string Render(const ScheduledTask& task, const std::string& machineRoot, const std::string& user);
  // Reads a file's text back.
  static ScheduledTask Parse(const std::string& name, const std::string& text);

 private:
  std::string folder_;
  std::vector<std::string> names_;
};

// "HH:MM:SS DD-MMM-YYYY" of a local time, the month abbreviated in the user's locale.
std::string FormatRunTime(std::time_t t);

}  // namespace zy::mainui
