#include "common/qerwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/process.h"

namespace {

// A thread that holds the lock in one mode until told to leave.
class Holder {
 public:
  Holder(CQeReadWriteLock& lock, bool exclusive) : leave_(FALSE, TRUE) {
    thread_ = std::thread([this, &lock, exclusive] {
      CQeReadWriteGuard guard(&lock, exclusive, TRUE);
      inside_ = true;
      leave_.Lock(INFINITE);
      inside_ = false;
    });
  }
  ~Holder() { Leave(); }
  bool Inside() const { return inside_; }
  void Leave() {
    leave_.SetEvent();
    if (thread_.joinable()) thread_.join();
  }
  void WaitInside() const {
    while (!inside_) Sleep(1);
  }

 private:
  CQeEvent leave_;
  std::atomic<bool> inside_{false};
  std::thread thread_;
};

TEST(QeReadWriteLockTest, ReadersTogetherWriterWaitsAndIsPreferred) {
  CQeReadWriteLock lock;
  Holder r1(lock, false), r2(lock, false);
  r1.WaitInside();
  r2.WaitInside();  // both readers inside at once

  Holder writer(lock, true);
  Sleep(50);
  EXPECT_FALSE(writer.Inside());  // waits for the readers

  Holder late(lock, false);  // arrives after the writer: queued behind it
  Sleep(50);
  EXPECT_FALSE(late.Inside());

  r1.Leave();
  Sleep(20);
  EXPECT_FALSE(writer.Inside());
  r2.Leave();
  writer.WaitInside();
  Sleep(20);
  EXPECT_FALSE(late.Inside());
  writer.Leave();
  late.WaitInside();
}

TEST(QeReadWriteLockTest, WriterReentersAsReaderAndExcludesWriters) {
  CQeReadWriteLock lock;
  int shared = 0;
  std::thread other;
  {
    CQeReadWriteGuard write(&lock, TRUE, TRUE);
    ASSERT_TRUE(write.IsHeld());
    {
      CQeReadWriteGuard read(&lock, FALSE, TRUE);  // the writer may read
      EXPECT_TRUE(read.IsHeld());
    }
    std::atomic<bool> started{false};
    other = std::thread([&] {
      started = true;
      CQeReadWriteGuard second(&lock, TRUE, TRUE);
      shared += 1;
    });
    while (!started) Sleep(1);
    Sleep(20);
    shared += 10;  // the second writer has not run yet
    EXPECT_EQ(shared, 10);
  }
  other.join();
  EXPECT_EQ(shared, 11);
  EXPECT_EQ(lock.LockExclusive(INFINITE), 0u);  // no readers left behind: no wait
  EXPECT_EQ(lock.UnlockExclusive(), 0u);
}

TEST(QeReadWriteLockTest, GuardReleasesOnce) {
  CQeReadWriteLock lock;
  {
    CQeReadWriteGuard idle(&lock, TRUE, FALSE);
    EXPECT_FALSE(idle.Unlock());
  }
  CQeReadWriteGuard reader(&lock, FALSE, TRUE);
  EXPECT_TRUE(reader.Unlock());
  EXPECT_FALSE(reader.Unlock());
  // Had the second Unlock released again, the reader count would be negative and a writer would wait
  // for readers that are not there.
  Holder writer(lock, true);
  writer.WaitInside();
}

TEST(QeReadWriteLockTest, ManyReadersAndWritersKeepTheDataWhole) {
  CQeReadWriteLock lock;
  long a = 0, b = 0;  // a writer changes both; readers must see them equal
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t == 0) {
          CQeReadWriteGuard g(&lock, TRUE, TRUE);
          ++a;
          ++b;
        } else {
          CQeReadWriteGuard g(&lock, FALSE, TRUE);
          if (a != b) ++torn;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 300);
}

}  // namespace
