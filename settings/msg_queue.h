// First-in first-out queues of block images between the receive thread (and the heartbeat), which
// push, and the subscriber's caller, which pops. Each element is a whole image (its length and all
// 1024 bytes). A push wakes one waiting consumer; a consumer that finds the queue non-empty does not
// wait. Before Init (or after Term) a push is dropped and a pop fails.
//
// Bounded once SetLimit is called: a push into a full queue drops the oldest images and puts the
// marker image first, so that a consumer that falls behind a flooding sender learns that it missed
// some rather than the process growing without bound. One marker stands in the queue at a time.
//
// Shape, for a stream of events at socket speed: the images live in a ring of slots from the
// library's heap, which grows by doubling (to the bound at most) only when it is full and is kept
// until the queue goes, so a steady stream allocates nothing. Pushers serialise on m_csQ and
// consumers on m_csPop, so the receive thread and the caller never wait for each other: a pusher
// writes the slot at m_tail and then moves m_tail on, a consumer reads the slot at m_head (a block
// straight from it, not copied out first) and then moves m_head on. What changes the ring as a
// whole (growing it, dropping the oldest, Init, Term, the bound) holds both locks, m_csQ first. A
// consumer that finds the queue empty watches m_tail for a few microseconds before it sleeps, and a
// pusher goes through m_csPop to wake it only when one sleeps, so that a stream is handed over
// without a sleep and a wake per event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // The images queued now, read without a lock.
  unsigned QueueLen() const;
  // At most `limit` images (at least 2); `marker` stands first in place of what a full queue drops.
  void SetLimit(unsigned limit, const CMsgBuffer& marker);
  HRESULT Push(const CMsgBuffer& image);
  HRESULT PopRaw(CMsgBuffer* image);
  // S_OK; RPC_E_TIMEOUT; E_UNEXPECTED before Init; E_FAIL when the queue ends during the wait.
  HRESULT PopBlocking(CMsgBuffer* image, DWORD milliseconds);

 protected:
  // PopBlocking that hands the oldest image to `take` (with `context`) in its slot instead of
  // copying it out.
  using TakeImage = void (*)(const CMsgBuffer& image, void* context);
  HRESULT PopBlockingWith(DWORD milliseconds, TakeImage take, void* context);

 private:
  // With m_csPop held by `lock`: waits until the queue holds an image (S_OK) or gives the failure.
  HRESULT AwaitLocked(std::unique_lock<std::mutex>& lock, DWORD milliseconds);
  // With m_csPop held: whether the queue is empty, m_tail read with `order` when it has to be.
  bool EmptyLocked(std::memory_order order);
  // With m_csPop held: hands the oldest image to `take`, then frees its slot.
  void TakeOldestLocked(TakeImage take, void* context);
  // With both locks held.
  bool GrowLocked();
  void MakeRoomLocked();
  void DropOldestLocked();
  CMsgBuffer& Slot(uint64_t position) const { return m_slots[position % m_capacity]; }

  // Kept on cache lines of their own: the pushers' side, the consumers' side, each index and what
  // both only read, so that neither side's writes move a line the other side is using.
  static constexpr size_t kLine = 64;

  // What changes the whole ring, read by both sides.
  CMsgBuffer* m_slots = nullptr;
  size_t m_capacity = 0;
  bool m_ready = false;        // written under both locks: between Init and Term
  size_t m_limit = 0;          // written under both locks; 0: no bound
  bool m_markerFirst = false;  // written under both locks, cleared under m_csPop: the marker stands first
  CMsgBuffer m_marker;         // written under both locks

  alignas(kLine) std::mutex m_csQ;  // pushers; the first of the two locks
  uint64_t m_headSeen = 0;           // guarded by m_csQ: m_head as a pusher last read it

  alignas(kLine) std::mutex m_csPop;  // consumers, and the sleep of a waiting one
  std::condition_variable m_signal;   // with m_csPop
  uint64_t m_tailSeen = 0;            // guarded by m_csPop: m_tail as a consumer last read it

  // The ring: images at positions m_head to m_tail - 1, position p in slot p % m_capacity. A pusher
  // writes a slot and then publishes it by moving m_tail; a consumer is done with a slot when it
  // moves m_head. The slots and the capacity change only under both locks.
  alignas(kLine) std::atomic<uint64_t> m_tail{0};
  alignas(kLine) std::atomic<uint64_t> m_head{0};
  alignas(kLine) std::atomic<unsigned> m_sleepers{0};  // consumers about to sleep or asleep on m_signal
};

class CDbEventBlockQueue : public CMsgQueue {
 public:
  HRESULT Push(CDbEventBlock* block);
  HRESULT PopBlocking(CDbEventBlock* block, DWORD milliseconds);
  // Bounded at `limit` blocks; what overflow drops is announced by one Connection_Reset event.
  void SetLimit(unsigned limit);
};

constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
