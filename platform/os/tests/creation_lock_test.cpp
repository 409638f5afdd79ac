// The lock under which a store of the machine root is made, as its waiters see it.
#include "platform/os/internal/creation_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include "platform/os/os_owners.h"
#include "testsupport/temp_dir.h"

namespace {

// While another holds the lock, a waiter backs off rather than spin: over two seconds it sleeps a few
// dozen times (a look every millisecond would wake it two thousand times), then gives up at its limit
// and says why; once the lock is free it takes it.
TEST(CreationLock, AWaiterBacksOffGivesUpAtItsLimitAndTakesTheLockOnceFree) {
  zy::testsupport::TempDir dir;
  const std::string store = dir.File("store.db");
  zy::UniqueFd holder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  rusage before {}, after {};
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &before), 0);
  zy::CreationLock waiting;
  EXPECT_FALSE(waiting.Take(store, std::chrono::seconds(2)));
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &after), 0);
  const long sleeps = after.ru_nvcsw - before.ru_nvcsw;
  EXPECT_GE(sleeps, 5);
  EXPECT_LE(sleeps, 60);
  EXPECT_FALSE(waiting.held());
  holder.reset();
  EXPECT_TRUE(waiting.Take(store, std::chrono::seconds(60)));
  EXPECT_TRUE(waiting.held());
}

}  // namespace
