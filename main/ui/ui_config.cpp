/*
 * Looks up the cron folder and the tools site under the settings key on each call and keeps no
 * copy here.
 */
#include "main/ui/ui_config.h"

#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/ui/update_check.h"

namespace zy::mainui {
namespace {

std::string Setting(const char* name, const char* def) {
  auto v = mainrun::RegistryAPI::TryGetStringValue(HKEY_LOCAL_MACHINE, mainrun::Module1::kSettingsKey, name);
  // A value stored as empty counts as missing.
  return v && !v->empty() ? *v : std::string(def);
}

}  // namespace

std::string CronFolder() { return Setting(kCronFolderValue, "/etc/cron.d"); }
std::string ToolsSite() { return Setting(kToolsSiteValue, modUpdateCheck::kDefaultToolsSite); }

}  // namespace zy::mainui
