// For tests: an environment variable set (or removed) for a scope, its earlier value put back after,
// so that tests sharing one process do not see each other's settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zy::testsupport {

// The build tree the tests run from, named by ZY_BUILD_DIR (CTest sets it). Without it, throws a
// std::runtime_error that names the variable, which the case reports as its failure.
std::filesystem::path BuildDir();

class ScopedEnv {
 public:
  // nullopt removes the variable for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zy::testsupport
