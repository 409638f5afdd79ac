// The machine root: the folder that holds everything a Windows machine would (registry, event log, ...).
// Named by the environment variable ZY_MACHINE_ROOT; there is deliberately no default.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zy {

class MachineRootError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The root folder, without a trailing slash. Throws MachineRootError when ZY_MACHINE_ROOT is unset or empty.
std::string MachineRoot();

// False (and a message in `error`) instead of throwing.
bool TryMachineRoot(std::string& root, std::string* error = nullptr);

// `<root>/<relative>`; a relative path that would leave the root throws MachineRootError.
std::string MachinePath(std::string_view relative);

// Creates `<root>/<relative>` and its parents when missing; returns the full path.
std::string EnsureMachineDir(std::string_view relative);

}  // namespace zy
