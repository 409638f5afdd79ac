#include "testbed/temp_server.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zy::testbed {

std::filesystem::path MakeTempFolder(const char* prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  return templ;
}

TempServer::TempServer(const ServerOptions& options) {
  auto root = MakeTempFolder("zy-server-");
  try {
    summary_ = MakeServer(root, options);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    throw;
  }
}

TempServer::~TempServer() {
  std::error_code ec;
  std::filesystem::remove_all(summary_.layout.root, ec);
}

void TempServer::SetAsMachineRoot() const { setenv("ZY_MACHINE_ROOT", root().c_str(), 1); }

}  // namespace zy::testbed
