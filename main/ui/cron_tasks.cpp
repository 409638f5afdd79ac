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

namespace fs = std::filesystem;

namespace zy::mainui {
namespace {

constexpr const char* kHeader = "# Scheduled backup task ";

// Single-quoted for the shell cron hands the job line to.
std::string ShellQuote(const std::string& s) {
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

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> SplitBlanks(const std::string& s, size_t maxParts) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < s.size() && parts.size() + 1 < maxParts) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    parts.push_back(s.substr(i, j - i));
    i = j;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size()) parts.push_back(Trim(s.substr(i)));
  return parts;
}

bool IsEnvironmentLine(const std::string& line) {
  size_t i = 0;
  if (i >= line.size() || !(std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '_')) return false;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == '=';
}

std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string ScheduledTask::CommandLine() const {
  if (!ours) {
    const auto parts = SplitBlanks(rawCommand, 2);
    return parts.size() > 1 ? parts[1] : "";
  }
  std::string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out += ' ';
    out += a.find_first_of(" \t") == std::string::npos && !a.empty() ? a : "\"" + a + "\"";
  }
  return out;
}

std::vector<std::string> ScheduledTask::TriggerTexts() const {
  if (!daily) return cronSchedule.empty() ? std::vector<std::string>{} : std::vector<std::string>{"cron schedule " + cronSchedule};
  const std::tm b = Local(beginDay);
  char text[96];
  std::snprintf(text, sizeof text, "At %02d:%02d every day, starting %d/%d/%04d", hour, minute, b.tm_mon + 1, b.tm_mday,
                b.tm_year + 1900);
  return {text};
}

std::optional<std::time_t> ScheduledTask::NextRunTime(std::time_t now) const {
  if (disabled || !daily) return std::nullopt;
  std::tm day = Local(std::max(now, beginDay));
  for (int i = 0; i < 3; ++i) {
    std::tm at = day;
    at.tm_mday += i;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = 0;
    at.tm_isdst = -1;
    const std::time_t t = std::mktime(&at);
    if (t > now && t >= beginDay - 59) return t;
  }
  return std::nullopt;
}

CronTaskFolder::CronTaskFolder(std::string folder) : folder_(std::move(folder)) {}

bool CronTaskFolder::IsValidTaskName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void CronTaskFolder::Refresh() {
  names_.clear();
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsValidTaskName(name) && it->is_regular_file(ec)) names_.push_back(name);
  }
  std::sort(names_.begin(), names_.end());
}

ScheduledTask CronTaskFolder::Task(const std::string& name) const {
  if (!IsValidTaskName(name)) throw TaskError("The task " + name + " does not exist");
  std::ifstream in(folder_ + "/" + name, std::ios::binary);
  if (!in) throw TaskError("The task " + name + " does not exist");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(name, text.str());
}

ScheduledTask CronTaskFolder::TaskAt(int position) const {
  if (position < 1 || position > static_cast<int>(names_.size()))
    throw TaskError("No task at position " + std::to_string(position));
  return Task(names_[static_cast<size_t>(position - 1)]);
}

std::string CronTaskFolder::Render(const ScheduledTask& task, const std::string& machineRoot, const std::string& user) {
  if (!IsValidTaskName(task.name)) throw TaskError("The task name " + task.name + " cannot be a task file name");
  if (task.applicationName.empty()) throw TaskError("The task has no program file");
  CheckWritable("program file", task.applicationName, true);
  for (const auto& a : task.arguments) CheckWritable("command line", a, true);
  CheckWritable("creator", task.creator, false);
  CheckWritable("machine root", machineRoot, false);
  if (machineRoot.find('"') != std::string::npos) throw TaskError("The machine root holds a quote: " + machineRoot);
  if (user.empty() || user.find_first_of(" \t\n\r") != std::string::npos) throw TaskError("No user to run the task as");
  if (task.hour < 0 || task.hour > 23 || task.minute < 0 || task.minute > 59) throw TaskError("Invalid start time");

  std::ostringstream out;
  out << kHeader << task.name << "\n";
  out << "# Program: " << task.applicationName << "\n";
  for (const auto& a : task.arguments) out << "# Argument: " << a << "\n";
  out << "# Creator: " << task.creator << "\n";
  out << "# Daily: " << task.hour << ":" << task.minute << "\n";
  out << "# BeginDay: " << static_cast<long long>(task.beginDay) << "\n";
  out << "# Disabled: " << (task.disabled ? "yes" : "no") << "\n";
  out << "SHELL=/bin/sh\n";
  if (!machineRoot.empty()) out << "ZY_MACHINE_ROOT=\"" << machineRoot << "\"\n";
  std::string job = std::to_string(task.minute) + " " + std::to_string(task.hour) + " * * * " + user + " " +
                    ShellQuote(task.applicationName);
  for (const auto& a : task.arguments) job += " " + ShellQuote(a);
  out << (task.disabled ? "# " : "") << job << "\n";
  return out.str();
}

ScheduledTask CronTaskFolder::Parse(const std::string& name, const std::string& text) {
  ScheduledTask task;
  task.name = name;
  task.ours = text.rfind(kHeader, 0) == 0;
  std::istringstream in(text);
  std::string line;
  bool beginSeen = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (task.ours && line.rfind("# ", 0) == 0) {
      const std::string body = line.substr(2);
      const size_t colon = body.find(": ");
      if (colon == std::string::npos) continue;
      const std::string key = body.substr(0, colon), value = body.substr(colon + 2);
      if (key == "Program") task.applicationName = value;
      else if (key == "Argument") task.arguments.push_back(value);
      else if (key == "Creator") task.creator = value;
      else if (key == "Disabled") task.disabled = value == "yes";
      else if (key == "BeginDay") task.beginDay = static_cast<std::time_t>(std::atoll(value.c_str())), beginSeen = true;
      else if (key == "Daily") {
        int h = 0, m = 0;
        if (std::sscanf(value.c_str(), "%d:%d", &h, &m) == 2 && h >= 0 && h < 24 && m >= 0 && m < 60)
          task.daily = true, task.hour = h, task.minute = m;
      }
      continue;
    }
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || IsEnvironmentLine(t)) continue;
    if (task.cronSchedule.empty()) {
      // "m h dom mon dow user command" or "@when user command".
      const bool at = t[0] == '@';
      const auto parts = SplitBlanks(t, at ? 3 : 7);
      if (parts.size() == (at ? 3u : 7u)) {
        for (size_t i = 0; i < (at ? 1u : 5u); ++i) task.cronSchedule += (i ? " " : "") + parts[i];
        task.rawCommand = parts.back();
      }
    }
  }
  if (task.ours) {
    if (!beginSeen) task.beginDay = 0;
  } else {
    task.applicationName = SplitBlanks(task.rawCommand, 2).empty() ? "" : SplitBlanks(task.rawCommand, 2)[0];
  }
  return task;
}

void CronTaskFolder::Save(const ScheduledTask& task) const {
  std::string user;
  {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) user = found->pw_name;
  }
  const char* root = std::getenv("ZY_MACHINE_ROOT");
  const std::string text = Render(task, root != nullptr ? root : "", user);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) throw TaskError("The task folder " + folder_ + " does not exist");
  // Written beside and renamed into place; cron passes over names that begin with a dot.
  const std::string temp = folder_ + "/." + task.name + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw TaskError("Cannot write the task file in " + folder_);
    }
  }
  // cron.d runs only files that nobody but their owner can write.
  ::chmod(temp.c_str(), 0644);
  fs::rename(temp, folder_ + "/" + task.name, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw TaskError("Cannot store the task " + task.name + ": " + ec.message());
  }
}

void CronTaskFolder::Delete(const std::string& name) const {
  if (!IsValidTaskName(name)) throw TaskError("The task " + name + " does not exist");
  std::error_code ec;
  if (!fs::remove(folder_ + "/" + name, ec))
    throw TaskError("Cannot delete the task " + name + (ec ? ": " + ec.message() : ": it does not exist"));
}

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
