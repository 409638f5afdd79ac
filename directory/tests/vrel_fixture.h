// For the directory layer's tests: one small simulated server per test process, set as the machine
// root, its database read directly with SQLite, and a sink that keeps the layer's lines.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "directory/vrel_diagnostics.h"
#include "testbed/temp_server.h"

namespace zy::vreltest {

const testbed::TempServer& Server();

// The server's directory database, opened read-write for the test's own statements.
sqlite3* Db();
void Exec(const std::string& sql);
// Empties the process's settings cache, after the test changed setting rows behind its back.
void ForgetSettings();

// Keeps every line of the enabled flags.
class CaptureSink : public vrel::DiagnosticSink {
 public:
  explicit CaptureSink(std::set<int32_t> flags);
  ~CaptureSink() override;
  bool IsEnabled(int32_t flag) override { return flags_.count(flag) != 0; }
  void Write(int32_t flag, const std::u16string& text) override;
  std::vector<std::string> Lines();
  bool Has(const std::string& part);

 private:
  std::set<int32_t> flags_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zy::vreltest
