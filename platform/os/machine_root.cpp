#include "platform/os/machine_root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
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
  // Only folders inside the root are made: a root that is not there is a setting typed wrong, and a
  // new empty machine in its place would hide that.
  const std::string root = MachineRoot();
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw MachineRootError("the machine root " + root + " (ZY_MACHINE_ROOT) is not a folder");
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw MachineRootError("cannot create " + path + ": " + ec.message());
  return path;
}

namespace {

// The settings that name folders, which a program hands down to the programs it starts.
constexpr const char* kPathSettings[] = {"ZY_MACHINE_ROOT", "WY_HOME", "TMPDIR"};

}  // namespace

std::optional<std::string> AnchoredPathSetting(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
  if (value.empty() || value.front() == '/') return std::nullopt;
  bool named = false;
  for (const char* setting : kPathSettings) named = named || name == setting;
  if (!named) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(value), ec);
  if (ec) return std::nullopt;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::string(name) + "=" + text;
}

void AnchorPathSettings() {
  for (const char* setting : kPathSettings) {
    const char* value = std::getenv(setting);
    if (value == nullptr) continue;
    if (const auto anchored = AnchoredPathSetting(std::string(setting) + "=" + value))
      ::setenv(setting, anchored->c_str() + std::strlen(setting) + 1, 1);
  }
}

}  // namespace zy
