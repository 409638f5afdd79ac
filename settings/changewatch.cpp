/*
 * Keeps a client subscribed to database events over one connection that can be dropped and
 * rebuilt. Connect creates its helpers on first need, sends the login as a start request, starts
 * the heartbeat and then sends every event in the set. Incoming blocks wait in the connection
 * manager's queue until GetNextEvent takes them. The host, login and event set outlive Close, so
 * Reconnect and Restart can pass null for them. m_lock serializes connecting and teardown,
 * m_setLock guards the event set, and Close must stop the heartbeat before it takes m_lock.
 */
#include "settings/changewatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/secret.h"
#include "platform/os/sync.h"
#include "settings/chw_credentials.h"
#include "settings/chw_settings.h"
#include "settings/chw_trace.h"
#include "settings/dbevent_conn_mgr.h"
#include "settings/heartbeat.h"

using chw::kTraceEntry;
using chw::kTraceError;
using chw::kTraceProgress;
using OrvaneDynDb::eDbEvent;

namespace {

// At most `maxChars` of `text`, the rest of the field (maxChars + 1 bytes) zero-filled.
void CopyText(char* field, const char* text, size_t maxChars) {
  const size_t n = strnlen(text, maxChars);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, maxChars + 1 - n);
}

}  // namespace

// Being noexcept, this may return null; the new expression then skips the constructor and yields
// null instead of throwing.
void* CChangewatch::operator new(std::size_t size) noexcept { return chw::HeapAllocate(size); }
void CChangewatch::operator delete(void* block) noexcept { chw::HeapRelease(block); }

CChangewatch::CChangewatch()
    : m_clientName{},
      m_connectionEvent(nullptr),
      m_user{},
      m_password{},
      m_host{},
      m_port(0),
      m_heartbeat(nullptr),
      m_eventSet(nullptr),
      m_connMgr(nullptr),
      m_abort(nullptr),
      m_closing(false) {
  chw::EnsureDiagnosticHandle();
}

// Close normally leaves m_connMgr null, so the delete after it matters only when the teardown in
// Close threw. The heartbeat goes before the events because it was handed m_connectionEvent. An
// exception must not leave a destructor, hence the catch.
CChangewatch::~CChangewatch() {
  try {
    Close();
    delete m_connMgr;
    delete m_heartbeat;  // joins a thread that is still there
    if (m_eventSet != nullptr) {
      // Built by placement new on chw's heap, so it is destroyed by hand and released there rather
      // than deleted.
      m_eventSet->~EventSet();
      chw::HeapRelease(m_eventSet);
    }
    m_connectionEvent.reset();
    m_abort.reset();
  } catch (...) {
  }
  zy::SecureWipe(m_password, sizeof m_password);
}

void CChangewatch::SetConsole(bool console) { chw::SetConsole(console); }

HRESULT CChangewatch::GetDefaultFriendlyClientName() {
  chw::Scope scope(chw::kTraceQueue, "CChangewatch::GetDefaultFriendlyClientName");
  // A placeholder that remains if building the name throws.
  std::strcpy(m_clientName, "<unk>");
  const long pid = static_cast<long>(getpid());
  const long tid = static_cast<long>(syscall(SYS_gettid));
  const char* module = program_invocation_short_name;
  std::string name;
  HRESULT hr = S_OK;
  if (module != nullptr && *module != '\0') {
    std::string base(module);
    if (base.size() > 32) base.resize(32);
    // Module "server" with process 1234 and thread 1240 gives "server(1234) : 1240".
    name = zy::FormatA("%s(%ld) : %ld", base.c_str(), pid, tid);
  } else {
    name = zy::FormatA("%ld : %ld", pid, tid);
    hr = HRESULT_FROM_WIN32(2);
  }
  // Only 31 characters are kept, so with a long module name it is the ids at the end that are cut.
  CopyText(m_clientName, name.c_str(), 31);
  return scope.Result(hr);
}

// On failure both fields are wiped, so no half-filled login stays behind and the next Connect
// tries the store again.
HRESULT CChangewatch::FetchStoredLogin() {
  CHW_LINE(kTraceProgress, u"Fetching credentials from WyEncrypt... : %s (%d)");
  HRESULT hr = chw::LoadDbCredentialsAnsi(m_user, m_password);
  if (SUCCEEDED(hr)) {
    CHW_LINE(kTraceProgress, u"Using WyEncrypt credentials : %s (%d)");
  } else {
    CHW_LINE(kTraceError, u"Failed getting WyEncrypt credentials [0x%08x]: %s (%d)", static_cast<uint32_t>(hr));
    zy::SecureWipe(m_user, sizeof m_user);
    zy::SecureWipe(m_password, sizeof m_password);
  }
  return hr;
}

HRESULT CChangewatch::Connect(char* host, unsigned short port, char* user, char* password) {
  chw::Scope scope(kTraceEntry, "CChangewatch::Connect");
  HRESULT hr = S_OK;
  if (m_clientName[0] == '\0') {
    GetDefaultFriendlyClientName();
    CHW_LINE(kTraceProgress, u"FriendlyClientName = '%S' : %s (%d)", m_clientName);
  }
  // Held to the end of the function. Reconnect calls in with it already held, so the lock must be
  // re-entrant.
  CQeAutoLock lock(&m_lock, TRUE);
  try {
    // A reconnect of the heartbeat that runs into Close gives up rather than re-arm the signal Close set.
    if (m_closing.load()) return scope.Result(E_ABORT);
    // A manual-reset event stays signalled until reset, so a signal from an earlier connection is
    // cleared before the new one starts.
    if (m_connectionEvent) {
      ResetEvent(m_connectionEvent.get());
    } else {
      m_connectionEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!m_connectionEvent) return scope.Result(E_OUTOFMEMORY);
    }
    if (!m_abort) {
      m_abort.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!m_abort) return scope.Result(E_OUTOFMEMORY);
    }
    // Close deletes the manager, so each Connect after a Close builds a new one, with timings read
    // afresh and the same abort event.
    if (m_connMgr == nullptr) {
      CHW_LINE(kTraceProgress, u"Instantiating DbEventConnMgr : %s (%d)");
      m_connMgr = new CDbEventConnMgr();
      if (m_connMgr == nullptr) {
        CHW_LINE(kTraceError, u"ERROR - Failed allocating memory on the heap : %s (%d)");
        return scope.Result(E_OUTOFMEMORY);
      }
      // Read once per manager: its threads read them without a lock.
      m_connMgr->SetTimings(chw::ReadTimings());
      m_connMgr->SetAbortEvent(m_abort.get());
    }
    if (m_heartbeat == nullptr) {
      CHW_LINE(kTraceProgress, u"Instantiating Heartbeat Thread : %s (%d)");
      m_heartbeat = new CHeartbeatThread();
    }
    if (m_eventSet == nullptr) {
      CHW_LINE(kTraceProgress, u"Instantiating EventSet : %s (%d)");
      CQeAutoLock setLock(&m_setLock, TRUE);
      void* place = chw::HeapAllocate(sizeof(EventSet));
      if (place == nullptr) return scope.Result(E_OUTOFMEMORY);
      m_eventSet = new (place) EventSet();
    }
    CHW_LINE(kTraceProgress, u"Initializing the connection manager : %s (%d)");
    hr = m_connMgr->Init();
    if (FAILED(hr)) return scope.Result(hr);

    // Null arguments leave the stored host and login alone, which is what a reconnect relies on.
    // Port 0 selects the default.
    m_port = port == 0 ? kDbEventDefaultPort : port;
    if (host != nullptr) CopyText(m_host, host, 127);
    if (user != nullptr) CopyText(m_user, user, 126);
    if (password != nullptr) CopyText(m_password, password, 126);
    // The stored login replaces both parts when either is empty: a user passed without a password
    // is overwritten too, unless an earlier password is still held. The result is not checked, so
    // after a failed fetch the request goes out with both texts empty.
    if (m_user[0] == '\0' || m_password[0] == '\0') FetchStoredLogin();

    CDbEventBlock request;
    request.m_control = DBEVENT_CONTROL_START_REQUEST;
    // The lengths sent include the terminator: a user of 5 characters is sent as 6 bytes.
    const size_t userLength = std::strlen(m_user), passwordLength = std::strlen(m_password);
    std::memcpy(request.m_data1, m_user, userLength + 1);
    request.m_data1Length = static_cast<uint32_t>(userLength + 1);
    std::memcpy(request.m_data2, m_password, passwordLength + 1);
    request.m_data2Length = static_cast<uint32_t>(passwordLength + 1);
    CopyText(request.m_clientName, m_clientName, 32);
    hr = m_connMgr->Connect(m_host, m_port, request);
    // Clears the request's copy of the password as soon as the connect call returns, before its
    // result is looked at. m_password keeps its own copy for later reconnects.
    zy::SecureWipe(request.m_data2, sizeof request.m_data2);
    zy::SecureWipe(request.m_data, sizeof request.m_data);

    if (SUCCEEDED(hr) && m_heartbeat != nullptr) m_heartbeat->Start(m_connMgr, this, m_connectionEvent.get());
    // A connection without a heartbeat thread is not kept: it is closed, and a successful connect
    // is turned into E_UNEXPECTED.
    if (FAILED(hr) || m_heartbeat == nullptr || !m_heartbeat->HasThread()) {
      if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
      CHW_LINE(kTraceError, u"ERROR - Closing connection manager [0x%08x] : %s (%d)", static_cast<uint32_t>(hr));
      m_connMgr->Close();
      return scope.Result(hr);
    }
    std::vector<eDbEvent> events;
    {
      // Copies the set under its lock and sends from the copy, so a slow send does not hold up
      // Register or Unregister, and their changes cannot disturb the loop.
      CQeAutoLock setLock(&m_setLock, TRUE);
      events.assign(m_eventSet->begin(), m_eventSet->end());
    }
    for (eDbEvent event : events) SendRegistration(event, DBEVENT_CONTROL_REGISTER);
    return scope.Result(S_OK);
  } catch (...) {
    CHW_LINE(kTraceError, u"ERROR Caught exception!!! : %s (%d)");
    return scope.Result(hr);
  }
}

void CChangewatch::SendRegistration(eDbEvent event, int32_t control) {
  // No manager exists before the first Connect or after Close; the set alone then carries the
  // subscription.
  if (m_connMgr == nullptr) return;
  CDbEventBlock block;
  block.m_eventType = event;
  block.m_control = control;
  m_connMgr->Send(block, nullptr);  // a failed send is made good by the next Connect
}

// Register and Unregister: the set keeps the subscription whatever the send gives, and every later
// Connect (the heartbeat's too) sends the set again.
HRESULT CChangewatch::ChangeRegistration(const char* name, eDbEvent event, bool add) {
  chw::Scope scope(kTraceEntry, name);
  try {
    {
      CQeAutoLock setLock(&m_setLock, TRUE);
      // The set is created by the first Connect and survives Close, so registering fails before
      // that Connect but works between a Close and the next one.
      if (m_eventSet == nullptr) return scope.Result(E_UNEXPECTED);
      if (add) m_eventSet->insert(event);
      else m_eventSet->erase(event);
    }
    SendRegistration(event, add ? DBEVENT_CONTROL_REGISTER : DBEVENT_CONTROL_UNREGISTER);
  } catch (...) {
    CHW_LINE(kTraceError, u"ERROR Caught exception!!! : %s (%d)");
  }
  return scope.Result(S_OK);
}

HRESULT CChangewatch::Register(eDbEvent event) { return ChangeRegistration("CChangewatch::Register", event, true); }

HRESULT CChangewatch::Unregister(eDbEvent event) {
  return ChangeRegistration("CChangewatch::Unregister", event, false);
}

// The block is cleared first, so a failed call does not leave the previous event in it. Without a
// manager the result is E_UNEXPECTED; otherwise it is whatever the queue's wait returns.
HRESULT CChangewatch::GetNextEvent(CDbEventBlock& block, DWORD milliseconds) {
  chw::Scope scope(kTraceEntry, "CChangewatch::GetNextEvent");
  try {
    block.Clear();
    if (m_connMgr == nullptr) return scope.Result(E_UNEXPECTED);
    return scope.Result(m_connMgr->Incoming().PopBlocking(&block, milliseconds));
  } catch (...) {
    CHW_LINE(kTraceError, u"ERROR Caught exception!!! : %s (%d)");
    return scope.Result(E_FAIL);
  }
}

unsigned CChangewatch::GetQueueLength() {
  chw::Scope scope(chw::kTraceQueue, "CChangewatch::GetQueueLength");
  unsigned length = m_connMgr != nullptr ? m_connMgr->Incoming().QueueLen() : 0;
  // The scope is given the length in place of a result code; the caller gets the plain count, 0
  // when there is no manager.
  scope.Result(static_cast<HRESULT>(length));
  return length;
}

// Must not run on the heartbeat's own thread, which it joins. The heartbeat object, the events,
// the event set, the host and the login are kept for the next Connect.
HRESULT CChangewatch::Close() {
  chw::Scope scope(kTraceEntry, "CChangewatch::Close");
  // The heartbeat may be reconnecting, which takes the lock: stop it and join it first.
  m_closing.store(true);
  if (m_abort) SetEvent(m_abort.get());
  if (m_heartbeat != nullptr) {
    m_heartbeat->Shutdown();
    m_heartbeat->Join();
  }
  CQeAutoLock lock(&m_lock, TRUE);
  m_port = 0;
  try {
    if (m_connMgr != nullptr) {
      m_connMgr->Close();
      m_connMgr->Term();
      delete m_connMgr;
      m_connMgr = nullptr;
    }
  } catch (...) {
    CHW_LINE(kTraceError, u"ERROR Caught exception!!! : %s (%d)");
  }
  // The abort event is manual-reset and is reused by the next manager, so it must be cleared here.
  // Both resets happen under m_lock, so a waiting Connect sees them together.
  if (m_abort) ResetEvent(m_abort.get());
  m_closing.store(false);
  return scope.Result(S_OK);
}

// Passes m_port explicitly, since 0 would mean the default port. The flag is read after the lock
// is obtained, because Close may have begun during the wait.
HRESULT CChangewatch::Reconnect() {
  CQeAutoLock lock(&m_lock, TRUE);
  if (m_closing.load()) return E_ABORT;
  return Connect(nullptr, m_port, nullptr, nullptr);
}

HRESULT CChangewatch::Restart() {
  chw::Scope scope(kTraceEntry, "CChangewatch::Restart");
  HRESULT hr = Close();
  if (FAILED(hr)) return scope.Result(hr);
  // Close has zeroed m_port, and the 0 passed here selects the default port; host and login come
  // from the kept fields.
  return scope.Result(Connect(nullptr, 0, nullptr, nullptr));
}
