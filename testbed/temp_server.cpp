/*
 * Makes uniquely named folders with mkdtemp and keeps a simulated server in one of them for as
 * long as an object lives. The constructor has MakeServer fill the folder and keeps the summary,
 * whose root the destructor removes and SetAsMachineRoot puts into the environment.
 */
#include "testbed/temp_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/os/temp_machine_root.h"

namespace zy::testbed {

namespace {

std::filesystem::path MakeTempFolderIn(const std::filesystem::path& base, const char* prefix) {
  // mkdtemp overwrites the six X's in place, so the string must be writable and end in them.
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  return templ;
}

// Whether an account other than the folder's owner may pass through the folder and every one above it.
bool OthersCanPass(const std::filesystem::path& folder) {
  for (std::filesystem::path p = std::filesystem::absolute(folder);; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) return true;
  }
}

}  // namespace

std::filesystem::path MakeTempFolder(const char* prefix) {
  return MakeTempFolderIn(std::filesystem::temp_directory_path(), prefix);
}

std::filesystem::path MakeTempFolderOthersCanReach(const char* prefix) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  return MakeTempFolderIn(::geteuid() != 0 || OthersCanPass(tmp) ? tmp : std::filesystem::path("/tmp"), prefix);
}

TempServer::TempServer(const ServerOptions& options) {
  auto root = MakeTempFolder("zy-server-");
  try {
    summary_ = MakeServer(root, options);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the folder goes here; the
    // error_code keeps a failed removal from replacing the exception being passed on.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    throw;
  }
}

TempServer::~TempServer() { zy::RemoveTempRoot(summary_.layout.root.string()); }

void TempServer::SetAsMachineRoot() const { setenv("ZY_MACHINE_ROOT", root().c_str(), 1); }

}  // namespace zy::testbed
