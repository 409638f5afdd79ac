// Where the embedded server's instances live on this machine: <root>/sql/<INSTANCE>/, one
// <Database>.sqlite file per database, and the instance's logins beside them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/api.h"

namespace zy::ado {

// The machine root (environment variable ZY_MACHINE_ROOT); empty when it is not set.
ZY_PLATFORM_API std::filesystem::path MachineRoot();

// This machine's computer name, upper case.
ZY_PLATFORM_API std::u16string LocalComputerName();

// True for the names that mean this machine: its computer name, ".", "localhost", "(local)",
// "127.0.0.1" (any letter case).
ZY_PLATFORM_API bool IsLocalHost(std::u16string_view host);

// The entry of `dir` whose name equals `name` without regard to case; nullopt when none.
ZY_PLATFORM_API std::optional<std::filesystem::path> FindEntryNoCase(const std::filesystem::path& dir, std::u16string_view name);

// The folder of the instance a server name ("host\INSTANCE", "host", optional ",port") names.
// Throws ComError with native 17 for a remote host or an instance that does not exist.
ZY_PLATFORM_API std::filesystem::path ResolveInstanceFolder(std::u16string_view server);

// The database file of an instance; throws ComError with native 4060 when it does not exist.
ZY_PLATFORM_API std::filesystem::path ResolveDatabaseFile(const std::filesystem::path& instance, std::u16string_view database);

}  // namespace zy::ado
