// For tests: a fresh folder under the system's temporary folder ($TMPDIR or /tmp), removed with its
// content at destruction.
#pragma once

#include <string>

namespace zy::testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zytest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zy::testsupport
