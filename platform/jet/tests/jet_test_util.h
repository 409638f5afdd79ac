// Helpers of the Jet tests: temporary folders and running mdbtools as a process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zy::jet::testing {

// A fresh folder under the system's temporary folder, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
};

// Parses CSV as mdb-export writes it (quoted fields, doubled quotes, line breaks inside quotes).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// mdb-export of one table, parsed, header row first; binary columns as hex. Fails the test when
// mdb-export does.
std::vector<std::vector<std::string>> ExportTable(const std::string& file, const std::string& table);

std::string Hex(const std::vector<uint8_t>& bytes);

// Runs a program with an argument array (no shell) and collects its output.
RunResult RunProgram(const std::vector<std::string>& argv);

}  // namespace zy::jet::testing
