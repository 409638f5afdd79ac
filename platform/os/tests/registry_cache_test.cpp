// Reads answered from what this process read before must never hide a change: another process's
// committed change, this process's own, deletions, and a store file removed or replaced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "platform/os/tests/os_test_util.h"

namespace {

namespace fs = std::filesystem;

// The value's text, or "#<code>" for a failure.
std::string Read(HKEY key, const char* name) {
  char buf[256] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LSTATUS e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  return e ? "#" + std::to_string(e) : std::string(buf, strnlen(buf, size));
}

// Through a fresh open of HKEY_LOCAL_MACHINE\<sub>, as most callers read.
std::string ReadPath(const char* sub, const char* name) {
  HKEY key = nullptr;
  if (LSTATUS e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, KEY_READ, &key)) return "#" + std::to_string(e);
  std::string v = Read(key, name);
  RegCloseKey(key);
  return v;
}

void SetText(const char* sub, const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, sub, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

const std::string kNotFound = "#" + std::to_string(ERROR_FILE_NOT_FOUND);
const std::string kDeleted = "#" + std::to_string(ERROR_KEY_DELETED);

class RegistryCacheTest : public ::testing::Test {
 protected:
  std::string db() const { return root_.path() + "/registry.db"; }
  zy::TempMachineRoot root_;
};

// Each step is another process's change; every read is made twice after each step, so that the next
// step's change meets reads this process has already answered.
TEST_F(RegistryCacheTest, AnotherProcessesChangeIsSeenByTheNextRead) {
  SetText("Software\\Shared", "v", "one");
  HKEY held = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &held), ERROR_SUCCESS);
  struct Step {
    std::vector<std::string> change;
    std::string heldV, pathV, heldNew, subN;
  };
  const Step steps[] = {
      {{}, "one", "one", kNotFound, kNotFound},
      {{"regset", "Software\\Shared", "v", "two"}, "two", "two", kNotFound, kNotFound},
      {{"regset", "Software\\Shared", "new", "n"}, "two", "two", "n", kNotFound},
      {{"regset", "Software\\Shared\\Sub", "n", "deep"}, "two", "two", "n", "deep"},
      {{"regdel", "Software\\Shared", "v"}, kNotFound, kNotFound, "n", "deep"},
      {{"regdel", "Software\\Shared"}, kDeleted, kNotFound, kDeleted, kNotFound},
      {{"regset", "Software\\Shared", "v", "three"}, kDeleted, "three", kDeleted, kNotFound},
  };
  for (const Step& s : steps) {
    if (!s.change.empty()) {
      ASSERT_EQ(zy::test::RunHelper(s.change), 0u) << s.change[0] << " " << s.change.back();
    }
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(s.change.empty() ? "first reads" : s.change[0] + " " + s.change.back());
      EXPECT_EQ(Read(held, "v"), s.heldV);
      EXPECT_EQ(ReadPath("Software\\Shared", "v"), s.pathV);
      EXPECT_EQ(Read(held, "new"), s.heldNew);
      EXPECT_EQ(ReadPath("Software\\Shared\\Sub", "n"), s.subN);
    }
  }
  RegCloseKey(held);
}

TEST_F(RegistryCacheTest, ThisProcessesChangeIsSeenAtOnce) {
  SetText("Software\\Own", "v", "one");
  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Own", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\own", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
  EXPECT_EQ(Read(a, "V"), "one");
  EXPECT_EQ(Read(b, "missing"), kNotFound);
  SetText("Software\\Own", "missing", "now");
  EXPECT_EQ(Read(a, "missing"), "now");
  ASSERT_EQ(RegDeleteValueA(b, "v"), ERROR_SUCCESS);
  EXPECT_EQ(Read(a, "v"), kNotFound);
  EXPECT_EQ(ReadPath("Software\\Own\\Kid", "k"), kNotFound);
  SetText("Software\\Own\\Kid", "k", "kid");
  EXPECT_EQ(ReadPath("Software\\Own\\Kid", "k"), "kid");
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Own"), ERROR_SUCCESS);
  EXPECT_EQ(Read(a, "missing"), kDeleted);
  EXPECT_EQ(ReadPath("Software\\Own\\Kid", "k"), kNotFound);
  RegCloseKey(a);
  RegCloseKey(b);
}

// The store file goes (with or without the file of change marks beside it) and another process makes
// a new one; or a copy of an older state is moved over it. The next read gives the new file's values.
TEST_F(RegistryCacheTest, AStoreFileRemovedOrReplacedIsReadAfresh) {
  struct Case {
    const char* name;
    bool removeMarks;
    bool replaceByCopy;
  };
  for (const Case c : {Case{"made again", false, false}, Case{"made again, marks gone too", true, false},
                       Case{"older copy moved over it", false, true}}) {
    SCOPED_TRACE(c.name);
    SetText("Software\\Gone", "v", "old");
    const std::string copy = db() + ".copy";
    if (c.replaceByCopy) {
      HKEY root = HKEY_LOCAL_MACHINE;
      ASSERT_EQ(RegFlushKey(root), ERROR_SUCCESS);  // the state so far in the file itself
      fs::copy_file(db(), copy, fs::copy_options::overwrite_existing);
      SetText("Software\\Gone", "v", "newer");
    }
    EXPECT_EQ(ReadPath("Software\\Gone", "v"), c.replaceByCopy ? "newer" : "old");
    EXPECT_EQ(ReadPath("Software\\Gone\\Later", "v"), kNotFound);
    if (c.replaceByCopy) {
      fs::rename(copy, db());
    } else {
      fs::remove(db());
      if (c.removeMarks) fs::remove(db() + "-gen");
    }
    fs::remove(db() + "-wal");
    fs::remove(db() + "-shm");
    if (!c.replaceByCopy) {
      ASSERT_EQ(zy::test::RunHelper({"regset", "Software\\Gone\\Later", "v", "new"}), 0u);
    }
    EXPECT_EQ(ReadPath("Software\\Gone", "v"), c.replaceByCopy ? "old" : kNotFound);
    EXPECT_EQ(ReadPath("Software\\Gone\\Later", "v"), c.replaceByCopy ? kNotFound : "new");
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
  }
}

// A stamp taken before reads tells later whether they may be stale: another process's write moves
// it, this process's too, and so does the store file replaced, once a call on a root looks at the
// file again (each does, except inside a scope that looked at it already).
TEST_F(RegistryCacheTest, AChangeStampMovesWithEveryChangeAndOnlyThen) {
  SetText("Software\\Stamp", "v", "old");
  const zy::RegStamp first = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(ReadPath("Software\\Stamp", "v"), "old");
  EXPECT_EQ(zy::RegChangeStamp(HKEY_LOCAL_MACHINE), first);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Stamp", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(zy::RegChangeStamp(key), first);

  ASSERT_EQ(zy::test::RunHelper({"regset", "Software\\Stamp", "v", "other"}), 0u);
  const zy::RegStamp second = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(second.valid());
  EXPECT_FALSE(second == first);
  EXPECT_EQ(zy::RegChangeStamp(key), second);
  ASSERT_EQ(zy::test::RunHelper({"regset", "Software\Elsewhere", "v", "x"}), 0u);  // any key
  const zy::RegStamp third = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(third == second);
  SetText("Software\\Stamp", "v", "old");
  EXPECT_FALSE(zy::RegChangeStamp(HKEY_LOCAL_MACHINE) == third);
  RegCloseKey(key);

  // An older copy moved over the store file.
  HKEY root = HKEY_LOCAL_MACHINE;
  ASSERT_EQ(RegFlushKey(root), ERROR_SUCCESS);
  const std::string copy = db() + ".copy";
  fs::copy_file(db(), copy, fs::copy_options::overwrite_existing);
  SetText("Software\\Stamp", "v", "newer");
  const zy::RegStamp before = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
  {
    const zy::RegFileCheckScope scope;
    EXPECT_EQ(ReadPath("Software\\Stamp", "v"), "newer");
    fs::rename(copy, db());
    fs::remove(db() + "-wal");
    fs::remove(db() + "-shm");
    EXPECT_EQ(ReadPath("Software\\Stamp", "v"), "newer");  // looked at once in the scope
  }
  EXPECT_EQ(ReadPath("Software\\Stamp", "v"), "old");
  EXPECT_FALSE(zy::RegChangeStamp(HKEY_LOCAL_MACHINE) == before);
}

// The store file's pages overwritten in place, not through a store: the next read reports the damage
// instead of the value read before it.
TEST_F(RegistryCacheTest, AStoreFileDamagedInPlaceIsNotAnsweredFromBefore) {
  SetText("Software\\Damaged", "v", "before");
  for (int i = 0; i < 50; ++i) {  // pages enough that the damage below misses none of the key's
    SetText("Software\\Damaged\\Filler", ("f" + std::to_string(i)).c_str(), std::string(200, 'x'));
  }
  {  // the write-ahead log folded into the file, so that the damage below hits live pages
    sqlite3* direct = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &direct), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(direct, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(direct);
  }
  ASSERT_EQ(ReadPath("Software\\Damaged", "v"), "before");
  ASSERT_EQ(ReadPath("Software\\Damaged", "v"), "before");
  {
    std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    const std::string junk(static_cast<size_t>(fs::file_size(db())) - 4096, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  EXPECT_EQ(ReadPath("Software\\Damaged", "v"), "#" + std::to_string(ERROR_REGISTRY_CORRUPT));
}

// A file of marks that is not one (left by something else, or cut short): reads still see every change.
TEST(RegistryCacheMarksTest, AForeignMarkFileStillShowsEveryChange) {
  for (const std::string& junk : {std::string(4096, '\xA5'), std::string(10, '\x01')}) {
    zy::TempMachineRoot root;
    std::ofstream(root.path() + "/registry.db-gen", std::ios::binary) << junk;
    SetText("Software\\Marks", "v", "one");
    EXPECT_EQ(ReadPath("Software\\Marks", "v"), "one");
    ASSERT_EQ(zy::test::RunHelper({"regset", "Software\\Marks", "v", "two"}), 0u);
    EXPECT_EQ(ReadPath("Software\\Marks", "v"), "two");
  }
}

}  // namespace
