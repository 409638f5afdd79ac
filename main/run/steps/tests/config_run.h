// A simulated server in a temporary machine root, and the silent run of the program against it in
// this process: the fixture of the configuration steps' end-to-end tests.
#pragma once

#include <memory>
#include <string>

#include "testbed/temp_server.h"

namespace zy::mainrun::steps::testing {

struct SilentRunResult {
  int exitCode = -1;
  std::string mdb;      // the backup database
  std::string logFile;  // the run log
  std::string log;      // its text
};

class ConfigServer {
 public:
  // Makes the server (users besides the fixed awkward ones), points ZY_MACHINE_ROOT at it, writes the
  // server's registry facts and installs the program's templates in a program folder of the root.
  explicit ConfigServer(int users);
  ~ConfigServer();

  const testbed::ServerLayout& layout() const { return server_->layout(); }
  std::string directoryDb() const { return layout().directoryDb.string(); }
  // The stream-files folder, with a trailing separator.
  std::string streamFolder() const;

  // Runs SQL on the directory database, for a test that changes the sample.
  void Exec(const std::string& sql) const;

  // PelvastExportZem12 Silent, run in this process. The row pause is set to 0 for every step (the
  // run sets it to 10 ms, which only slows a test down).
  SilentRunResult RunSilent() const;

 private:
  std::unique_ptr<testbed::TempServer> server_;
  std::string programFolder_;
};

}  // namespace zy::mainrun::steps::testing
