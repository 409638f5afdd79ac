// First-in first-out queues of block images between the receive thread (and the heartbeat), which
// push, and the subscriber's caller, which pops. Each element is a whole image. A push wakes one
// waiting consumer; a consumer that finds the queue non-empty does not wait, and takes its image
// under the same lock it looked under. Before Init (or after Term) a push is dropped and a pop fails.
//
// Bounded once SetLimit is called: a push into a full queue drops the oldest images and puts the
// marker image first, so that a consumer that falls behind a flooding sender learns that it missed
// some rather than the process growing without bound. One marker stands in the queue at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/base/hresult.h"
#include "settings/chw_heap.h"
#include "settings/dbevent_block.h"

class CMsgQueue : public chw::HeapObject {
 public:
  CMsgQueue() = default;
  CMsgQueue(const CMsgQueue&) = delete;
  CMsgQueue& operator=(const CMsgQueue&) = delete;
  virtual ~CMsgQueue();

  virtual BOOL Init();
  virtual BOOL Term();

  unsigned QueueLen() const { return m_queueLen.load(std::memory_order_relaxed); }
  // At most `limit` images (at least 2); `marker` stands first in place of what a full queue drops.
  void SetLimit(unsigned limit, const CMsgBuffer& marker);
  HRESULT Push(const CMsgBuffer& image);
  HRESULT PopRaw(CMsgBuffer* image);
  // S_OK; RPC_E_TIMEOUT; E_UNEXPECTED before Init; E_FAIL when the queue ends during the wait.
  HRESULT PopBlocking(CMsgBuffer* image, DWORD milliseconds);

 private:
  HRESULT TakeLocked(CMsgBuffer* image);
  void MakeRoomLocked();

  std::deque<CMsgBuffer, chw::HeapAllocator<CMsgBuffer>> m_queue;  // guarded by m_csQ
  std::mutex m_csQ;
  std::condition_variable m_signal;
  bool m_ready = false;  // guarded by m_csQ: between Init and Term
  size_t m_limit = 0;     // guarded by m_csQ; 0: no bound
  CMsgBuffer m_marker;    // guarded by m_csQ
  bool m_markerFirst = false;  // guarded by m_csQ: the marker stands first, not yet taken
  std::atomic<unsigned> m_queueLen{0};
};

class CDbEventBlockQueue : public CMsgQueue {
 public:
  HRESULT Push(CDbEventBlock* block);
  HRESULT PopBlocking(CDbEventBlock* block, DWORD milliseconds);
  // Bounded at `limit` blocks; what overflow drops is announced by one Connection_Reset event.
  void SetLimit(unsigned limit);
};

constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
