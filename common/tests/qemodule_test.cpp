#include "common/qemodule.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace {

TEST(QeModuleTest, OwnFolderAndLoadingByName) {
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string path(exe);
  EXPECT_EQ(QeThisModuleFolder(), path.substr(0, path.rfind('/')));
  EXPECT_NE(QeThisModule(), nullptr);
  EXPECT_EQ(QeLoadModuleByName("QeNoSuchLibrary"), nullptr);
  // Only a bare name is taken: never a path, never the library search path.
  EXPECT_EQ(QeLoadModuleByName("../lib/x86_64-linux-gnu/libc"), nullptr);
  EXPECT_EQ(QeLoadModuleByName("m"), nullptr);  // libm.so is on the search path, not in this folder
  EXPECT_EQ(QeLoadModuleByName(""), nullptr);
  EXPECT_EQ(QeLoadModuleByName(nullptr), nullptr);
}

TEST(QeModuleTest, LoadStringCutsToTheBuffer) {
  static const QeStringResource kEntries[] = {{7, u"abcdef"}};
  CQeStringTable table(kEntries, 1);
  WCHAR buffer[4];
  EXPECT_EQ(QeLoadStringW(nullptr, 7, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(QeLoadStringW(nullptr, 7, buffer, 0), 0);
  EXPECT_EQ(QeLoadStringW(nullptr, 8, buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
