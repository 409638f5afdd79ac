// The whole program against a simulated server, for the end-to-end tests: the program installed in
// a test root, a testbed server, programs started with or without waiting, earlier backups.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/tests/run_test_util.h"
#include "main/run/tests/spawn_capture.h"
#include "platform/os/machine_info.h"
#include "testbed/make_server.h"
#include "testbed/registry_facts.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace zy::mainrun::testing {

namespace fs = std::filesystem;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// A testbed server in the root (ZY_MACHINE_ROOT names it), with the server's registry facts where the
// testbed has not put them into the registry itself.
inline zy::testbed::ServerLayout MakeTestServer(const std::string& root, int users, bool awkward = true) {
  const auto summary = zy::testbed::MakeServer(root, {users, 1, awkward});
  if (!RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, zy::testbed::kServerKey)) {
    for (const auto& f : zy::testbed::ServerRegistryFacts(summary.layout.installFolder)) {
      RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, f.key);
      if (f.type == zy::testbed::RegFact::Type::Sz)
        RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, f.key, f.name, f.text);
      else
        RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, f.key, f.name, static_cast<int32_t>(f.dword));
    }
  }
  return summary.layout;
}

// The program and its templates, copied into the fixture's program folder.
inline void InstallProgram(const RunFixture& fx, bool withTemplate = true) {
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  for (const char* f : {"PelvastExportZem12", "libzyplatform.so", "EVT_PELVASTBackup.dll"})
    fs::copy_file(stage / f, fs::path(fx.programFolder()) / f);
  if (withTemplate) fs::copy_file(stage / "emptydb.mdb", fs::path(fx.programFolder()) / "emptydb.mdb");
  fs::copy_file(stage / "EmptyMessages.mdb", fs::path(fx.programFolder()) / "EmptyMessages.mdb");
}

inline std::string ComputerName() {
  char name[64];
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// The runs Start started in this test, which SilentRun's TearDown ends when an assertion returned
// before their wait.
inline std::vector<pid_t>& StartedRuns() {
  static std::vector<pid_t> runs;
  return runs;
}

class SilentRun : public ::testing::Test {
 protected:
  RunFixture fx;
  void SetUp() override { KeepStartPriority(); }
  void TearDown() override {
    for (pid_t run : StartedRuns()) zy::testsupport::EndChild(run);
    StartedRuns().clear();
  }
  zy::testbed::ServerLayout MakeServer(int users, bool awkward = true) { return MakeTestServer(fx.root(), users, awkward); }
  Spawned RunProgram(const std::vector<std::string>& args = {"Silent"}, const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv = {fx.programFolder() + "/PelvastExportZem12"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, unset);
  }
  std::vector<fs::path> BackupFolders() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fx.programFolder() + "/Backups", ec))
      if (e.is_directory()) out.push_back(e.path());
    return out;
  }
  std::string LogFile() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fx.programFolder() + "/logs", ec)) return e.path().string();
    return {};
  }
};

// Starts the program without waiting for it; its output goes to a file (or to stdoutFd when given),
// its standard error to the file's name + ".err".
inline pid_t Start(const std::vector<std::string>& argv, const std::string& outFile, int stdoutFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pid > 0) StartedRuns().push_back(pid);
  return pid;
}

// How long a test waits for a whole run it started, well inside its CTest time limit.
constexpr std::chrono::minutes kRunLimit(8);

// How the process ended: its exit code, or 128 + the signal that ended it; kWaitTimedOut when it was
// still running after kRunLimit (then killed).
inline int Reap(pid_t pid) { return zy::testsupport::Wait(pid, kRunLimit); }

// An earlier run's complete backup: a backup database whose VersionInfo holds the stored log.
inline void MakeCompleteBackup(const std::string& folder) {
  fs::create_directories(folder);
  fs::copy_file(zy::testsupport::BuildDir() / "stage" / "bin" / "emptydb.mdb",
                folder + "/OrvaneDBData_Backup_200101_00_00_00.MDB");
  auto db = BackupDatabase::Open(folder + "/OrvaneDBData_Backup_200101_00_00_00.MDB");
  auto rs = db->OpenRecordset("VersionInfo");
  rs->AddNew();
  const uint8_t zip[] = {'P', 'K', 5, 6};
  rs->AppendChunk("LogFileZIP", zip, sizeof zip);
  rs->Update();
  rs->Close();
  db->Close();
  ASSERT_TRUE(modLogging::HoldsCompleteBackup(folder));
}

class KilledRun : public SilentRun {
 protected:
  std::string old;
  void SetUp() override {
    SilentRun::SetUp();
    MakeServer(30);
    InstallProgram(fx);
    old = fx.programFolder() + "/Backups/PELVAST_Backup_200101_00_00_00";
    MakeCompleteBackup(old);
    RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupsToSave", 1);
  }
  // The run's log once it holds the text.
  std::string WaitForLog(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      std::error_code ec;
      if (fs::is_directory(fx.programFolder() + "/logs", ec)) {
        const std::string path = LogFile();
        if (!path.empty()) {
          const std::string log = ReadFile(path);
          if (log.find(text) != std::string::npos) return log;
        }
      }
      usleep(10000);
    }
    return {};
  }
};

}  // namespace zy::mainrun::testing
