// First-in first-out queues of block images between the receive thread (and the heartbeat), which
// push, and the subscriber's caller, which pops. Unbounded; each element is a whole image. The signal
// event (auto-reset) wakes one waiting consumer; a consumer that finds the queue non-empty does not
// wait. Before Init (or after Term) a push is dropped and a pop fails.
#pragma once

#include <atomic>
#include <deque>

#include "common/qelock.h"
#include "platform/os/handle.h"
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
  HRESULT Push(const CMsgBuffer& image);
  HRESULT PopRaw(CMsgBuffer* image);
  // S_OK; S_FALSE when another consumer took the image first; RPC_E_TIMEOUT; E_UNEXPECTED before Init.
  HRESULT PopBlocking(CMsgBuffer* image, DWORD milliseconds);

 private:
  std::deque<CMsgBuffer, chw::HeapAllocator<CMsgBuffer>> m_queue;
  CQeCritSect m_csQ;
  HANDLE m_event = nullptr;  // guarded by m_csQ
  std::atomic<unsigned> m_queueLen{0};
};

class CDbEventBlockQueue : public CMsgQueue {
 public:
  HRESULT Push(CDbEventBlock* block);
  HRESULT PopBlocking(CDbEventBlock* block, DWORD milliseconds);
};

constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
