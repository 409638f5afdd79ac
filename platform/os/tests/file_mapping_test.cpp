#include "platform/os/file_mapping.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/os/process.h"
#include "platform/os/temp_machine_root.h"
#include "platform/os/tests/os_test_util.h"
#include "testsupport/env.h"

namespace {

// Each test process has its own prefix, so that nothing here meets another run's sections.
class FileMappingTest : public ::testing::Test {
 protected:
  void TearDown() override { shm_unlink(("/" + prefix_ + "gate").c_str()); }
  std::string prefix_ = "zytest." + std::to_string(getpid()) + ".";
  zy::testsupport::ScopedEnv env_{"ZY_SHM_PREFIX", prefix_};
};

// Without a prefix of their own, two machine roots on one computer have sections of their own, as
// their named mutexes are their own (a section shared under two locks was written by both at once);
// two spellings of one root name the same sections.
TEST(FileMappingNames, EachMachineRootHasItsOwnSections) {
  const zy::testsupport::ScopedEnv noPrefix("ZY_SHM_PREFIX", std::nullopt);
  std::string first, second, again;
  {
    const zy::TempMachineRoot a;
    first = zy::SharedMemoryObjectName(u"Global\\S");
    const zy::testsupport::ScopedEnv spelled("ZY_MACHINE_ROOT", a.path() + "/./");
    again = zy::SharedMemoryObjectName(u"Global\\S");
  }
  {
    const zy::TempMachineRoot b;
    second = zy::SharedMemoryObjectName(u"Global\\S");
  }
  EXPECT_EQ(first.rfind("/zy.", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 2), ".S");
  EXPECT_NE(first, second);
  EXPECT_EQ(first, again);
  const zy::testsupport::ScopedEnv noRoot("ZY_MACHINE_ROOT", std::nullopt);
  EXPECT_EQ(zy::SharedMemoryObjectName(u"Global\\S"), "/zy.S");
}

HANDLE Open(const char16_t* name) { return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name); }

TEST_F(FileMappingTest, NamedSectionIsSharedAndLivesWhileHeld) {
  EXPECT_EQ(zy::SharedMemoryObjectName(u"Global\\A b"), "/" + prefix_ + "A%20b");
  EXPECT_EQ(Open(u"Global\\ZySec"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1616, u"Global\\ZySec");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(zy::FileMappingSize(a), 1616u);
  // A second create opens it, keeps its size and says so.
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 9999, u"Global\\ZySec");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(zy::FileMappingSize(b), 1616u);

  auto* va = static_cast<unsigned char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  auto* vb = static_cast<unsigned char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(va && vb);
  EXPECT_EQ(va[1615], 0);  // a new section is zeroed
  va[100] = 42;
  EXPECT_EQ(vb[100], 42);
  EXPECT_EQ(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 1617), nullptr);  // beyond the section
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Handles closed, a view still holds the section.
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_TRUE(UnmapViewOfFile(vb));
  HANDLE c = Open(u"Global\\ZySec");
  ASSERT_NE(c, nullptr);
  CloseHandle(c);
  EXPECT_TRUE(UnmapViewOfFile(va));
  EXPECT_FALSE(UnmapViewOfFile(va));
  EXPECT_EQ(Open(u"Global\\ZySec"), nullptr);  // the last holder let go: gone
}

// Another holder shrinks the object under two views: touching them completes on zero pages instead of
// raising SIGBUS, both count as lost, and a view of another section is untouched.
TEST_F(FileMappingTest, ViewOfAShrunkenSectionIsLostNotFatal) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"Global\\Shrunk");
  HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Kept");
  ASSERT_TRUE(a && other);
  auto* writer = static_cast<volatile unsigned char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  auto* reader = static_cast<volatile const unsigned char*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
  auto* kept = static_cast<volatile unsigned char*>(MapViewOfFile(other, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(writer && reader && kept);
  writer[5000] = 7;
  kept[10] = 9;
  EXPECT_FALSE(zy::ViewLost(const_cast<unsigned char*>(writer)));
  const uint64_t lostBefore = zy::LostViewCount();

  ASSERT_EQ(truncate(("/dev/shm" + zy::SharedMemoryObjectName(u"Global\\Shrunk")).c_str(), 0), 0);
  writer[5000] = 8;  // would be SIGBUS
  EXPECT_EQ(writer[5000], 8);  // private now
  EXPECT_EQ(reader[5000], 0);
  EXPECT_TRUE(zy::ViewLost(const_cast<unsigned char*>(writer)));
  EXPECT_TRUE(zy::ViewLost(const_cast<unsigned char*>(reader)));
  EXPECT_EQ(zy::LostViewCount(), lostBefore + 2);
  EXPECT_FALSE(zy::ViewLost(const_cast<unsigned char*>(kept)));
  EXPECT_EQ(kept[10], 9);
  EXPECT_EQ(zy::FileMappingSize(a), 0u);
  EXPECT_EQ(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0), nullptr);  // nothing left to map

  EXPECT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(writer)));
  EXPECT_TRUE(UnmapViewOfFile(const_cast<const unsigned char*>(reader)));
  EXPECT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(kept)));
  CloseHandle(a);
  CloseHandle(other);
}

TEST_F(FileMappingTest, OnlyMemoryBackedSectionsOfSomeSize) {
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"Global\\ZyZero"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 64, u"Global\\ZyFile"), nullptr);
  HANDLE unnamed = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
  ASSERT_NE(unnamed, nullptr);
  void* v = MapViewOfFile(unnamed, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(v, nullptr);
  UnmapViewOfFile(v);
  CloseHandle(unnamed);
}

TEST_F(FileMappingTest, AnotherProcessSeesTheSectionAndItsEndLetsGo) {
  zy::test::Helper child({"sectionhold", "Global\\ZyChildSec", "from the child"});
  ASSERT_TRUE(child);
  HANDLE s = nullptr;
  const char* view = nullptr;
  for (int i = 0; i < 500; ++i) {  // until the child has made and filled it
    if (!s) s = Open(u"Global\\ZyChildSec");
    if (s && !view) view = static_cast<const char*>(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 0));
    if (view && std::strcmp(view, "from the child") == 0) break;
    Sleep(10);
  }
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "from the child");
  ASSERT_TRUE(TerminateProcess(child.get(), 9));
  child.End();
  EXPECT_STREQ(view, "from the child");  // still held by this process
  UnmapViewOfFile(view);
  CloseHandle(s);
  EXPECT_EQ(Open(u"Global\\ZyChildSec"), nullptr);
}

TEST_F(FileMappingTest, SectionLeftByDeadProcessesStartsAfresh) {
  zy::test::Helper child({"sectionhold", "Global\\ZyOrphan", "stale"});
  ASSERT_TRUE(child);
  const std::string object = zy::SharedMemoryObjectName(u"Global\\ZyOrphan");
  for (int i = 0; i < 500 && access(("/dev/shm" + object).c_str(), F_OK) != 0; ++i) Sleep(10);
  Sleep(50);
  ASSERT_TRUE(TerminateProcess(child.get(), 9));
  child.End();
  // The object is still there, but nobody holds it: it does not exist for an opener...
  EXPECT_EQ(Open(u"Global\\ZyOrphan"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // ... and a creator gets a new, zeroed section.
  HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\ZyOrphan");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* v = static_cast<const char*>(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(v[0], 0);
  UnmapViewOfFile(v);
  CloseHandle(s);
}

}  // namespace
