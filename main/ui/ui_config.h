// Where the windows find what the machine configures: the cron.d folder of the scheduled tasks and
// the tools web site of the update check, each a value under the program's settings key.
#pragma once

#include <string>

namespace zy::mainui {

constexpr const char* kCronFolderValue = "CronFolder";  // default /etc/cron.d
constexpr const char* kToolsSiteValue = "ToolsSite";    // host[:port] of the tools web site

std::string CronFolder();
std::string ToolsSite();

}  // namespace zy::mainui
