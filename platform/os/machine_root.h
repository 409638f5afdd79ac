// The machine root: the folder that holds everything a Windows machine would (registry, event log, ...).
// Named by the environment variable ZY_MACHINE_ROOT; there is deliberately no default.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/api.h"

namespace zy {

class ZY_PLATFORM_API MachineRootError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The root folder, without a trailing slash. Throws MachineRootError when ZY_MACHINE_ROOT is unset or empty.
ZY_PLATFORM_API std::string MachineRoot();

// False (and a message in `error`) instead of throwing.
ZY_PLATFORM_API bool TryMachineRoot(std::string& root, std::string* error = nullptr);

// `<root>/<relative>`; a relative path that would leave the root throws MachineRootError.
ZY_PLATFORM_API std::string MachinePath(std::string_view relative);

// Creates `<root>/<relative>` and its parents inside the root when missing; returns the full path.
// Never makes the root itself: a root that is not a folder throws MachineRootError.
ZY_PLATFORM_API std::string EnsureMachineDir(std::string_view relative);

// The settings that name folders (ZY_MACHINE_ROOT, WY_HOME, TMPDIR) hold the same folders in every
// process a program starts, wherever it starts them: made absolute against the current folder.
// AnchoredPathSetting gives the absolute form of one "NAME=value" entry of an environment when it
// is such a setting with a relative value, else nullopt. AnchorPathSettings does it to this
// process's own environment: a program calls it first, before any thread and any change of folder.
ZY_PLATFORM_API std::optional<std::string> AnchoredPathSetting(std::string_view entry);
ZY_PLATFORM_API void AnchorPathSettings();

}  // namespace zy
