// A simulated server in a temporary machine root, for a test: made on construction, removed with
// the object.
#pragma once

#include <filesystem>

#include "testbed/make_server.h"

namespace zy::testbed {

class TempServer {
 public:
  // Small by default: a test that needs volume asks for it.
  explicit TempServer(const ServerOptions& options = ServerOptions{});
  TempServer(const TempServer&) = delete;
  TempServer& operator=(const TempServer&) = delete;
  ~TempServer();

  const ServerSummary& summary() const { return summary_; }
  const ServerLayout& layout() const { return summary_.layout; }
  const std::filesystem::path& root() const { return summary_.layout.root; }
  // Points ZY_MACHINE_ROOT at this root for the rest of the process (or until another call).
  void SetAsMachineRoot() const;

 private:
  ServerSummary summary_;
};

// A new empty folder under the system's temporary folder (zy::RemoveTempRoot removes one).
std::filesystem::path MakeTempFolder(const char* prefix);
// The same, for files that another account must reach too (a peer that runs as "nobody" when the
// tests run as root): under /tmp when some folder above the temporary folder lets no other account
// pass, as a TMPDIR made by `mktemp -d` (mode 0700) does not.
std::filesystem::path MakeTempFolderOthersCanReach(const char* prefix);

}  // namespace zy::testbed
