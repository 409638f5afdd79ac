// Helpers of the message backup tests: running tools with an argument array, reading a message
// backup database with mdbtools, unpacking a stored zip.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zy::mainrun::testing {

struct ToolResult {
  int status = -1;
  std::string out;
};

inline ToolResult RunTool(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  ToolResult r;
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

using Row = std::map<std::string, std::string>;

// The rows of table Messages as mdb-export gives them: dates as "YYYY-MM-DD HH:MM:SS", binary as hex.
inline std::vector<Row> MessageRows(const std::string& mdb) {
  const ToolResult r = RunTool({"mdb-export", "-d", "\x1f", "-R", "\x1e", "-q", "", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex",
                                mdb, "Messages"});
  std::vector<Row> rows;
  if (r.status != 0) return rows;
  std::vector<std::vector<std::string>> records;
  std::istringstream in(r.out);
  for (std::string rec; std::getline(in, rec, '\x1e');) {
    if (rec.empty() || rec == "\n") continue;
    std::vector<std::string> cols;
    std::istringstream rin(rec);
    for (std::string c; std::getline(rin, c, '\x1f');) cols.push_back(c);
    if (!rec.empty() && rec.back() == '\x1f') cols.push_back("");
    records.push_back(cols);
  }
  if (records.empty()) return rows;
  for (size_t i = 1; i < records.size(); ++i) {
    Row row;
    for (size_t c = 0; c < records[0].size(); ++c) row[records[0][c]] = c < records[i].size() ? records[i][c] : "";
    rows.push_back(row);
  }
  return rows;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The one file of a stored zip, unpacked by unzip.
inline std::string Unzip(const std::string& zipBytes, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << zipBytes;
  const ToolResult r = RunTool({"unzip", "-p", scratch});
  std::filesystem::remove(scratch);
  return r.status == 0 ? r.out : std::string("<unzip failed>");
}

// The message backup databases of a folder, oldest first (their names carry the time).
inline std::vector<std::string> MessageFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind("OrvaneMessage_Backup_", 0) == 0) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zy::mainrun::testing
