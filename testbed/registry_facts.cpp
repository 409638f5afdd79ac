/*
 * Writes a server's registry values into the registry of a chosen machine root.
 * ServerRegistryFacts lists the values, and WriteRegistryFacts stores them while a MachineRootFor
 * object points the ZY_MACHINE_ROOT variable at that root. The variable belongs to the whole
 * process, so other threads see the change too.
 */
#include "testbed/registry_facts.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

namespace zy::testbed {

MachineRootFor::MachineRootFor(const std::filesystem::path& root) {
  // Copied because setenv may invalidate the pointer from getenv. An unset variable leaves `old_`
  // empty, and the destructor then removes the variable instead of setting it to "".
  if (const char* old = std::getenv("ZY_MACHINE_ROOT")) old_ = old;
  setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
}

MachineRootFor::~MachineRootFor() {
  if (old_) setenv("ZY_MACHINE_ROOT", old_->c_str(), 1);
  else unsetenv("ZY_MACHINE_ROOT");
}

namespace {

void Check(LSTATUS status, const std::string& what) {
  if (status != ERROR_SUCCESS) throw std::runtime_error("registry: " + what + " failed with error " + std::to_string(status));
}

}  // namespace

std::vector<RegFact> ServerRegistryFacts(const std::filesystem::path& installFolder) {
  using T = RegFact::Type;
  return {
      {kServerKey, "MajorVersion", T::Dword, "", 1},
      {kServerKey, "MinorVersion", T::Dword, "", 2},
      {kServerKey, "ReleaseVersion", T::Dword, "", 1},
      {kServerKey, "BuildVersion", T::Dword, "", 37},
      {kServerKey, "InstalledFolderPath", T::Sz, installFolder.string(), 0},
      {kServerKey, "DirectoryDatabaseServer", T::Sz, "localhost", 0},
      {kServerKey, "DirectoryDatabaseName", T::Sz, "OrvaneDirDb", 0},
  };
}

void WriteRegistryFacts(const std::filesystem::path& root, const std::vector<RegFact>& facts) {
  // Declared first, so it outlives the keys of the loop and restores the variable even when Check
  // throws.
  MachineRootFor scope(root);
  for (const RegFact& f : facts) {
    zy::UniqueKey key;
    DWORD disposition = 0;
    const std::u16string keyName = ToU16(f.key);
    // Opens the key if it exists and creates it otherwise, so facts that share a key can follow
    // one another.
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          key.put(), &disposition),
          "creating " + f.key);
    const std::u16string name = ToU16(f.name);
    LSTATUS status;
    if (f.type == RegFact::Type::Dword) {
      DWORD v = f.dword;
      status = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
      const std::u16string text = ToU16(f.text);  // stored with its terminator
      // The size is in bytes and includes the terminator: "localhost" has 9 characters and is
      // stored as 20 bytes.
      status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    key.reset();
    Check(status, "setting " + f.name);
  }
}

}  // namespace zy::testbed
