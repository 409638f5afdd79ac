// For tests: a fresh temporary machine root, set as ZY_MACHINE_ROOT for the object's lifetime.
// The previous value is restored and the folder removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace zy {

// Removes a temporary root and everything in it, renamed away first: a thread of the process that still
// opens files in it by their path (the logger's rounds open the root's registry, and SQLite makes a file
// it does not find) then finds no folder, where it would otherwise make a file in one being removed and
// keep the folder from going.
inline void RemoveTempRoot(const std::string& path) {
  std::error_code ec;
  std::string gone = path + ".removed";
  if (std::rename(path.c_str(), gone.c_str()) != 0) gone = path;
  for (int attempt = 0; attempt < 3 && std::filesystem::exists(gone, ec); ++attempt) std::filesystem::remove_all(gone, ec);
}

class TempMachineRoot {
 public:
  TempMachineRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zyroot.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary machine root");
    path_ = templ;
    if (const char* old = std::getenv("ZY_MACHINE_ROOT")) old_ = old;
    setenv("ZY_MACHINE_ROOT", path_.c_str(), 1);
  }
  ~TempMachineRoot() {
    if (old_) setenv("ZY_MACHINE_ROOT", old_->c_str(), 1);
    else unsetenv("ZY_MACHINE_ROOT");
    RemoveTempRoot(path_);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace zy
