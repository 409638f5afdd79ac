// The directory database login of a simulated server, made as the server's installation makes it: a
// login of the server's instance, and the same name and password kept by the machine's credential
// store, where the server's libraries read it. The password is generated or given by the caller;
// nothing here prints or logs it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/secret.h"

namespace zy::testbed {

// A password of 24 letters and digits from the system's random source.
zy::SecretBuffer<char16_t> GeneratePassword();

// Stores the login in the credential store of `root`, which checks the name and the password. A
// process that is not root becomes an account "AllowedAccounts" names (the simulated server's
// processes run as the user who made it), unless that list is already set. Returns an empty text on
// success, else what failed.
std::string StoreDbLogin(const std::filesystem::path& root, const std::u16string& name,
                         const zy::SecretBuffer<char16_t>& password);

// Makes the same login in the server's instance (once the server is made); empty, or what failed.
std::string AddInstanceLogin(const std::filesystem::path& root, const std::u16string& name,
                             const zy::SecretBuffer<char16_t>& password);

}  // namespace zy::testbed
