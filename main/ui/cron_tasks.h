// Scheduled backups as cron files: one file per task in a cron.d folder. A task names the program to
// start, its arguments, its creator, a daily start time and whether it is disabled. Every file written
// here begins with a marker line that names it; the folder is shared with the machine's own jobs, so
// a file without that line is never listed, read, replaced or deleted.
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
  // A daily trigger: runs at hour:minute every day from beginDay on.
  bool daily = false;
  int hour = 0, minute = 0;
  std::time_t beginDay = 0;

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

  // Reads the folder again: the files this program wrote (those with the marker line), by name.
  void Refresh();
  const std::vector<std::string>& Names() const { return names_; }
  // Whether the folder holds a file of that name, of any origin.
  bool FileExists(const std::string& name) const;
  // The task of that name (exact file name), or of the 1-based position in Names(); a file without
  // the marker is no task.
  ScheduledTask Task(const std::string& name) const;
  ScheduledTask TaskAt(int position) const;
  // Stores the task under its name, replacing only a task file of that name; throws TaskError.
  void Save(const ScheduledTask& task) const;
  // Removes the task's file, only when it is a task file; throws TaskError.
  void Delete(const std::string& name) const;

  // Whether a name can be a file that cron.d runs: 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
  static bool IsValidTaskName(std::string_view name);
  // The file's text for a task; throws TaskError when the task cannot be written safely.
  static std::string Render(const ScheduledTask& task, const std::string& machineRoot, const std::string& user);
  // Whether a file's text is a task file of that name: its first line is the marker naming it.
  static bool IsTaskFile(const std::string& name, const std::string& text);
  // Reads a task file's text back; throws TaskError for a file that is not one.
  static ScheduledTask Parse(const std::string& name, const std::string& text);

 private:
  // The file's text when it is a task file of that name.
  std::optional<std::string> ReadTaskFile(const std::string& name) const;

  std::string folder_;
  std::vector<std::string> names_;
};

// "HH:MM:SS DD-MMM-YYYY" of a local time, the month abbreviated in the user's locale.
std::string FormatRunTime(std::time_t t);

}  // namespace zy::mainui
