// For tests: a fresh temporary machine root, set as ZY_MACHINE_ROOT for the object's lifetime.
// The previous value is restored and the folder removed afterwards.
#pragma once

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
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace zy
