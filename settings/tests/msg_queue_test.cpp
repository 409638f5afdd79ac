// The queue between the receive thread and the subscriber's caller.
#include <gtest/gtest.h>

#include <chrono>

#include "settings/msg_queue.h"

namespace {

// Push answers S_OK even here, so its result does not tell a caller that the block was dropped;
// only the length and the failing pop show it.
TEST(MsgQueue, PushBeforeInitIsLostAndPopFails) {
  CDbEventBlockQueue queue;
  CDbEventBlock block;
  EXPECT_EQ(queue.Push(&block), S_OK);
  EXPECT_EQ(queue.QueueLen(), 0u);
  EXPECT_EQ(queue.PopBlocking(&block, 0), E_UNEXPECTED);
}

TEST(MsgQueue, FirstInFirstOutAndTimeout) {
  CDbEventBlockQueue queue;
  ASSERT_TRUE(queue.Init());
  EXPECT_FALSE(queue.Init()) << "a second Init makes nothing new";
  for (int i = 1; i <= 3; ++i) {
    CDbEventBlock block;
    block.m_eventId = static_cast<uint32_t>(i);
    block.m_eventType = OrvaneDynDb::eDbEvent_Configuration_Modify;
    queue.Push(&block);
  }
  EXPECT_EQ(queue.QueueLen(), 3u);
  for (uint32_t i = 1; i <= 3; ++i) {
    CDbEventBlock block;
    ASSERT_EQ(queue.PopBlocking(&block, 0), S_OK);
    EXPECT_EQ(block.m_eventId, i);
  }
  CDbEventBlock empty;
  // A type is planted first, so that the check for 0 below proves that the failed pop itself
  // cleared the block.
  empty.m_eventType = OrvaneDynDb::eDbEvent_RoutingRuleModify;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.PopBlocking(&empty, 0), RPC_E_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a pop of no wait does not wait";
  EXPECT_EQ(empty.m_eventType, 0) << "a failed pop clears the block";
  // S_FALSE is a success code: a caller of PopRaw has to compare with S_OK, since SUCCEEDED would
  // also hold for an empty queue.
  EXPECT_EQ(queue.PopRaw(&empty), S_FALSE);
}

}  // namespace
