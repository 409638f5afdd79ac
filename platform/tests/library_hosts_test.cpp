// Every library deliverable loaded by a host program whose machine root is missing, a file, not set,
// or named relative to a folder where it is not: the host runs, no folder is made where the root
// would be (a root typed wrong would otherwise become a new, empty machine), and no library says a
// word of a store it could not open (the host that was given the root says why, in its own line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/env.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(LibraryHosts, ALibraryLoadedWithoutItsMachineRootMakesNoFolder) {
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  std::vector<fs::path> libraries;
  for (const auto& e : fs::directory_iterator(stage))
    if (e.path().extension() == ".so" && e.path().filename().string().starts_with("lib")) libraries.push_back(e.path());
  ASSERT_GE(libraries.size(), 11u);
  zy::testsupport::TempDir dir;
  const std::string missing = dir.File("typo/root"), file = dir.File("a-file");
  std::ofstream(file) << "not a folder";
  for (const auto& library : libraries) {
    SCOPED_TRACE(library.filename().string());
    for (const std::vector<std::string>& root : {std::vector<std::string>{"ZY_MACHINE_ROOT=" + missing},
                                                 {"ZY_MACHINE_ROOT=" + file}, {"ZY_MACHINE_ROOT=relative/root"}, {}}) {
      std::vector<std::string> argv = {"env", "-C", dir.path()};
      if (root.empty()) argv.push_back("-u"), argv.push_back("ZY_MACHINE_ROOT");
      argv.insert(argv.end(), root.begin(), root.end());
      argv.push_back(ZY_LIBRARY_HOST);
      argv.push_back(library.string());
      const auto r = zy::testsupport::SpawnAndCapture(argv);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "") << (root.empty() ? "no root" : root[0]);
      EXPECT_FALSE(fs::exists(dir.File("typo"))) << (root.empty() ? "no root" : root[0]);
      EXPECT_FALSE(fs::exists(dir.File("relative"))) << (root.empty() ? "no root" : root[0]);
      std::error_code ec;
      fs::remove_all(dir.File("typo"), ec);
      fs::remove_all(dir.File("relative"), ec);
    }
  }
}

}  // namespace
