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

// TryMachineRoot, and the root a folder (a link to one counts, as the kernel follows it): false, and
// "the machine root <root> (ZY_MACHINE_ROOT) is not a folder" in `error`, for one that is not there
// or is no folder. The one check of every program and of EnsureMachineDir.
ZY_PLATFORM_API bool TryMachineRootFolder(std::string& root, std::string* error = nullptr);

// `<root>/<relative>`; a relative path that would leave the root throws MachineRootError.
ZY_PLATFORM_API std::string MachinePath(std::string_view relative);

// Creates `<root>/<relative>` and its parents inside the root when missing; returns the full path.
// Never makes the root itself: a root that is not a folder throws MachineRootError.
ZY_PLATFORM_API std::string EnsureMachineDir(std::string_view relative);

// A path made absolute against the current folder so that it names what the kernel finds under it
// there: the current folder as the kernel has it, then the path's parts, ".." kept (after a link it
// is the link target's parent, not the folder before the link); only "." parts and repeated or
// trailing slashes go. nullopt for an empty path, or when the current folder cannot be had.
ZY_PLATFORM_API std::optional<std::string> AnchoredPath(std::string_view path);

// The settings that name folders (ZY_MACHINE_ROOT, WY_HOME, TMPDIR) hold the same folders in every
// process a program starts, wherever it starts them: made absolute against the current folder, as
// AnchoredPath makes them. AnchoredPathSetting gives the absolute form of one "NAME=value" entry of an
// environment when it is such a setting with a relative value, else nullopt. AnchorPathSettings does
// it to this process's own environment: a program calls it first, before any thread and any change of
// folder.
ZY_PLATFORM_API std::optional<std::string> AnchoredPathSetting(std::string_view entry);
ZY_PLATFORM_API void AnchorPathSettings();

}  // namespace zy
