/*
 * Makes a random password and records a login in two places: the credential store of a machine
 * root and the SQL instance of the simulated server there. The caller passes the same name and
 * password to both, and the instance must exist before its half is made. The store half works
 * inside a scope that selects the root, and first sees to it that this process's account is
 * listed. Failures come back as text that names the side which refused.
 */
#include "testbed/db_login.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/ado/comerror.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/make_server.h"
#include "testbed/registry_facts.h"

namespace zy::testbed {

namespace {

// Goes by the effective user id. An account without an entry, or one too long for the buffer,
// gives an empty name, which the caller reports as a failure.
std::string UserName() {
  passwd pw{};
  passwd* out = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &out) == 0 && out) return out->pw_name;
  return {};
}

// Lets this process's user use the store, unless the administrator's list is already there.
std::string AllowThisUser() {
  if (geteuid() == 0) return {};
  const std::string user = UserName();
  if (user.empty()) return "this process's user has no name";
  zy::UniqueKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wy::kKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return "cannot open the credential store's key";
  // A query for the size alone is enough: a value that exists stays as it is, whatever its type or
  // content.
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.get(), wy::kAllowedAccounts, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) return {};
  // REG_MULTI_SZ ends each string with a NUL and the list with one more, so "bob" is stored as 5
  // units, 10 bytes.
  std::u16string list = zy::ToU16(user);
  list.append(2, u'\0');
  if (RegSetValueExW(key.get(), wy::kAllowedAccounts, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                     static_cast<DWORD>(list.size() * sizeof(char16_t))) != ERROR_SUCCESS)
    return "cannot write \"AllowedAccounts\"";
  return {};
}

}  // namespace

zy::SecretBuffer<char16_t> GeneratePassword() {
  // I, O, l, 0 and 1 are left out, as they are easily misread. That leaves 57 characters, so bytes
  // from 228 up are drawn again, and byte 60 gives 60 % 57 = 3, "D".
  static const char kDigits[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  constexpr size_t kChars = 24, kAlphabet = sizeof kDigits - 1;
  zy::SecretBuffer<char16_t> password(kChars);
  for (size_t i = 0; i < kChars;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("no random bytes for the password");
    // Bytes past the last whole multiple of the alphabet would favour its first letters.
    if (byte >= 256 - 256 % kAlphabet) continue;
    password.data()[i++] = static_cast<char16_t>(kDigits[byte % kAlphabet]);
  }
  return password;
}

std::string StoreDbLogin(const std::filesystem::path& root, const std::u16string& name,
                         const zy::SecretBuffer<char16_t>& password) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // The registry and credential calls below take no root argument, so the scope has to be in place
  // before them and last until the return.
  MachineRootFor scope(std::filesystem::absolute(root));
  if (std::string why = AllowThisUser(); !why.empty()) return why;
  HRESULT hr = SetDbCredentials(name.c_str(), password.c_str());
  if (FAILED(hr)) return "the credential store refused it: " + zy::ToU8(wy::HrText(hr));
  return {};
}

std::string AddInstanceLogin(const std::filesystem::path& root, const std::u16string& name,
                             const zy::SecretBuffer<char16_t>& password) {
  // Only a ComError becomes text; other exceptions, such as one from LayoutFor, reach the caller.
  try {
    zy::ado::AddSqlLogin(LayoutFor(root).instanceFolder, name, password.view());
  } catch (const zy::ado::ComError& e) {
    return "the instance refused it: " + zy::ToU8(e.Description());
  }
  return {};
}

}  // namespace zy::testbed
