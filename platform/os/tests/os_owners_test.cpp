#include "platform/os/os_owners.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"

namespace {

// Each kind: after the owner goes, the raw value is closed (a second close fails), and a released
// value stays open for the caller.
TEST(OsOwners, RegistryKeyClosedOnceAndRootKeysLeftAlone) {
  zy::TempMachineRoot root;
  HKEY raw = nullptr;
  {
    zy::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Owned", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    raw = key.get();
    zy::UniqueKey moved(std::move(key));
    zy::UniqueKey hklm(HKEY_LOCAL_MACHINE);  // closing a root key does nothing
  }
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
  zy::UniqueKey kept;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Owned", 0, KEY_READ, kept.put()), ERROR_SUCCESS);
  raw = kept.release();
  EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
}

TEST(OsOwners, HandleFdAndDirClosedOnce) {
  HANDLE raw = nullptr;
  {
    zy::UniqueHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ev);
    raw = ev.get();
    zy::UniqueHandle none(INVALID_HANDLE_VALUE);  // what a failed open returns: not closed
    EXPECT_FALSE(none);
  }
  EXPECT_FALSE(CloseHandle(raw));

  int fd = -1;
  {
    zy::UniqueFd owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owned);
    fd = owned.get();
    zy::UniqueFd other;
    other = std::move(owned);
  }
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  zy::UniqueDir dir(::opendir("/"));
  ASSERT_TRUE(dir);
  EXPECT_NE(::readdir(dir.get()), nullptr);
  dir.reset();  // ASan reports a second closedir
  EXPECT_FALSE(dir);
}

}  // namespace
