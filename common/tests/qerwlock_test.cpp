#include "common/qerwlock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os/process.h"
#include "testsupport/eventually.h"

namespace {

using zy::testsupport::Eventually;

std::atomic<int> g_clock{0};  // orders what the holders do

// Whether the thread sleeps (blocked on a lock or an event), from the kernel's view of it.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A thread that holds the lock in one mode until told to leave. It notes on g_clock when it got in
// and when it let go (just before the lock is released).
class Holder {
 public:
  Holder(CQeReadWriteLock& lock, bool exclusive) : leave_(FALSE, TRUE) {
    thread_ = std::thread([this, &lock, exclusive] {
      tid_ = gettid();
      CQeReadWriteGuard guard(&lock, exclusive, TRUE);
      entered_ = ++g_clock;
      inside_ = true;
      leave_.Lock(INFINITE);
      inside_ = false;
      left_ = ++g_clock;
    });
  }
  ~Holder() { Leave(); }
  void Leave() {
    leave_.SetEvent();
    if (thread_.joinable()) thread_.join();
  }
  void WaitInside() const { ASSERT_TRUE(Eventually([this] { return inside_.load(); })); }
  // Until the thread sleeps without having got in: it waits for the lock.
  void WaitBlocked() const {
    ASSERT_TRUE(Eventually([this] { return tid_.load() != 0 && !inside_ && Sleeping(tid_); }));
  }
  int Entered() const { return entered_; }
  int Left() const { return left_; }

 private:
  CQeEvent leave_;
  std::atomic<bool> inside_{false};
  std::atomic<pid_t> tid_{0};
  std::atomic<int> entered_{0}, left_{0};
  std::thread thread_;
};

TEST(QeReadWriteLockTest, ReadersTogetherWriterWaitsAndIsPreferred) {
  CQeReadWriteLock lock;
  Holder r1(lock, false), r2(lock, false);
  r1.WaitInside();
  r2.WaitInside();  // both readers inside at once

  Holder writer(lock, true);
  writer.WaitBlocked();  // waits for the readers
  Holder late(lock, false);  // arrives after the writer: queued behind it
  late.WaitBlocked();

  r1.Leave();
  r2.Leave();
  writer.WaitInside();
  writer.Leave();
  late.WaitInside();
  EXPECT_GT(writer.Entered(), r1.Left());
  EXPECT_GT(writer.Entered(), r2.Left());
  EXPECT_GT(late.Entered(), writer.Left());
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
    std::atomic<pid_t> tid{0};
    other = std::thread([&] {
      tid = gettid();
      CQeReadWriteGuard second(&lock, TRUE, TRUE);
      shared += 1;
    });
    EXPECT_TRUE(Eventually([&] { return tid.load() != 0 && Sleeping(tid); }));  // blocked on the lock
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
