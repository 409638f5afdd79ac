#include "settings/msg_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "settings/chw_trace.h"

using chw::kTraceLock;
using chw::kTraceProgress;
using chw::kTraceQueue;

namespace {

// How long a consumer that finds the queue empty watches it before it sleeps: several times what a
// sender takes per event, far below what a sleep and a wake cost.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// An image's length and the bytes it uses: what lies past the length is no part of it, and copying
// only those bytes keeps a stream of short events from moving every slot's whole kilobyte between
// the pushing and the popping processor.
void CopyImage(CMsgBuffer& to, const CMsgBuffer& from) {
  to.m_length = from.m_length;
  std::memcpy(to.m_data, from.m_data, std::min<size_t>(from.m_length, sizeof to.m_data));
}

}  // namespace

CMsgQueue::~CMsgQueue() {
  Term();
  for (size_t i = 0; i < m_capacity; ++i) m_slots[i].~CMsgBuffer();
  chw::HeapRelease(m_slots);
}

BOOL CMsgQueue::Init() {
  chw::Scope scope(kTraceQueue, "CMsgQueue::Init");
  std::scoped_lock lock(m_csQ, m_csPop);
  if (m_ready) return FALSE;
  m_ready = true;
  return TRUE;
}

BOOL CMsgQueue::Term() {
  {
    std::scoped_lock lock(m_csQ, m_csPop);
    m_ready = false;
  }
  m_signal.notify_all();
  return TRUE;
}

unsigned CMsgQueue::QueueLen() const {
  // The tail first. A head read before it would let a full ring's drops and the push after them
  // count twice (one over the limit); a head read after it is past whatever was dropped before that
  // push. Popped past that tail meanwhile: read both again.
  for (;;) {
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    const uint64_t head = m_head.load(std::memory_order_acquire);
    if (head <= tail) return static_cast<unsigned>(tail - head);
  }
}

void CMsgQueue::SetLimit(unsigned limit, const CMsgBuffer& marker) {
  std::scoped_lock lock(m_csQ, m_csPop);
  m_limit = std::max(limit, 2u);
  m_marker = marker;
}

bool CMsgQueue::GrowLocked() {
  const uint64_t head = m_head.load(std::memory_order_relaxed), tail = m_tail.load(std::memory_order_relaxed);
  const size_t count = static_cast<size_t>(tail - head);
  size_t capacity = m_capacity == 0 ? 16 : 2 * m_capacity;
  if (m_limit != 0) capacity = std::min(capacity, std::max(m_limit, count + 1));
  if (capacity <= m_capacity) capacity = m_capacity + 1;
  void* place = chw::HeapAllocate(capacity * sizeof(CMsgBuffer));
  if (place == nullptr) return false;
  auto* slots = static_cast<CMsgBuffer*>(place);
  for (size_t i = 0; i < capacity; ++i) new (&slots[i]) CMsgBuffer();
  for (uint64_t p = head; p != tail; ++p) CopyImage(slots[p % capacity], Slot(p));
  for (size_t i = 0; i < m_capacity; ++i) m_slots[i].~CMsgBuffer();
  chw::HeapRelease(m_slots);
  m_slots = slots;
  m_capacity = capacity;
  return true;
}

void CMsgQueue::DropOldestLocked() {
  m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  m_markerFirst = false;
}

void CMsgQueue::MakeRoomLocked() {
  auto count = [this] { return m_tail.load(std::memory_order_relaxed) - m_head.load(std::memory_order_relaxed); };
  if (m_limit == 0 || count() < m_limit) return;
  if (m_markerFirst) {
    DropOldestLocked();
  } else {
    CHW_LINE(chw::kTraceWarning, u"WARNING - Queue full. Dropping the oldest messages. queuelen=0x%x : %s (%d)",
             static_cast<unsigned>(count()));
  }
  // Room for the marker and the new image; at least one image went, so the head is past 0.
  while (count() != 0 && count() + 2 > m_limit) DropOldestLocked();
  const uint64_t head = m_head.load(std::memory_order_relaxed) - 1;
  CopyImage(Slot(head), m_marker);
  m_head.store(head, std::memory_order_release);
  m_markerFirst = true;
}

HRESULT CMsgQueue::Push(const CMsgBuffer& image) {
  chw::Scope scope(kTraceQueue, "CMsgQueue::Push");
  CHW_LINE(kTraceLock, u"Entering Critsec CMsgQueue::m_csQ : %s (%d)");
  std::unique_lock<std::mutex> lock(m_csQ);
  if (!m_ready) {
    lock.unlock();
    CHW_LINE(chw::kTraceError, u"ERROR - Signal Event is not properly initialized : %s (%d)");
    return scope.Result(S_OK);
  }
  CHW_LINE(kTraceLock, u"Entered Critsec CMsgQueue::m_csQ : %s (%d)");
  HRESULT hr = S_OK;
  try {
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    // The head only moves on, but for the marker that a full ring puts first (both locks, below): a
    // head seen earlier makes the ring look fuller than it is, never emptier, and is read anew then.
    auto full = [&] {
      const size_t count = static_cast<size_t>(tail - m_headSeen);
      return (m_limit != 0 && count >= m_limit) || count >= m_capacity;
    };
    if (full()) m_headSeen = m_head.load(std::memory_order_acquire);
    if (full()) {
      // Full, as far as this side can tell: the consumers stand still while the ring changes.
      std::lock_guard<std::mutex> pop(m_csPop);
      MakeRoomLocked();
      if (m_tail.load(std::memory_order_relaxed) - m_head.load(std::memory_order_relaxed) == m_capacity &&
          !GrowLocked()) {
        throw std::bad_alloc();
      }
      m_headSeen = m_head.load(std::memory_order_relaxed);
    }
    CopyImage(Slot(tail), image);
    // Sequentially consistent, as the sleeper count below: either a consumer about to sleep sees
    // this image, or this push sees the consumer and wakes it.
    m_tail.store(++tail, std::memory_order_seq_cst);
    CHW_LINE(kTraceProgress, u"Adding message to queue. msglen=0x%x queuelen=0x%x : %s (%d)", image.m_length,
             QueueLen());
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught Exception!!  : %s (%d)");
    hr = E_FAIL;
  }
  if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
    // Through the consumers' lock: a consumer between its last look and its sleep holds it.
    { std::lock_guard<std::mutex> pop(m_csPop); }
    m_signal.notify_one();
  }
  CHW_LINE(kTraceLock, u"Leaving Critsec CMsgQueue::m_csQ : %s (%d)");
  lock.unlock();
  return scope.Result(hr);
}

void CMsgQueue::TakeOldestLocked(TakeImage take, void* context) {
  const uint64_t head = m_head.load(std::memory_order_relaxed);
  take(Slot(head), context);
  m_markerFirst = false;
  m_head.store(head + 1, std::memory_order_release);  // the slot may be written again from here on
}

bool CMsgQueue::EmptyLocked(std::memory_order order) {
  // The tail only moves on: while the head is short of a tail seen before, that image is there
  // (and was published to this side with that tail), and the pushers' line is left alone.
  const uint64_t head = m_head.load(std::memory_order_relaxed);
  if (head < m_tailSeen) return false;
  m_tailSeen = m_tail.load(order);
  return m_tailSeen == head;
}

HRESULT CMsgQueue::PopRaw(CMsgBuffer* image) {
  std::lock_guard<std::mutex> lock(m_csPop);
  if (!m_ready) return E_UNEXPECTED;
  if (EmptyLocked(std::memory_order_acquire)) {
    CHW_LINE(kTraceProgress, u"Queue is empty. Returning S_FALSE : %s (%d)");
    return S_FALSE;
  }
  TakeOldestLocked([](const CMsgBuffer& oldest, void* out) { CopyImage(*static_cast<CMsgBuffer*>(out), oldest); }, image);
  return S_OK;
}

HRESULT CMsgQueue::AwaitLocked(std::unique_lock<std::mutex>& lock, DWORD milliseconds) {
  if (!m_ready) return E_UNEXPECTED;
  auto empty = [this](std::memory_order order) { return EmptyLocked(order); };
  if (!empty(std::memory_order_acquire)) {
    CHW_LINE(kTraceProgress, u"Stuff in queue. Resetting signal event and processing... : %s (%d)");
    return S_OK;
  }
  CHW_LINE(kTraceProgress, u"Queue is empty. Waiting for queue activity... : %s (%d)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (milliseconds != 0) {
    // Watch without the lock for a moment: the next event of a stream is usually that close.
    lock.unlock();
    const auto spinEnd = std::min(deadline, std::chrono::steady_clock::now() + kSpin);
    const uint64_t seen = m_tail.load(std::memory_order_relaxed);
    for (unsigned i = 1; m_tail.load(std::memory_order_relaxed) == seen; ++i) {
      CpuRelax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
    }
    lock.lock();
  }
  while (true) {
    if (!m_ready) return E_FAIL;
    if (!empty(std::memory_order_acquire)) return S_OK;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (!empty(std::memory_order_seq_cst)) {
      m_sleepers.fetch_sub(1, std::memory_order_relaxed);
      return S_OK;
    }
    const bool timedOut = m_signal.wait_until(lock, deadline) == std::cv_status::timeout;
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (timedOut) {
      if (!m_ready) return E_FAIL;
      return empty(std::memory_order_acquire) ? RPC_E_TIMEOUT : S_OK;
    }
  }
}

HRESULT CMsgQueue::PopBlocking(CMsgBuffer* image, DWORD milliseconds) {
  return PopBlockingWith(
      milliseconds, [](const CMsgBuffer& oldest, void* out) { CopyImage(*static_cast<CMsgBuffer*>(out), oldest); }, image);
}

HRESULT CMsgQueue::PopBlockingWith(DWORD milliseconds, TakeImage take, void* context) {
  chw::Scope scope(kTraceQueue, "CMsgQueue::PopBlocking");
  std::unique_lock<std::mutex> lock(m_csPop);
  HRESULT hr = AwaitLocked(lock, milliseconds);
  if (hr != S_OK) return scope.Result(hr);
  TakeOldestLocked(take, context);
  return scope.Result(S_OK);
}

HRESULT CDbEventBlockQueue::Push(CDbEventBlock* block) {
  chw::Scope scope(kTraceQueue, "CDbEventBlockQueue::Push");
  if (SUCCEEDED(block->Serialize())) CMsgQueue::Push(*block);
  return scope.Result(S_OK);
}

void CDbEventBlockQueue::SetLimit(unsigned limit) {
  CDbEventBlock reset;
  reset.m_eventType = OrvaneDynDb::eDbEvent_Connection_Reset;
  reset.Serialize();
  CMsgQueue::SetLimit(limit, reset);
}

HRESULT CDbEventBlockQueue::PopBlocking(CDbEventBlock* block, DWORD milliseconds) {
  chw::Scope scope(kTraceQueue, "CDbEventBlockQueue::PopBlocking");
  // Read from the queue's own image, under its lock: the image is not copied out first.
  HRESULT hr = CMsgQueue::PopBlockingWith(
      milliseconds,
      [](const CMsgBuffer& image, void* context) {
        static_cast<CDbEventBlock*>(context)->Deserialize(image.m_data, image.m_length);
      },
      block);
  if (hr != S_OK) block->Clear();
  return scope.Result(hr);
}
