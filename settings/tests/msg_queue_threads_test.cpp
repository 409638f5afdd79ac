// The queue between the receive thread (and the heartbeat) and the subscriber's caller, with its
// threads: pushers and a consumer that run at once, the consumer asleep on an empty queue when an
// image comes, the ring growing and dropping while images are taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "settings/msg_queue.h"

namespace {

CDbEventBlock Event(uint32_t sender, int32_t sequence) {
  CDbEventBlock block;
  block.m_eventId = sender;
  block.m_parameter = sequence;
  block.m_eventType = OrvaneDynDb::eDbEvent_Configuration_Modify;
  return block;
}

// Two pushers, one of them pausing now and then so that the consumer finds the queue empty and goes
// to sleep: every image arrives once, in each pusher's order, and no wake is lost (a lost one would
// stall the consumer until its wait runs out).
TEST(MsgQueueThreads, EveryImageOfSeveralPushersArrivesInTheirOrder) {
  constexpr int kEach = 20000;
  CDbEventBlockQueue queue;
  ASSERT_TRUE(queue.Init());
  auto pusher = [&](uint32_t sender, bool pausing) {
    for (int i = 0; i < kEach; ++i) {
      CDbEventBlock block = Event(sender, i);
      queue.Push(&block);
      if (pausing && i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread a(pusher, 1u, false), b(pusher, 2u, true);
  // A consumer that sleeps through an image wakes only at the end of its wait, whatever it then finds.
  // The wait is long enough that a loaded machine, which may leave a woken thread or a pusher
  // unscheduled for a few seconds, does not look like a lost wake.
  constexpr DWORD kWaitMs = 20000;
  int next[3] = {0, 0, 0};
  int stalls = 0;
  for (int got = 0; got < 2 * kEach && stalls < 3;) {
    CDbEventBlock block;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = queue.PopBlocking(&block, kWaitMs);
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kWaitMs)) ++stalls;
    if (hr == RPC_E_TIMEOUT) continue;
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(block.m_eventId == 1 || block.m_eventId == 2);
    ASSERT_EQ(block.m_parameter, next[block.m_eventId]) << "sender " << block.m_eventId;
    ++next[block.m_eventId];
    ++got;
  }
  a.join();
  b.join();
  EXPECT_EQ(stalls, 0) << "the consumer slept through images";
  EXPECT_EQ(next[1], kEach);
  EXPECT_EQ(next[2], kEach);
  EXPECT_EQ(queue.QueueLen(), 0u);
}

// A bounded queue flooded while it is read: what is taken comes in order, the losses are announced
// by resets, the newest image is kept and the length never passes the bound.
TEST(MsgQueueThreads, ABoundedQueueReadWhileFloodedKeepsOrderAndTheNewest) {
  constexpr int kSent = 50000;
  constexpr unsigned kLimit = 64;
  CDbEventBlockQueue queue;
  queue.SetLimit(kLimit);
  ASSERT_TRUE(queue.Init());
  std::atomic<bool> done{false};
  std::atomic<unsigned> longest{0};
  std::thread flood([&] {
    for (int i = 0; i < kSent; ++i) {
      CDbEventBlock block = Event(1, i);
      queue.Push(&block);
      longest = std::max(longest.load(), queue.QueueLen());
    }
    done = true;
  });
  // The length as a third thread sees it while the ring drops and takes images.
  std::thread watch([&] {
    while (!done) longest = std::max(longest.load(), queue.QueueLen());
  });
  int last = -1, resets = 0;
  while (last < kSent - 1) {
    CDbEventBlock block;
    const HRESULT hr = queue.PopBlocking(&block, 2000);
    if (hr == RPC_E_TIMEOUT && done) break;
    ASSERT_EQ(hr, S_OK);
    if (block.m_eventType == OrvaneDynDb::eDbEvent_Connection_Reset) {
      ++resets;
      continue;
    }
    ASSERT_GT(block.m_parameter, last) << "in order";
    last = block.m_parameter;
  }
  flood.join();
  watch.join();
  EXPECT_EQ(last, kSent - 1) << "the newest image is kept";
  EXPECT_LE(longest.load(), kLimit);
  SUCCEED() << resets << " resets";
}

// Term wakes a consumer asleep on the empty queue, which then fails rather than waits on.
TEST(MsgQueueThreads, TermWakesASleepingConsumer) {
  CDbEventBlockQueue queue;
  ASSERT_TRUE(queue.Init());
  std::atomic<HRESULT> result{S_OK};
  std::thread consumer([&] {
    CDbEventBlock block;
    result = queue.PopBlocking(&block, 30000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  queue.Term();
  consumer.join();
  // E_FAIL when the wait was cut; E_UNEXPECTED when the consumer came only after Term.
  EXPECT_TRUE(result.load() == E_FAIL || result.load() == E_UNEXPECTED) << std::hex << result.load();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "Term cut the 30 s wait";
}

}  // namespace
