/*
 * Drives the pool through its public functions, handing over small procedures whose argument
 * points at state the test reads afterwards. Record collects what a procedure saw, and Gate holds
 * one in place until the test lets it go. The pool is shared by the whole process, so the task
 * limit and running count carry over between tests, and the limit test puts the old limit back.
 * The wait at unload shows only when a process ends, so a child process is run for it.
 */
#include "platform/os/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace {

// A gate a task waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    ++entered;
    std::unique_lock<std::mutex> g(m);
    // The flag is tested under the mutex, so a task that arrives after Open passes at once and a
    // spurious wake-up lets nobody through.
    cv.wait(g, [&] { return open; });
  }
};

DWORD WaitAtGate(void* gate) {
  static_cast<Gate*>(gate)->Pass();
  return 0;
}

struct Record {
  std::atomic<int> runs{0};
  std::thread::id thread;
  std::atomic<zy::PoolTask> self{0};
  // Starts true so that the test passes only if the task really stored a false answer.
  bool joinedSelf = true;
};

DWORD Note(void* arg) {
  auto* r = static_cast<Record*>(arg);
  r->thread = std::this_thread::get_id();
  ++r->runs;
  return 7;
}

TEST(ThreadPool, RunsAProcedureOnceOnAThreadOfItsOwnAndJoinsIt) {
  Record r;
  const zy::PoolTask task = zy::RunOnPoolThread(Note, &r);
  ASSERT_NE(task, 0u);
  EXPECT_TRUE(zy::JoinPoolTask(task));
  EXPECT_EQ(r.runs.load(), 1);
  EXPECT_NE(r.thread, std::this_thread::get_id());
  EXPECT_TRUE(zy::JoinPoolTask(task)) << "an ended task stays ended";
  EXPECT_FALSE(zy::JoinPoolTask(0));
  EXPECT_FALSE(zy::JoinPoolTask(task + 1000)) << "a number never given";
  EXPECT_EQ(zy::RunOnPoolThread(nullptr, &r), 0u);

  // The server's form: non-zero taken; the pool joins the thread itself.
  Record s;
  EXPECT_NE(AssignToThread(Note, &s), 0);
  // No number comes back to join by. The count drops only after the procedure has returned, so at
  // 0 the task is done with s.
  EXPECT_TRUE(zy::testsupport::Eventually([] { return zy::RunningPoolTasks() == 0; }));
  EXPECT_EQ(s.runs.load(), 1);
}

TEST(ThreadPool, RefusesAtItsLimitAndTakesAgainOnceATaskEnds) {
  const size_t old = zy::SetPoolTaskLimit(0);
  Record r;
  EXPECT_EQ(AssignToThread(Note, &r), 0);
  EXPECT_EQ(zy::RunOnPoolThread(Note, &r), 0u);

  zy::SetPoolTaskLimit(1);
  Gate gate;
  const zy::PoolTask busy = zy::RunOnPoolThread(WaitAtGate, &gate);
  ASSERT_NE(busy, 0u);
  // A task counts from its hand-over, so this is refused (1 running, limit 1) even if the first
  // has not reached the gate yet.
  EXPECT_EQ(zy::RunOnPoolThread(Note, &r), 0u) << "the one place is taken";
  gate.Open();
  EXPECT_TRUE(zy::JoinPoolTask(busy));
  const zy::PoolTask next = zy::RunOnPoolThread(Note, &r);
  EXPECT_NE(next, 0u);
  EXPECT_TRUE(zy::JoinPoolTask(next));
  EXPECT_EQ(r.runs.load(), 1) << "a refused procedure never runs";
  zy::SetPoolTaskLimit(old);
}

// The task can start before the test has its number, so it spins until self is set.
DWORD JoinSelfThenThrow(void* arg) {
  auto* r = static_cast<Record*>(arg);
  while (r->self == 0) std::this_thread::yield();
  r->joinedSelf = zy::JoinPoolTask(r->self);
  throw std::runtime_error("out of the procedure");
}

TEST(ThreadPool, ATaskCannotWaitForItselfAndItsExceptionStaysInside) {
  static Record r;
  const zy::PoolTask task = zy::RunOnPoolThread(JoinSelfThenThrow, &r);
  ASSERT_NE(task, 0u);
  r.self = task;
  EXPECT_TRUE(zy::JoinPoolTask(task));
  EXPECT_FALSE(r.joinedSelf);
}

DWORD LateWriter(void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::fputs("task ended\n", stdout);
  std::fflush(stdout);
  return 0;
}

// Run as a child of the next test only: hands over a task and ends the process at once.
TEST(ThreadPoolChild, HandsOverAndExits) {
  // In an ordinary run the exit below would end the whole test program.
  if (std::getenv("ZY_POOL_UNLOAD_CHILD") == nullptr) GTEST_SKIP() << "the child of UnloadWaitsForRunningTasks";
  if (AssignToThread(LateWriter, nullptr) == 0) std::_Exit(3);
  // A normal exit runs static destructors, which close the pool; the _Exit above skips them.
  std::exit(0);
}

TEST(ThreadPool, UnloadWaitsForRunningTasks) {
  zy::testsupport::SpawnOptions options;
  options.set = {"ZY_POOL_UNLOAD_CHILD=1"};
  const auto child = zy::testsupport::SpawnAndCapture(
      {zy::testsupport::SelfProgram(), "--gtest_filter=ThreadPoolChild.HandsOverAndExits"}, options);
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_NE(child.out.find("task ended"), std::string::npos) << "the process ended under a running task";
}

}  // namespace
