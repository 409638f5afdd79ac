// Helpers of the Jet tests: temporary folders and running mdbtools as a process.
#pragma once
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

// Runs a program with an argument array (no shell) and collects its output.
RunResult Run(const std::vector<std::string>& argv);

}  // namespace zy::jet::testing
