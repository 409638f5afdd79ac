#include "common/qesync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qelock.h"
#include "platform/os/process.h"
#include "platform/os/sync.h"

namespace {

// A lock that counts its calls and can be told to throw: the guard's fault paths need it.
class CountingLock : public CQeLock {
 public:
  void Lock() override {
    if (throwOnLock) throw static_cast<HRESULT>(E_FAIL);
    ++locks;
  }
  void Unlock() override {
    ++unlocks;
    if (throwOnUnlock) throw static_cast<HRESULT>(E_FAIL);
  }
  int locks = 0, unlocks = 0;
  bool throwOnLock = false, throwOnUnlock = false;
};

TEST(QeAutoLockTest, ReleasesWhatItHoldsOnce) {
  CountingLock lock;
  { CQeAutoLock guard(&lock, FALSE); }
  EXPECT_EQ(lock.unlocks, 0);
  {
    CQeAutoLock guard(&lock, TRUE);
    guard.Unlock();
    guard.Unlock();
  }
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);
  lock.throwOnLock = true;
  { CQeAutoLock guard(&lock, TRUE); }  // the exception stays inside
  EXPECT_EQ(lock.unlocks, 1);
  lock.throwOnLock = false;
  lock.throwOnUnlock = true;
  EXPECT_NO_THROW({ CQeAutoLock guard(&lock, TRUE); });
}

TEST(QeAutoLockTest, CritSectIsRecursiveAndExcludesOthers) {
  CQeCritSect cs;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        CQeAutoLock outer(&cs, TRUE);
        CQeAutoLock inner(&cs, TRUE);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

// A mutex taken by a thread that has ended.
std::unique_ptr<CQeMutex> AbandonedMutex() {
  auto m = std::make_unique<CQeMutex>(FALSE);
  std::thread([&] { EXPECT_TRUE(m->Lock(0)); }).join();
  return m;
}

std::vector<std::u16string> g_trace;
void Trace(const WCHAR* name, const WCHAR* label, const WCHAR* step) {
  g_trace.push_back(std::u16string(name) + u"/" + label + u"/" + step);
}

class TracedMutex : public CQeSyncObject {
 public:
  explicit TracedMutex(HANDLE h) : CQeSyncObject(u"m", Trace) { handle_ = h; }
  BOOL Unlock() override { return ReleaseMutex(handle_); }
};

TEST(QeSyncObjectTest, FamilyBehaviour) {
  CQeEvent event(FALSE, TRUE);
  EXPECT_TRUE(event.Unlock());
  EXPECT_TRUE(event.Unlock(1, nullptr));
  EXPECT_FALSE(event.Lock(0));  // still not signalled
  EXPECT_TRUE(event.SetEvent());
  EXPECT_TRUE(event.Lock(0));
  EXPECT_TRUE(event.Lock(0));  // manual reset

  CQeSemaphore sem(0, 5);
  EXPECT_TRUE(sem.Unlock());
  EXPECT_TRUE(sem.Lock(0));
  EXPECT_FALSE(sem.Lock(0));  // exactly one count was released
  LONG previous = -1;
  EXPECT_TRUE(sem.Unlock(2, &previous));
  EXPECT_EQ(previous, 0);

  CQeCriticalSection cs;
  EXPECT_EQ(cs.GetHandle(), nullptr);
  EXPECT_TRUE(cs.Lock(0));
  EXPECT_TRUE(cs.Lock(0));
  EXPECT_TRUE(cs.Unlock());
  EXPECT_TRUE(cs.Unlock());

  auto abandoned = AbandonedMutex();
  EXPECT_FALSE(abandoned->Lock(1000));  // abandoned is not success, but this thread now owns it
  EXPECT_TRUE(abandoned->Unlock());
  EXPECT_TRUE(abandoned->Lock(0));
  EXPECT_TRUE(abandoned->Unlock());
}

TEST(QeSyncObjectTest, TracedLockReportsEachStep) {
  HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
  TracedMutex m(h);
  g_trace.clear();
  {
    CQeTracedLock guard(&m, TRUE, u"label");
    EXPECT_TRUE(guard.IsHeld());
  }
  EXPECT_EQ(g_trace, (std::vector<std::u16string>{u"m/label/Locking", u"m/label/Locked", u"m/label/Unlocking"}));

  g_trace.clear();
  std::thread([&] { WaitForSingleObject(h, 0); }).join();  // abandoned by a thread that ended
  {
    CQeTracedLock guard(&m, FALSE, nullptr);
    EXPECT_FALSE(guard.Lock(1000));
    EXPECT_TRUE(guard.Unlock());  // not held: nothing to release
  }
  EXPECT_EQ(g_trace, (std::vector<std::u16string>{u"m//Locking", u"m//Abandoned"}));
  ReleaseMutex(h);  // the abandoned wait made this thread the owner

  g_trace.clear();
  std::atomic<bool> taken{false}, done{false};
  std::thread holder([&] {
    WaitForSingleObject(h, INFINITE);
    taken = true;
    while (!done) Sleep(1);
    ReleaseMutex(h);
  });
  while (!taken) Sleep(1);
  {
    CQeTracedLock guard(&m, FALSE, u"t");
    EXPECT_FALSE(guard.Lock(10));  // a time-out reads as "Abandoned" too
  }
  done = true;
  holder.join();
  EXPECT_EQ(g_trace, (std::vector<std::u16string>{u"m/t/Locking", u"m/t/Abandoned"}));
}

TEST(QeMultiLockTest, ArraysAndArguments) {
  std::vector<std::unique_ptr<CQeEvent>> events;
  std::vector<CQeSyncObject*> objects;
  for (int i = 0; i < 9; ++i) {
    events.push_back(std::make_unique<CQeEvent>(TRUE, TRUE));
    objects.push_back(events.back().get());
  }
  {
    CQeMultiLock eight(objects.data(), 8, TRUE);
    EXPECT_TRUE(eight.UsesInlineArrays());
    EXPECT_TRUE(eight.IsLocked(7));
  }
  {
    CQeMultiLock nine(objects.data(), 9, TRUE);
    EXPECT_FALSE(nine.UsesInlineArrays());
    EXPECT_TRUE(nine.IsLocked(8));
  }
  CQeSemaphore a(0, 1), b(1, 1), c(0, 1);
  {
    CQeMultiLock three(FALSE, nullptr, &a, nullptr, &b, nullptr, nullptr, &c, nullptr);
    EXPECT_EQ(three.GetCount(), 3u);
    EXPECT_EQ(three.Lock(0, FALSE), WAIT_OBJECT_0 + 1);  // b, the second non-NULL argument
    EXPECT_FALSE(three.IsLocked(0));
    EXPECT_TRUE(three.IsLocked(1));
    EXPECT_FALSE(three.IsLocked(2));
    EXPECT_EQ(three.Lock(20, TRUE), WAIT_TIMEOUT);
  }
  EXPECT_TRUE(b.Lock(0));   // the guard released only what it held
  EXPECT_FALSE(a.Lock(0));  // and nothing it did not
}

TEST(QeMultiLockTest, WaitAnyAllAndAbandoned) {
  CQeEvent first(FALSE, FALSE), second(FALSE, FALSE);
  CQeSemaphore sem(0, 1);
  std::thread setter([&] {
    Sleep(20);
    second.SetEvent();
  });
  {
    CQeMultiLock lock(FALSE, &first, &second, &sem);
    EXPECT_EQ(lock.Lock(5000, FALSE), WAIT_OBJECT_0 + 1);
    setter.join();
    first.SetEvent();
    second.SetEvent();
    EXPECT_EQ(lock.Lock(20, TRUE), WAIT_TIMEOUT);  // the semaphore has no count
    sem.Unlock();
    EXPECT_EQ(lock.Lock(1000, TRUE), WAIT_OBJECT_0);
    EXPECT_TRUE(lock.IsLocked(0) && lock.IsLocked(1) && lock.IsLocked(2));
  }
  EXPECT_TRUE(sem.Lock(0));  // released by the guard

  auto abandoned = AbandonedMutex();
  CQeEvent ready(TRUE, TRUE);
  {
    CQeMultiLock lock(FALSE, &ready, abandoned.get());
    EXPECT_EQ(lock.Lock(1000, TRUE), WAIT_ABANDONED_0 + 1);  // the later slot is reported
    EXPECT_FALSE(lock.IsLocked(0) || lock.IsLocked(1));
  }
  EXPECT_TRUE(abandoned->Unlock());  // owned by this thread
}

class WaitForManyTest : public ::testing::Test {
 protected:
  void Make(int events) {
    for (int i = 0; i < events; ++i) handles_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  ~WaitForManyTest() override {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  std::vector<HANDLE> handles_;
};

TEST_F(WaitForManyTest, CountsAndTimeouts) {
  Make(100);
  EXPECT_EQ(WaitForManyObjects(0, handles_.data(), FALSE, 0, nullptr, nullptr), QE_WAIT_FAILED);
  std::vector<HANDLE> tooMany(QE_WAIT_MAX_HANDLES + 1, handles_[0]);
  EXPECT_EQ(WaitForManyObjects(static_cast<DWORD>(tooMany.size()), tooMany.data(), FALSE, 0, nullptr, nullptr),
            QE_WAIT_FAILED);
  // Exactly the maximum is a wait like any other: its last handle, the only one set, is found.
  std::vector<HANDLE> most(QE_WAIT_MAX_HANDLES, handles_[0]);
  most.back() = handles_[1];
  SetEvent(handles_[1]);
  EXPECT_EQ(WaitForManyObjects(QE_WAIT_MAX_HANDLES, most.data(), FALSE, 0, nullptr, nullptr), QE_WAIT_MAX_HANDLES - 1);
  ResetEvent(handles_[1]);
  EXPECT_EQ(WaitForManyObjects(100, handles_.data(), FALSE, 10, nullptr, nullptr), QE_WAIT_TIMEOUT);
  HANDLE bad[] = {handles_[0], reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForManyObjects(2, bad, FALSE, 0, nullptr, nullptr), QE_WAIT_FAILED);

  std::thread setter([&] {
    Sleep(20);
    SetEvent(handles_[69]);
  });
  EXPECT_EQ(WaitForManyObjects(70, handles_.data(), FALSE, 5000, nullptr, nullptr), 69u);
  setter.join();
  EXPECT_EQ(WaitForManyObjects(100, handles_.data(), TRUE, 10, nullptr, nullptr), QE_WAIT_TIMEOUT);
  for (HANDLE h : handles_) SetEvent(h);
  EXPECT_EQ(WaitForManyObjects(100, handles_.data(), TRUE, 1000, nullptr, nullptr), 0u);
  EXPECT_EQ(WaitForManyObjects(64, handles_.data(), FALSE, 0, nullptr, nullptr), 0u);
}

TEST_F(WaitForManyTest, ResultList) {
  Make(160);
  // One entry per group of 63: 99 shares the second group with 70.
  for (int i : {3, 70, 99, 130}) SetEvent(handles_[i]);
  DWORD results[8] = {};
  int count = 8;
  EXPECT_EQ(WaitForManyObjects(160, handles_.data(), FALSE, 0, results, &count), QE_WAIT_RESULT_LIST);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(results[0], 3u);
  EXPECT_EQ(results[1], 70u);
  EXPECT_EQ(results[2], 130u);
  count = 1;
  EXPECT_EQ(WaitForManyObjects(100, handles_.data(), FALSE, 0, results, &count), QE_WAIT_RESULT_LIST);
  EXPECT_EQ(count, 1);
  count = 8;
  EXPECT_EQ(WaitForManyObjects(10, handles_.data(), FALSE, 0, results, &count), 3u);  // one direct wait
  EXPECT_EQ(count, 8);

  // A time-out or a failure is the first result; the groups are still visited.
  Make(70);  // none signalled
  std::vector<HANDLE> quiet(handles_.begin() + 160, handles_.end());
  count = 8;
  EXPECT_EQ(WaitForManyObjects(60, quiet.data(), FALSE, 0, results, &count), QE_WAIT_TIMEOUT);
  EXPECT_EQ(count, 8) << "up to 64 handles: no list";
  EXPECT_EQ(WaitForManyObjects(static_cast<DWORD>(quiet.size()), quiet.data(), FALSE, 10, results, &count),
            QE_WAIT_RESULT_LIST);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(results[0], QE_WAIT_TIMEOUT);
  std::vector<HANDLE> withBad(handles_.begin(), handles_.begin() + 160);
  withBad[5] = reinterpret_cast<HANDLE>(0x7777);
  count = 8;
  // The failed wait's group adds nothing, though 3 in it is signalled: its one look fails too.
  EXPECT_EQ(WaitForManyObjects(160, withBad.data(), FALSE, 0, results, &count), QE_WAIT_RESULT_LIST);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(results[0], QE_WAIT_FAILED);
  EXPECT_EQ(results[1], 70u);
  EXPECT_EQ(results[2], 130u);
  count = 0;
  EXPECT_EQ(WaitForManyObjects(160, withBad.data(), FALSE, 0, results, &count), QE_WAIT_FAILED) << "no room: no list";
}

TEST_F(WaitForManyTest, MutexesBelongToTheCallerAndAbandonedIsReported) {
  Make(99);
  for (HANDLE h : handles_) SetEvent(h);
  auto abandoned = AbandonedMutex();
  std::vector<HANDLE> all = handles_;
  all.insert(all.begin() + 80, abandoned->GetHandle());
  EXPECT_EQ(WaitForManyObjects(100, all.data(), TRUE, 1000, nullptr, nullptr), QE_WAIT_ABANDONED_0 + 80);
  EXPECT_TRUE(abandoned->Unlock());  // the calling thread owns it

  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  all[80] = m;
  EXPECT_EQ(WaitForManyObjects(100, all.data(), TRUE, 1000, nullptr, nullptr), 0u);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);  // held by this thread, not by a helper
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);

  // A wait-all that finds the abandoned mutex before its other objects are ready still reports it.
  auto late = AbandonedMutex();
  CQeEvent later(FALSE, TRUE);
  HANDLE pair[] = {later.GetHandle(), late->GetHandle()};
  std::thread setter([&] {
    Sleep(30);
    later.SetEvent();
  });
  EXPECT_EQ(WaitForManyObjects(2, pair, TRUE, 5000, nullptr, nullptr), QE_WAIT_ABANDONED_0 + 1);
  setter.join();
  EXPECT_TRUE(late->Unlock());
  EXPECT_TRUE(late->Lock(0));  // reported once only
  EXPECT_TRUE(late->Unlock());

  auto again = AbandonedMutex();
  std::vector<HANDLE> any(70, handles_[0]);
  ResetEvent(handles_[0]);
  any[66] = again->GetHandle();
  EXPECT_EQ(WaitForManyObjects(70, any.data(), FALSE, 1000, nullptr, nullptr), QE_WAIT_ABANDONED_0 + 66);
  EXPECT_TRUE(again->Unlock());

  // In a result list, an abandoned mutex of another group is listed by its index in the caller's array
  // too, and taken by the caller.
  auto listed = AbandonedMutex();
  std::vector<HANDLE> groups(130, handles_[0]);  // not signalled
  groups[3] = handles_[1];
  groups[100] = listed->GetHandle();
  DWORD results[4] = {};
  int count = 4;
  EXPECT_EQ(WaitForManyObjects(130, groups.data(), FALSE, 0, results, &count), QE_WAIT_RESULT_LIST);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(results[0], 3u);
  EXPECT_EQ(results[1], QE_WAIT_ABANDONED_0 + 100);
  EXPECT_TRUE(listed->Unlock());
}

}  // namespace
