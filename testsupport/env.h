// For tests: an environment variable set (or removed) for a scope, its earlier value put back after,
// so that tests sharing one process do not see each other's settings.
#pragma once

#include <optional>
#include <string>

namespace zy::testsupport {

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
