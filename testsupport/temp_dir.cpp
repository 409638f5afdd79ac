/*
 * Creates uniquely named scratch folders tied to an object's lifetime, and picks a base folder
 * other accounts can enter.
 */
#include "testsupport/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace zy::testsupport {

std::string TempBaseOthersCanReach() {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  if (::geteuid() != 0) return tmp.string();
  for (std::filesystem::path p = std::filesystem::absolute(tmp);; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return "/tmp";
    // The root is its own parent, so without this exit the walk would never end.
    if (p == p.root_path()) return tmp.string();
  }
}

TempDir::TempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so path_ is taken only afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored rather than thrown from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zy::testsupport
