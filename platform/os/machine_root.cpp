#include "platform/os/machine_root.h"

#include <sys/stat.h>

#include <algorithm>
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

bool TryMachineRootFolder(std::string& root, std::string* error) {
  if (!TryMachineRoot(root, error)) return false;
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (error) *error = "the machine root " + root + " (ZY_MACHINE_ROOT) is not a folder";
  return false;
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
  std::string root, error;
  if (!TryMachineRootFolder(root, &error)) throw MachineRootError(error);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw MachineRootError("cannot create " + path + ": " + ec.message());
  return path;
}

namespace {

// The settings that name folders, which a program hands down to the programs it starts.
constexpr const char* kPathSettings[] = {"ZY_MACHINE_ROOT", "WY_HOME", "TMPDIR"};

}  // namespace

std::optional<std::string> AnchoredPath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string text;
  if (path.front() != '/') {
    std::error_code ec;
    text = std::filesystem::current_path(ec).string();
    if (ec || text.empty()) return std::nullopt;
  }
  // A ".." stays where it is: after a link it leads to the parent of the link's target, which only
  // the kernel knows. A "." and a doubled or trailing "/" name the same folder whatever precedes them.
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") {
      if (text.empty() || text.back() != '/') text += '/';
      text += part;
    }
    at = slash + 1;
  }
  if (text.empty()) text = "/";
  return text;
}

std::optional<std::string> AnchoredPathSetting(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
  if (value.empty() || value.front() == '/') return std::nullopt;
  bool named = false;
  for (const char* setting : kPathSettings) named = named || name == setting;
  if (!named) return std::nullopt;
  const auto absolute = AnchoredPath(value);
  if (!absolute) return std::nullopt;
  return std::string(name) + "=" + *absolute;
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
