// The heartbeat of one subscriber: pings the service every five seconds, declares the connection
// lost when no reply comes within ten, reconnects every five seconds until the service answers, and
// puts connection events (Start, Stop, Reset, Shutdown) into the subscriber's incoming queue.
//
// The thread is started by the subscriber's successful Connect and ends when the shutdown event is
// signalled; its owner joins it. Its fields are shared with the subscriber's threads under m_lock.
#pragma once

#include <atomic>
#include <thread>

#include "common/qelock.h"
#include "platform/os/handle.h"
#include "platform/os/os_owners.h"
#include "settings/chw_heap.h"

class CChangewatch;
class CDbEventConnMgr;

class CHeartbeatThread : public chw::HeapObject {
 public:
  enum State { kStarting = 1, kConnected = 2, kLost = 3, kEnding = 4 };

  CHeartbeatThread() = default;
  CHeartbeatThread(const CHeartbeatThread&) = delete;
  CHeartbeatThread& operator=(const CHeartbeatThread&) = delete;
  ~CHeartbeatThread();

  // Stores the non-NULL arguments (a duplicate of the event); starts the thread when none runs.
  // False when a thread is needed and cannot be started, or an argument is missing.
  bool Start(CDbEventConnMgr* manager, CChangewatch* subscriber, HANDLE event);
  void Shutdown();
  // Joins the thread (not from the thread itself).
  void Join();
  bool HasThread() const { return m_running.load(); }
  std::thread::id ThreadId() const { return m_threadId.load(); }
  int State() const { return m_state.load(); }

 private:
  void Run();
  CDbEventConnMgr* Manager();
  void Push(int eventType);

  zy::UniqueHandle m_shutdown;             // guarded by m_lock
  CDbEventConnMgr* m_manager = nullptr;    // guarded by m_lock
  std::atomic<int> m_state{0};
  CChangewatch* m_subscriber = nullptr;    // guarded by m_lock
  CQeCritSect m_lock;
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
  std::atomic<bool> m_running{false};
};
