#include "main/run/steps/tests/shared_backup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "main/run/registry_api.h"
#include "main/run/settings.h"

namespace fs = std::filesystem;

namespace zy::mainrun::steps::testing {
namespace {

constexpr int kUsers = 1000;
constexpr const char* kFolderVariable = "ZY_STEPS_E2E_FOLDER";
// Written last, when the backup is whole: the run's exit code, backup database and log, a line each.
constexpr const char* kMadeFile = "made";

SharedBackup* g_backup = nullptr;

// A server made in this process goes when the last test has run; one in the shared folder stays.
class RemoveTheBackup : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_backup;
    g_backup = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const g_removal = ::testing::AddGlobalTestEnvironment(new RemoveTheBackup);

std::string SharedFolder() {
  const char* folder = std::getenv(kFolderVariable);
  return folder != nullptr ? folder : "";
}

SilentRunResult RunWithEveryOption(const ConfigServer& server) {
  // Every option the steps have, on (the greetings and the users' voice names and lists are on by
  // default); the message backup stays off.
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  for (const char* v : {"IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists",
                        "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers",
                        "IncludeSubscriberGreetings", "IncludeCallHandlerVoiceNames", "IncludeCallHandlerGreetings"})
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, v, kChecked);
  return server.RunSilent();
}

// Makes the backup afresh in the shared folder, and marks it made once it is whole.
SharedBackup* MakeShared(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto* b = new SharedBackup{ConfigServer(kUsers, folder / "root"), {}};
  b->result = RunWithEveryOption(b->server);
  const fs::path part = folder / (std::string(kMadeFile) + ".part");
  {
    std::ofstream out(part);
    out << b->result.exitCode << '\n' << b->result.mdb << '\n' << b->result.logFile << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + part.string());
  }
  fs::rename(part, folder / kMadeFile);
  return b;
}

SharedBackup* ReadShared(const fs::path& folder) {
  std::ifstream in(folder / kMadeFile);
  SilentRunResult r;
  in >> r.exitCode;
  in.ignore();
  std::getline(in, r.mdb);
  std::getline(in, r.logFile);
  if (!in) throw std::runtime_error("the shared backup's mark " + (folder / kMadeFile).string() + " is damaged");
  std::ifstream log(r.logFile, std::ios::binary);
  r.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  return new SharedBackup{ConfigServer::Attach(folder / "root"), std::move(r)};
}

SharedBackup* Make() {
  const std::string folder = SharedFolder();
  if (folder.empty()) {
    auto* b = new SharedBackup{ConfigServer(kUsers), {}};
    b->result = RunWithEveryOption(b->server);
    return b;
  }
  if (fs::exists(fs::path(folder) / kMadeFile)) return ReadShared(folder);
  return MakeShared(folder);
}

}  // namespace

const SharedBackup& TheBackup() {
  if (g_backup == nullptr) g_backup = Make();
  return *g_backup;
}

// Makes the shared backup afresh (ctest's set-up for the processes that read it); in a process of
// its own, the backup of the process.
TEST(SharedBackup, IsMade) {
  if (const std::string folder = SharedFolder(); !folder.empty() && g_backup == nullptr) g_backup = MakeShared(folder);
  EXPECT_FALSE(TheBackup().result.mdb.empty());
}

}  // namespace zy::mainrun::steps::testing
