#include "settings/msg_queue.h"

#include <algorithm>
#include <chrono>

#include "settings/chw_trace.h"

using chw::kTraceLock;
using chw::kTraceProgress;
using chw::kTraceQueue;

CMsgQueue::~CMsgQueue() { Term(); }

BOOL CMsgQueue::Init() {
  chw::Scope scope(kTraceQueue, "CMsgQueue::Init");
  std::lock_guard<std::mutex> lock(m_csQ);
  if (m_ready) return FALSE;
  m_queueLen.store(0);
  m_ready = true;
  return TRUE;
}

BOOL CMsgQueue::Term() {
  {
    std::lock_guard<std::mutex> lock(m_csQ);
    m_ready = false;
  }
  m_signal.notify_all();
  return TRUE;
}

void CMsgQueue::SetLimit(unsigned limit, const CMsgBuffer& marker) {
  std::lock_guard<std::mutex> lock(m_csQ);
  m_limit = std::max(limit, 2u);
  m_marker = marker;
}

void CMsgQueue::MakeRoomLocked() {
  if (m_limit == 0 || m_queue.size() < m_limit) return;
  if (m_markerFirst) {
    m_queue.pop_front();
  } else {
    CHW_LINE(chw::kTraceWarning, u"WARNING - Queue full. Dropping the oldest messages. queuelen=0x%x : %s (%d)",
             static_cast<unsigned>(m_queue.size()));
  }
  // Room for the marker and the new image.
  while (!m_queue.empty() && m_queue.size() + 2 > m_limit) m_queue.pop_front();
  m_queue.push_front(m_marker);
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
    MakeRoomLocked();
    m_queue.push_back(image);
    m_queueLen.store(static_cast<unsigned>(m_queue.size()));
    CHW_LINE(kTraceProgress, u"Adding message to queue. msglen=0x%x queuelen=0x%x : %s (%d)", image.m_length,
             static_cast<unsigned>(m_queue.size()));
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught Exception!!  : %s (%d)");
    hr = E_FAIL;
  }
  CHW_LINE(kTraceLock, u"Leaving Critsec CMsgQueue::m_csQ : %s (%d)");
  lock.unlock();
  m_signal.notify_one();
  return scope.Result(hr);
}

HRESULT CMsgQueue::TakeLocked(CMsgBuffer* image) {
  if (m_queue.empty()) {
    CHW_LINE(kTraceProgress, u"Queue is empty. Returning S_FALSE : %s (%d)");
    return S_FALSE;
  }
  *image = m_queue.front();
  m_queue.pop_front();
  m_markerFirst = false;
  m_queueLen.store(static_cast<unsigned>(m_queue.size()));
  return S_OK;
}

HRESULT CMsgQueue::PopRaw(CMsgBuffer* image) {
  std::lock_guard<std::mutex> lock(m_csQ);
  if (!m_ready) return E_UNEXPECTED;
  try {
    return TakeLocked(image);
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught exception! : %s (%d)");
    return E_FAIL;
  }
}

HRESULT CMsgQueue::PopBlocking(CMsgBuffer* image, DWORD milliseconds) {
  chw::Scope scope(kTraceQueue, "CMsgQueue::PopBlocking");
  std::unique_lock<std::mutex> lock(m_csQ);
  if (!m_ready) return scope.Result(E_UNEXPECTED);
  if (!m_queue.empty()) {
    CHW_LINE(kTraceProgress, u"Stuff in queue. Resetting signal event and processing... : %s (%d)");
  } else {
    CHW_LINE(kTraceProgress, u"Queue is empty. Waiting for queue activity... : %s (%d)");
    bool woken = m_signal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return !m_queue.empty() || !m_ready; });
    if (!m_ready) return scope.Result(E_FAIL);
    if (!woken) return scope.Result(RPC_E_TIMEOUT);
  }
  try {
    return scope.Result(TakeLocked(image));
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught exception! : %s (%d)");
    return scope.Result(E_FAIL);
  }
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
  CMsgBuffer image;
  HRESULT hr = CMsgQueue::PopBlocking(&image, milliseconds);
  if (hr != S_OK) {
    block->Clear();
    return scope.Result(hr);
  }
  block->Deserialize(image.m_data, image.m_length);
  return scope.Result(hr);
}
