#include "platform/os/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/eventlog.h"
#include "platform/os/registry.h"
#include "platform/os/sync.h"
#include "testsupport/env.h"
#include "testsupport/scoped.h"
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

// Whether two paths name one file, as the kernel resolves them.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A relative folder setting is made absolute against the current folder so that it names the folder
// the kernel (and `ls`) finds under it there: after a link, ".." is the parent of the link's target,
// never the folder the link is in. Each form a setting can take, from the current folder "here", where
// "l" links to elsewhere/inner and both here/ and elsewhere/ hold an "r".
TEST(MachineRoot, AnAnchoredPathNamesTheFolderTheKernelFinds) {
  zy::testsupport::TempDir dir;
  for (const char* folder : {"elsewhere/inner", "elsewhere/r", "here/r", "here/a b\nc"})
    fs::create_directories(dir.File(folder));
  fs::create_directory_symlink("../elsewhere/inner", dir.File("here/l"));
  const fs::path before = fs::current_path();
  const zy::testsupport::Scoped inHere([&] { fs::current_path(dir.File("here")); }, [&] { fs::current_path(before); });
  const std::string here = fs::current_path().string(), elsewhere = fs::canonical(dir.File("elsewhere")).string();
  const struct {
    const char* value;
    std::string text;    // the absolute form
    std::string folder;  // the folder it names
  } cases[] = {
      {".", here, here},
      {"./", here, here},
      {"r", here + "/r", here + "/r"},
      {"./r//", here + "/r", here + "/r"},
      {"l/../r", here + "/l/../r", elsewhere + "/r"},
      {"l/./../r/", here + "/l/../r", elsewhere + "/r"},
      {"../here/r", here + "/../here/r", here + "/r"},
      {"a b\nc", here + "/a b\nc", here + "/a b\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto anchored = zy::AnchoredPath(c.value);
    ASSERT_TRUE(anchored.has_value());
    EXPECT_EQ(*anchored, c.text);
    EXPECT_TRUE(SameFile(*anchored, c.folder)) << *anchored << " is not " << c.folder;
    for (const char* setting : {"ZY_MACHINE_ROOT", "WY_HOME", "TMPDIR"})
      EXPECT_EQ(zy::AnchoredPathSetting(std::string(setting) + "=" + c.value), std::string(setting) + "=" + c.text);
  }
  // Absolute and empty values, and other settings, stay as they are.
  for (const char* entry : {"ZY_MACHINE_ROOT=/a/../b", "TMPDIR=", "HOME=l/../r", "ZY_MACHINE_ROOT"})
    EXPECT_FALSE(zy::AnchoredPathSetting(entry).has_value()) << entry;
}

// A machine root that is no folder (a file, a link to one, a link to nothing, a FIFO) is refused with
// its line, by the check every program makes and by every folder asked for inside it; a link to a
// folder, also one reached through "..", is the folder it leads to.
TEST(MachineRoot, ARootThatIsNoFolderIsRefusedWithItsLine) {
  zy::testsupport::TempDir dir;
  std::ofstream(dir.File("file")) << "not a folder";
  ::mkfifo(dir.File("fifo").c_str(), 0600);
  fs::create_symlink(dir.File("file"), dir.File("to-file"));
  fs::create_symlink(dir.File("nothing"), dir.File("dangling"));
  fs::create_directories(dir.File("real/root"));
  fs::create_directory_symlink(dir.File("real/root"), dir.File("to-root"));
  for (const char* name : {"file", "to-file", "dangling", "fifo", "missing"}) {
    const std::string root = dir.File(name);
    SCOPED_TRACE(root);
    const zy::testsupport::ScopedEnv set("ZY_MACHINE_ROOT", root);
    const std::string line = "the machine root " + root + " (ZY_MACHINE_ROOT) is not a folder";
    std::string seen, why;
    EXPECT_FALSE(zy::TryMachineRootFolder(seen, &why));
    EXPECT_EQ(why, line);
    try {
      zy::EnsureMachineDir("mutex");
      ADD_FAILURE() << "made a folder in " << root;
    } catch (const zy::MachineRootError& e) {
      EXPECT_EQ(e.what(), line);
    }
  }
  for (const std::string root : {dir.File("to-root"), dir.File("to-root/../root")}) {
    const zy::testsupport::ScopedEnv set("ZY_MACHINE_ROOT", root);
    std::string seen, why;
    EXPECT_TRUE(zy::TryMachineRootFolder(seen, &why)) << root << ": " << why;
    EXPECT_EQ(zy::EnsureMachineDir("a"), root + "/a");
  }
  EXPECT_TRUE(fs::is_directory(dir.File("real/root/a")));
  EXPECT_EQ(fs::file_size(dir.File("file")), 12u);
}

}  // namespace
