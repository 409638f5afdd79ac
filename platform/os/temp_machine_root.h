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
    // Renamed away first: a thread that still opens the root's files by their path (the logger's
    // rounds open its registry) finds no folder, where it would make a file in one being removed.
    std::error_code ec;
    std::string gone = path_ + ".removed";
    if (std::rename(path_.c_str(), gone.c_str()) != 0) gone = path_;
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(gone, ec); ++attempt) std::filesystem::remove_all(gone, ec);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace zy
