/*
 * Checks that TQeAutoHandle closes its handle when another replaces it or when it is destroyed,
 * but not after Detach. CloseHandle serves as the probe: it fails on a handle the holder has
 * already closed.
 */
#include "common/qeautohandle.h"

#include <gtest/gtest.h>

#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"

namespace {

TEST(QeAutoHandleTest, ClosesWhatItHeldWhenReplacedOrGone) {
  zy::TempMachineRoot root;
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  {
    TQeAutoHandle holder(first);
    EXPECT_EQ(static_cast<HANDLE>(holder), first);
    holder = second;  // closes the first
    EXPECT_FALSE(CloseHandle(first));
    holder = second;  // the same handle: kept open
    EXPECT_EQ(holder.Get(), second);
    TQeAutoHandle none;
    none = nullptr;  // nothing to close
  }
  EXPECT_FALSE(CloseHandle(second)) << "closed with the holder";
  TQeAutoHandle detached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // From here the caller has to close the handle.
  HANDLE mine = detached.Detach();
  EXPECT_TRUE(CloseHandle(mine));
}

}  // namespace
