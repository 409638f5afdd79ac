// The database logins of an embedded instance: <instance>/logins.txt, one line per login,
// "name<TAB>iterations<TAB>salt hex<TAB>PBKDF2-HMAC-SHA256 hex", mode 0600. Login names are
// compared without regard to case; passwords are never stored.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/api.h"

namespace zy::ado {

// Adds the login or replaces its password. Throws ComError(E_INVALIDARG) for a name that is
// empty or holds a tab or line break, ComError(E_FAIL) when the file cannot be written.
ZY_PLATFORM_API void AddSqlLogin(const std::filesystem::path& instanceFolder, std::u16string_view user, std::u16string_view password);

// True when the instance has the login and the password matches.
ZY_PLATFORM_API bool CheckSqlLogin(const std::filesystem::path& instanceFolder, std::u16string_view user, std::u16string_view password);

}  // namespace zy::ado
