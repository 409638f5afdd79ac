// A simulated server in a temporary machine root, and the silent run of the program against it in
// this process: the fixture of the configuration steps' end-to-end tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "main/run/form_main.h"
#include "main/run/frame.h"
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
  // Makes the server (users besides the fixed awkward ones, with its registry facts), points
  // ZY_MACHINE_ROOT at it and installs the program's templates in a program folder of the root.
  // The server goes with the object.
  explicit ConfigServer(int users);
  // The same in the folder `root` (made), where the server stays when the object goes.
  ConfigServer(int users, const std::filesystem::path& root);
  // A server made before in `root`, ZY_MACHINE_ROOT pointed at it.
  static ConfigServer Attach(const std::filesystem::path& root);
  ConfigServer(ConfigServer&&) = default;
  ~ConfigServer();

  const testbed::ServerLayout& layout() const { return layout_; }
  std::string directoryDb() const { return layout().directoryDb.string(); }
  // The stream-files folder, with a trailing separator.
  std::string streamFolder() const;

  // Runs SQL on the directory database, for a test that changes the sample.
  void Exec(const std::string& sql) const;

  // PelvastExportZem12 Silent, run in this process. The row pauses (10 ms each, which only slow a
  // test down) go to `rowSleep` in place of the system's sleep; without one they are not slept.
  SilentRunResult RunSilent(RowSleep rowSleep = nullptr) const;

 private:
  ConfigServer() = default;
  void InstallTemplates();

  friend class StepBench;
  std::unique_ptr<testbed::TempServer> server_;  // the server that goes with the object, if any
  testbed::ServerLayout layout_;
  std::string programFolder_;
};

// The program's state as the run leaves it before its first step (server version loaded, source
// connection set, a fresh copy of the template open as the backup database, no row pause), for
// calling single steps. Interactive unless the test sets form.bSilentMode.
class StepBench {
 public:
  StepBench(const ConfigServer& server, RunObserver* observer);
  ~StepBench();
  frmMain form;
  const std::string& mdb() const { return mdb_; }
  // Closes the backup database so that mdbtools reads everything stored.
  void CloseBackup();

 private:
  std::string mdb_;
};

}  // namespace zy::mainrun::steps::testing
