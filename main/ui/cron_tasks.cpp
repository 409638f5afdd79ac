/*
 * Keeps scheduled backup tasks as files in a cron folder, one file per task: comment lines carry
 * the fields and a final line is the job cron runs. Save renders a task and publishes the file,
 * while Task reads one back through Parse, which takes the fields from the comments and not from
 * the job, so both must be written from the same task. Refresh collects the names that TaskAt
 * counts through, so it has to run first. A file counts as a task only if its marker line bears
 * its own name.
 */
#include "main/ui/cron_tasks.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/publish_file.h"

namespace fs = std::filesystem;

namespace zy::mainui {
namespace {

// The first line of every file written here, followed by the task's (and file's) name.
constexpr const char* kMarker = "# PelvastExportZem12 scheduled backup task ";

// Single-quoted for the shell cron hands the job line to.
std::string ShellQuote(const std::string& s) {
  // Within single quotes the shell takes every character literally except the quote itself, which
  // is closed, escaped and reopened: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A value that goes into the file must stay on its line; cron turns "%" in a job line into a line
// break, so it cannot stand in the command either.
void CheckWritable(const std::string& what, const std::string& value, bool inCommand) {
  for (char c : value) {
    if (c == '\n' || c == '\r' || c == '\0' || (inCommand && c == '%'))
      throw TaskError("The " + what + " holds a character that cannot be scheduled: " + value);
  }
}

std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string ScheduledTask::CommandLine() const {
  std::string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out += ' ';
    // An empty argument is written as "" so that it stays visible: -x, a b and an empty one give
    // -x "a b" "". Render does its own quoting for the shell.
    out += a.find_first_of(" \t") == std::string::npos && !a.empty() ? a : "\"" + a + "\"";
  }
  return out;
}

std::vector<std::string> ScheduledTask::TriggerTexts() const {
  if (!daily) return {};
  const std::tm b = Local(beginDay);
  char text[96];
  std::snprintf(text, sizeof text, "At %02d:%02d every day, starting %d/%d/%04d", hour, minute, b.tm_mon + 1, b.tm_mday,
                b.tm_year + 1900);
  return {text};
}

// Tries the start time on three successive days, beginning with the later of now and beginDay. At
// 03:00 a task set for 02:30 has missed today's run, so tomorrow's is returned.
std::optional<std::time_t> ScheduledTask::NextRunTime(std::time_t now) const {
  if (disabled || !daily) return std::nullopt;
  std::tm day = Local(std::max(now, beginDay));
  for (int i = 0; i < 3; ++i) {
    std::tm at = day;
    // May run past the end of the month; mktime turns day 32 of January into February 1.
    at.tm_mday += i;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = 0;
    // Worked out afresh for each day, as daylight saving can change between them.
    at.tm_isdst = -1;
    const std::time_t t = std::mktime(&at);
    // Start times have no seconds, so the margin of 59 admits a run in beginDay's own minute: with
    // beginDay at 10:30:45, a 10:30 task gives 10:30:00, which still counts.
    if (t > now && t >= beginDay - 59) return t;
  }
  return std::nullopt;
}

CronTaskFolder::CronTaskFolder(std::string folder) : folder_(std::move(folder)) {}

// With neither slash nor dot allowed, a name cannot lead out of the folder or match a staging file
// that begins with a dot.
bool CronTaskFolder::IsValidTaskName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void CronTaskFolder::Refresh() {
  names_.clear();
  std::error_code ec;
  // Errors go to ec and end the loop instead of throwing, so a folder that cannot be opened gives
  // an empty list.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ReadTaskFile(name)) names_.push_back(name);
  }
  // Directory order is unspecified; sorting gives the positions TaskAt takes a steady meaning.
  std::sort(names_.begin(), names_.end());
}

bool CronTaskFolder::FileExists(const std::string& name) const {
  std::error_code ec;
  return !name.empty() && name.find('/') == std::string::npos && fs::exists(fs::path(folder_) / name, ec);
}

// An invalid name, an absent or unreadable file and somebody else's file all give nullopt, so
// callers cannot tell these apart.
std::optional<std::string> CronTaskFolder::ReadTaskFile(const std::string& name) const {
  if (!IsValidTaskName(name)) return std::nullopt;
  const fs::path path = fs::path(folder_) / name;
  std::error_code ec;
  // Task files are small; a large file is somebody else's.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > 64 * 1024 || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (!IsTaskFile(name, text.str())) return std::nullopt;
  return text.str();
}

ScheduledTask CronTaskFolder::Task(const std::string& name) const {
  const auto text = ReadTaskFile(name);
  if (!text) throw TaskError("The task " + name + " does not exist");
  return Parse(name, *text);
}

// Positions start at 1 and refer to the last Refresh. The file itself is read again, so a task
// deleted since then throws.
ScheduledTask CronTaskFolder::TaskAt(int position) const {
  if (position < 1 || position > static_cast<int>(names_.size()))
    throw TaskError("No task at position " + std::to_string(position));
  return Task(names_[static_cast<size_t>(position - 1)]);
}

bool CronTaskFolder::IsTaskFile(const std::string& name, const std::string& text) {
  const std::string first = kMarker + name;
  // The name must be followed by a line end; otherwise a file called night would pass with the
  // marker of night2.
  return text.compare(0, first.size(), first) == 0 && text.size() > first.size() &&
         (text[first.size()] == '\n' || text[first.size()] == '\r');
}

// Makes every check before it writes any text, so a task that cannot be represented throws and
// yields nothing.
std::string CronTaskFolder::Render(const ScheduledTask& task, const std::string& machineRoot, const std::string& user) {
  if (!IsValidTaskName(task.name)) throw TaskError("The task name " + task.name + " cannot be a task file name");
  if (task.applicationName.empty()) throw TaskError("The task has no program file");
  // The program and its arguments appear in the job line too, so "%" is refused for them; the
  // creator and the machine root stay out of it.
  CheckWritable("program file", task.applicationName, true);
  for (const auto& a : task.arguments) CheckWritable("command line", a, true);
  CheckWritable("creator", task.creator, false);
  CheckWritable("machine root", machineRoot, false);
  // The root is written between double quotes without escaping, so a quote inside would end it
  // early.
  if (machineRoot.find('"') != std::string::npos) throw TaskError("The machine root holds a quote: " + machineRoot);
  // The user is a blank-separated field of the job line; a blank in it would push its remainder
  // into the command.
  if (user.empty() || user.find_first_of(" \t\n\r") != std::string::npos) throw TaskError("No user to run the task as");
  if (task.hour < 0 || task.hour > 23 || task.minute < 0 || task.minute > 59) throw TaskError("Invalid start time");

  std::ostringstream out;
  out << kMarker << task.name << "\n";
  // Parse looks for these exact keys, so a change here needs the same change there. Arguments take
  // a line each, which keeps their order and inner blanks.
  out << "# Program: " << task.applicationName << "\n";
  for (const auto& a : task.arguments) out << "# Argument: " << a << "\n";
  out << "# Creator: " << task.creator << "\n";
  out << "# Daily: " << task.hour << ":" << task.minute << "\n";
  out << "# BeginDay: " << static_cast<long long>(task.beginDay) << "\n";
  out << "# Disabled: " << (task.disabled ? "yes" : "no") << "\n";
  out << "SHELL=/bin/sh\n";
  // Cron does not hand the saving process's environment to the job, so the root travels in the
  // file.
  if (!machineRoot.empty()) out << "ZY_MACHINE_ROOT=\"" << machineRoot << "\"\n";
  // Minute comes before hour: a task for 02:05 run as root starts with "5 2 * * * root".
  std::string job = std::to_string(task.minute) + " " + std::to_string(task.hour) + " * * * " + user + " " +
                    ShellQuote(task.applicationName);
  for (const auto& a : task.arguments) job += " " + ShellQuote(a);
  // A disabled task keeps its job line as a comment, which cron ignores.
  out << (task.disabled ? "# " : "") << job << "\n";
  return out.str();
}

ScheduledTask CronTaskFolder::Parse(const std::string& name, const std::string& text) {
  if (!IsTaskFile(name, text)) throw TaskError("The task " + name + " does not exist");
  ScheduledTask task;
  task.name = name;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("# ", 0) != 0) continue;
    const std::string body = line.substr(2);
    // Splits at the first ": ", so a value may contain another. The marker line has none and is
    // skipped.
    const size_t colon = body.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = body.substr(0, colon), value = body.substr(colon + 2);
    if (key == "Program") task.applicationName = value;
    else if (key == "Argument") task.arguments.push_back(value);
    else if (key == "Creator") task.creator = value;
    else if (key == "Disabled") task.disabled = value == "yes";
    else if (key == "BeginDay") task.beginDay = static_cast<std::time_t>(std::atoll(value.c_str()));
    else if (key == "Daily") {
      int h = 0, m = 0;
      // A time that is malformed or out of range leaves the daily fields untouched.
      if (std::sscanf(value.c_str(), "%d:%d", &h, &m) == 2 && h >= 0 && h < 24 && m >= 0 && m < 60)
        task.daily = true, task.hour = h, task.minute = m;
    }
  }
  return task;
}

void CronTaskFolder::Save(const ScheduledTask& task) const {
  std::string user;
  {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // The name points into buf, so it is copied before the block ends. If the lookup fails, user
    // stays empty and Render throws.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) user = found->pw_name;
  }
  const char* root = std::getenv("ZY_MACHINE_ROOT");
  // Rendered before the folder is touched, so an invalid task leaves an existing file alone.
  const std::string text = Render(task, root != nullptr ? root : "", user);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) throw TaskError("The task folder " + folder_ + " does not exist");
  // The folder holds the machine's own jobs too: only a task file may be replaced.
  if (FileExists(task.name) && !ReadTaskFile(task.name))
    throw TaskError("The folder " + folder_ + " already holds a file named " + task.name);
  // Written beside under a staging name and renamed into place (cron passes over names that begin
  // with a dot); cron.d runs only files that nobody but their owner can write.
  PublishOptions options;
  options.syncFile = false;
  options.mode = 0644;
  const PublishResult r = PublishFile(folder_ + "/" + task.name, text, options);
  if (r.step == PublishStep::kPlace)
    throw TaskError("Cannot store the task " + task.name + ": " + std::strerror(r.sysError));
  if (!r.ok()) throw TaskError("Cannot write the task file in " + folder_);
}

void CronTaskFolder::Delete(const std::string& name) const {
  // Keeps the machine's other jobs from being removed through this call.
  if (!ReadTaskFile(name)) throw TaskError("The task " + name + " does not exist");
  std::error_code ec;
  // remove also returns false without an error when the file vanished after the check above, hence
  // the two endings of the message.
  if (!fs::remove(folder_ + "/" + name, ec))
    throw TaskError("Cannot delete the task " + name + (ec ? ": " + ec.message() : ": it does not exist"));
}

// Gives, for instance, "14:05:09 03-Dec-2026"; the month's abbreviation follows the process's
// locale.
std::string FormatRunTime(std::time_t t) {
  const std::tm tm = Local(t);
  char month[32] = "";
  std::strftime(month, sizeof month, "%b", &tm);
  char out[96];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d %02d-%s-%04d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, month,
                tm.tm_year + 1900);
  return out;
}

}  // namespace zy::mainui
