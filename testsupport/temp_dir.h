// For tests: a fresh folder under the system's temporary folder ($TMPDIR or /tmp), removed with its
// content at destruction.
#pragma once

#include <string>

namespace zy::testsupport {

// Where to make a temporary folder that another account must reach too (a process the tests start as
// "nobody" when they run as root): the system's temporary folder, or /tmp when some folder above it
// lets no other account pass, as a TMPDIR made by `mktemp -d` (mode 0700) does not.
std::string TempBaseOthersCanReach();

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
