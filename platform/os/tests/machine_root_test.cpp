#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/eventlog.h"
#include "platform/os/registry.h"
#include "platform/os/sync.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A machine root that is not there (a setting typed wrong) is never made, by a folder asked for
// inside it or by any store: each call that needs the root fails, and says why.
TEST(MachineRoot, ARootThatIsNotThereIsNeverMade) {
  zy::testsupport::TempDir dir;
  const std::string missing = dir.File("typo/root");
  const zy::testsupport::ScopedEnv root("ZY_MACHINE_ROOT", missing);
  try {
    zy::EnsureMachineDir("mutex");
    ADD_FAILURE() << "made " << missing;
  } catch (const zy::MachineRootError& e) {
    EXPECT_STREQ(e.what(), ("the machine root " + missing + " (ZY_MACHINE_ROOT) is not a folder").c_str());
  }
  HKEY key = nullptr;
  EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Any", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegisterEventSourceA(nullptr, "Any"), nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Any"), nullptr);
  EXPECT_FALSE(fs::exists(dir.File("typo")));
  // Inside a root that is there, the folders asked for are made.
  fs::create_directories(missing);
  EXPECT_EQ(zy::EnsureMachineDir("a/b"), missing + "/a/b");
  EXPECT_TRUE(fs::is_directory(missing + "/a/b"));
  fs::remove_all(dir.File("typo"));
}

}  // namespace
