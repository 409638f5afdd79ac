#include "main/run/steps/tests/shared_backup.h"

#include <gtest/gtest.h>

#include "main/run/registry_api.h"
#include "main/run/settings.h"

namespace zy::mainrun::steps::testing {
namespace {

SharedBackup* g_backup = nullptr;

// The server and its folder go when the last test has run.
class RemoveTheBackup : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_backup;
    g_backup = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const g_removal = ::testing::AddGlobalTestEnvironment(new RemoveTheBackup);

SharedBackup* Make() {
  auto* b = new SharedBackup{ConfigServer(1000), {}};
  // Every option the steps have, on (the greetings and the users' voice names and lists are on by
  // default); the message backup stays off.
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  for (const char* v : {"IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists",
                        "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers",
                        "IncludeSubscriberGreetings", "IncludeCallHandlerVoiceNames", "IncludeCallHandlerGreetings"})
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, v, kChecked);
  b->result = b->server.RunSilent();
  return b;
}

}  // namespace

const SharedBackup& TheBackup() {
  if (g_backup == nullptr) g_backup = Make();
  return *g_backup;
}

}  // namespace zy::mainrun::steps::testing
