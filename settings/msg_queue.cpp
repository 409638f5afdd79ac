#include "settings/msg_queue.h"

#include "platform/os/sync.h"
#include "settings/chw_trace.h"

using chw::kTraceLock;
using chw::kTraceProgress;
using chw::kTraceQueue;

CMsgQueue::~CMsgQueue() { Term(); }

BOOL CMsgQueue::Init() {
  chw::Scope scope(kTraceQueue, "CMsgQueue::Init");
  CQeAutoLock lock(&m_csQ, TRUE);
  if (m_event != nullptr) return FALSE;
  m_queueLen.store(0);
  m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return m_event != nullptr ? TRUE : FALSE;
}

BOOL CMsgQueue::Term() {
  CQeAutoLock lock(&m_csQ, TRUE);
  if (m_event != nullptr) CloseHandle(m_event);
  m_event = nullptr;
  return TRUE;
}

HRESULT CMsgQueue::Push(const CMsgBuffer& image) {
  chw::Scope scope(kTraceQueue, "CMsgQueue::Push");
  CHW_LINE(kTraceLock, u"Entering Critsec CMsgQueue::m_csQ : %s (%d)");
  CQeAutoLock lock(&m_csQ, TRUE);
  if (m_event == nullptr) {
    lock.Unlock();
    CHW_LINE(chw::kTraceError, u"ERROR - Signal Event is not properly initialized : %s (%d)");
    return scope.Result(S_OK);
  }
  CHW_LINE(kTraceLock, u"Entered Critsec CMsgQueue::m_csQ : %s (%d)");
  HRESULT hr = S_OK;
  try {
    m_queue.push_back(image);
    m_queueLen.store(static_cast<unsigned>(m_queue.size()));
    CHW_LINE(kTraceProgress, u"Adding message to queue. msglen=0x%x queuelen=0x%x : %s (%d)", image.m_length,
             static_cast<unsigned>(m_queue.size()));
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught Exception!!  : %s (%d)");
    hr = E_FAIL;
  }
  SetEvent(m_event);
  CHW_LINE(kTraceLock, u"Leaving Critsec CMsgQueue::m_csQ : %s (%d)");
  return scope.Result(hr);
}

HRESULT CMsgQueue::PopRaw(CMsgBuffer* image) {
  CQeAutoLock lock(&m_csQ, TRUE);
  if (m_event == nullptr) return E_UNEXPECTED;
  try {
    if (m_queue.empty()) {
      CHW_LINE(kTraceProgress, u"Queue is empty. Returning S_FALSE : %s (%d)");
      return S_FALSE;
    }
    *image = m_queue.front();
    m_queue.pop_front();
    m_queueLen.store(static_cast<unsigned>(m_queue.size()));
    return S_OK;
  } catch (...) {
    CHW_LINE(chw::kTraceError, u"ERROR - Caught exception! : %s (%d)");
    return E_FAIL;
  }
}

HRESULT CMsgQueue::PopBlocking(CMsgBuffer* image, DWORD milliseconds) {
  chw::Scope scope(kTraceQueue, "CMsgQueue::PopBlocking");
  CQeAutoLock lock(&m_csQ, TRUE);
  HANDLE event = m_event;
  if (event == nullptr) return scope.Result(E_UNEXPECTED);
  const bool waiting = m_queue.empty();
  lock.Unlock();
  if (!waiting) {
    CHW_LINE(kTraceProgress, u"Stuff in queue. Resetting signal event and processing... : %s (%d)");
    ResetEvent(event);
  } else {
    CHW_LINE(kTraceProgress, u"Queue is empty. Waiting for queue activity... : %s (%d)");
    DWORD wait = WaitForSingleObject(event, milliseconds);
    if (wait == WAIT_TIMEOUT) return scope.Result(RPC_E_TIMEOUT);
    if (wait != WAIT_OBJECT_0) return scope.Result(E_FAIL);
  }
  return scope.Result(PopRaw(image));
}

HRESULT CDbEventBlockQueue::Push(CDbEventBlock* block) {
  chw::Scope scope(kTraceQueue, "CDbEventBlockQueue::Push");
  if (SUCCEEDED(block->Serialize())) CMsgQueue::Push(*block);
  return scope.Result(S_OK);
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
