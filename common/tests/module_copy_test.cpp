#include <gtest/gtest.h>

#include <string>

#include "common/qestring.h"

extern "C" int QeModuleLoadA(WCHAR* out, int size);
extern "C" int QeModuleLoadB(WCHAR* out, int size);

namespace {

// Each library carries its own copy of the foundation library: its strings are its own.
TEST(QeModuleCopyTest, EachLibraryReadsItsOwnStrings) {
  WCHAR a[32], b[32];
  QeModuleLoadA(a, 32);
  QeModuleLoadB(b, 32);
  EXPECT_EQ(std::u16string(a), u"from A");
  EXPECT_EQ(std::u16string(b), u"from B");
  CQeString own(u"x");
  EXPECT_TRUE(own.LoadString(QeThisModule(), 1, 512));
  EXPECT_TRUE(own.IsEmpty());  // the program itself has no string 1
}

}  // namespace
