// The machine's facts: computer name, workgroup or domain, and the user who runs the program.
#pragma once

#include <cstdint>
#include <string>

namespace zy::mainrun {

class WorkStationInfo {
 public:
  WorkStationInfo();  // reads the facts
  void Refresh();

  std::string ComputerName;
  std::string Domain;
  std::string LanRoot;
  int32_t LoggedOnUsers = 0;
  int32_t PlatformId = 0;
  int32_t VerMajor = 0;
  int32_t VerMinor = 0;
  std::string LogonDomain;
  std::string LogonServer;
  std::string OtherDomains;
  std::string UserName;
};

namespace mdlPriority {
// Sets the priority class of this process; false when that fails.
bool SetProcessPriority(uint32_t priorityClass);
constexpr uint32_t kBelowNormalPriorityClass = 0x4000;
}  // namespace mdlPriority

}  // namespace zy::mainrun
