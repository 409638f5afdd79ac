// The registry values of the server's machine that our programs read: the server's version and
// install keys (current layout) and the directory database's location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zy::testbed {

struct RegFact {
  enum class Type { Sz, Dword };
  std::string key;   // below HKEY_LOCAL_MACHINE
  std::string name;
  Type type;
  std::string text;  // Sz
  uint32_t dword;    // Dword
};

// ZY_MACHINE_ROOT names `root` while the object lives: the platform's registry and the credential
// store work on the root the environment names.
class MachineRootFor {
 public:
  explicit MachineRootFor(const std::filesystem::path& root);
  ~MachineRootFor();
  MachineRootFor(const MachineRootFor&) = delete;
  MachineRootFor& operator=(const MachineRootFor&) = delete;

 private:
  std::optional<std::string> old_;
};

inline constexpr const char* kServerKey = "SOFTWARE\\Quorvel Systems\\Quorvel Orvane";
// Where the platform reads the machine's computer name (the host name stands in without it).
inline constexpr const char* kComputerNameKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// The facts of a server installed in `installFolder` (a path of this machine).
std::vector<RegFact> ServerRegistryFacts(const std::filesystem::path& installFolder);

// Writes the facts into the registry of the machine root `root` (its ZY_MACHINE_ROOT is set for the
// duration of the call and restored afterwards). Throws std::runtime_error on failure.
void WriteRegistryFacts(const std::filesystem::path& root, const std::vector<RegFact>& facts);

}  // namespace zy::testbed
