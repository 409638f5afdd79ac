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

#include "main/run/tests/spawn_capture.h"

namespace zy::mainrun::testing {


using Row = std::map<std::string, std::string>;

// The rows of table Messages as mdb-export gives them: dates as "YYYY-MM-DD HH:MM:SS", binary as hex.
inline std::vector<Row> MessageRows(const std::string& mdb) {
  const Spawned r = Spawn({"mdb-export", "-d", "\x1f", "-R", "\x1e", "-q", "", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex",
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
  const Spawned r = Spawn({"unzip", "-p", scratch});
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
