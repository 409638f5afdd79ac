#include "platform/os/machine_root.h"

#include <cstdlib>
#include <filesystem>

namespace zy {

bool TryMachineRoot(std::string& root, std::string* error) {
  const char* v = std::getenv("ZY_MACHINE_ROOT");
  if (v == nullptr || *v == '\0') {
    if (error) *error = "ZY_MACHINE_ROOT is not set: no machine root to work in";
    return false;
  }
  root = v;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return true;
}

std::string MachineRoot() {
  std::string root, error;
  if (!TryMachineRoot(root, &error)) throw MachineRootError(error);
  return root;
}

std::string MachinePath(std::string_view relative) {
  std::filesystem::path rel(relative);
  if (rel.is_absolute()) throw MachineRootError("path is not relative to the machine root: " + std::string(relative));
  for (const auto& part : rel.lexically_normal()) {
    if (part == "..") throw MachineRootError("path leaves the machine root: " + std::string(relative));
  }
  std::string root = MachineRoot();
  if (relative.empty()) return root;
  return root + "/" + rel.lexically_normal().string();
}

std::string EnsureMachineDir(std::string_view relative) {
  std::string path = MachinePath(relative);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw MachineRootError("cannot create " + path + ": " + ec.message());
  return path;
}

}  // namespace zy
