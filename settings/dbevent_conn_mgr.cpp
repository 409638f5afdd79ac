/*
 * Speaks the change-event protocol over the connection layer. Outgoing blocks are serialised and
 * handed to CConnMgr; incoming images are decoded by MessageNotify and acted on by
 * ProcessIncomingDbEvent according to their control code. Events go to the incoming queue, a ping
 * reply sets the event that WaitForHeartbeat waits on, and the start request and response move a
 * connection from connected to authenticated. The subscription map holds bare connection pointers
 * under m_subLock, so closing one connection first takes it out of the map.
 */
#include "settings/dbevent_conn_mgr.h"

#include <cstring>

#include "platform/base/secret.h"
#include "platform/os/sync.h"
#include "settings/chw_trace.h"
#include "settings/odbc_login.h"

using chw::kTraceEntry;
using chw::kTraceError;
using chw::kTraceProgress;

CDbEventConnMgr::~CDbEventConnMgr() { Term(); }

HRESULT CDbEventConnMgr::Init() {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::Init");
  HRESULT hr = CConnMgr::Init();
  // The limit is set before the queue is made ready, so no event can enter an unbounded queue;
  // pushes before Init are dropped.
  m_incoming.SetLimit(Timings().queueLimit);
  m_incoming.Init();
  return scope.Result(hr);
}

HRESULT CDbEventConnMgr::Connect(const char* host, unsigned short port, CDbEventBlock block) {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::Connect");
  HRESULT hr = block.Serialize();
  if (FAILED(hr)) {
    CHW_LINE(kTraceError, u"ERROR - Could not serialize authentication EB: %s (%d)");
    return scope.Result(hr);
  }
  return scope.Result(CConnMgr::Connect(host, port, block));
}

// The block is taken by value because Serialize writes the image into it; the caller's block stays
// as it was and can be sent again.
HRESULT CDbEventConnMgr::Send(CDbEventBlock block, CConnection* connection) {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::Send");
  try {
    HRESULT hr = block.Serialize();
    if (FAILED(hr)) {
      CHW_LINE(kTraceError, u"ERROR - Could not serialize authentication EB: %s (%d)");
      return scope.Result(hr);
    }
    return scope.Result(CConnMgr::Send(block, connection));
  } catch (...) {
    return scope.Result(E_FAIL);
  }
}

// Puts an event made on this side into the queue that also takes the received ones, so the
// consumer sees connection changes and table changes in one sequence.
HRESULT CDbEventConnMgr::AddToIncomingQueue(CDbEventBlock block) {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::AddToIncomingQueue");
  block.Serialize();
  CHW_LINE(kTraceProgress, u"Pushing %s.%s onto the incoming queue : %s (%d)", DbEventControlName(block.m_control),
           DbEventName(block.m_eventType));
  return scope.Result(m_incoming.Push(&block));
}

DWORD CDbEventConnMgr::WaitForHeartbeat(DWORD milliseconds, HANDLE shutdown, CConnection* connection) {
  if (connection == nullptr) connection = Primary();
  if (!connection->m_pingEvent) return 128;
  // The order of the handles fixes the result: 0 is the ping reply, 1 the shutdown. If both are
  // signalled, the lower index wins and the reply is reported.
  HANDLE handles[2] = {connection->m_pingEvent.get(), shutdown};
  DWORD result = WaitForMultipleObjects(shutdown != nullptr ? 2 : 1, handles, FALSE, milliseconds);
  if (result == WAIT_TIMEOUT) CHW_LINE(kTraceError, u"Timed out waiting for heartbeat! : %s (%d)");
  return result;
}

HRESULT CDbEventConnMgr::MessageNotify(CConnection* connection, const CMsgBuffer& image) {
  CDbEventBlock& block = m_rxBlock;
  // The block is reused for each message and Deserialize does not reset fields, so without this a
  // value from the previous message could show through.
  block.Clear();
  if (!block.Deserialize(image.m_data, image.m_length)) {
    CHW_LINE(kTraceError, u"ERROR - Malformed message received [%S] : %s (%d)", connection->m_name);
    Close(connection);
    return S_OK;
  }
  ProcessIncomingDbEvent(connection, &block);
  return S_OK;
}

// S_FALSE means the block was dealt with here and nothing was queued. An event returns the result
// of the push, or E_UNEXPECTED when the connection is not yet authenticated.
HRESULT CDbEventConnMgr::ProcessIncomingDbEvent(CConnection* connection, CDbEventBlock* block) {
  CHW_LINE(kTraceProgress, u"Processing %s.%s from [%S] : %s (%d)", DbEventControlName(block->m_control),
           DbEventName(block->m_eventType), connection->m_name);
  switch (block->m_control) {
    case DBEVENT_CONTROL_MESSAGE:
      if (connection->m_state.load() != kStateAuthenticated) return E_UNEXPECTED;
      return m_incoming.Push(block);
    case DBEVENT_CONTROL_PING_REQUEST: {
      // Built once, on the first ping. Send serialises its own copy, so the shared constant is
      // never written.
      static const CDbEventBlock reply = [] {
        CDbEventBlock b;
        b.m_control = DBEVENT_CONTROL_PING_REPLY;
        return b;
      }();
      Send(reply, connection);
      return S_FALSE;
    }
    case DBEVENT_CONTROL_PING_REPLY:
      if (connection->m_pingEvent) SetEvent(connection->m_pingEvent.get());
      return S_FALSE;
    case DBEVENT_CONTROL_START_REQUEST:
      // ConnectionNotify reads an image rather than fields, so the decoded block is put back into
      // wire form first.
      if (SUCCEEDED(block->Serialize())) ConnectionNotify(connection, *block);
      return S_FALSE;
    case DBEVENT_CONTROL_START_RESPONSE: {
      // A start response counts only while the answer is still due; a second one, after
      // authentication, changes nothing.
      if (connection->m_state.load() != kStateConnected) return S_FALSE;
      // The answer is a 32-bit result; a shorter one is no answer at all.
      if (block->m_data1Length < 4) {
        CHW_LINE(kTraceError, u"ERROR - Malformed message received [%S] : %s (%d)", connection->m_name);
        Close(connection);
        return S_FALSE;
      }
      // Little-endian: the bytes 05 40 00 80 give 0x80004005, which is negative and closes the
      // connection; four zero bytes give 0 and authenticate it. The top byte is widened to
      // unsigned before the shift, so that it does not shift into the sign bit of an int.
      int32_t result = static_cast<int32_t>(block->m_data1[0] | (block->m_data1[1] << 8) | (block->m_data1[2] << 16) |
                                            (static_cast<uint32_t>(block->m_data1[3]) << 24));
      if (result >= 0) connection->SetState(kStateAuthenticated);
      else Close(connection);
      return S_FALSE;
    }
    case DBEVENT_CONTROL_REGISTER:
      MapModify(connection, block->m_eventType, true);
      return S_FALSE;
    case DBEVENT_CONTROL_UNREGISTER:
      MapModify(connection, block->m_eventType, false);
      return S_FALSE;
    default:
      return S_FALSE;
  }
}

HRESULT CDbEventConnMgr::CloseNotify() {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::CloseNotify");
  return scope.Result(S_OK);
}

HRESULT CDbEventConnMgr::Close(CConnection* connection) {
  if (connection == nullptr) return S_OK;
  // Marked first, so that a registration the receive thread is handling cannot put the connection
  // back after it was erased (MapModify looks under the same lock).
  connection->m_state.store(kStateClosing);
  {
    // The lock covers the map alone and is released before the base class closes the connection.
    CQeAutoLock lock(&m_subLock, TRUE);
    for (auto& [event, set] : m_subscriptions) {
      if (set.erase(connection) != 0) {
        CHW_LINE(kTraceProgress, u"Erasing [%S] from SubscriberByEvent map : %s (%d)", connection->m_name);
      }
    }
  }
  return CConnMgr::Close(connection);
}

HRESULT CDbEventConnMgr::Close() {
  chw::Scope scope(kTraceEntry, "CDbEventConnMgr::Close");
  CConnMgr::Close();
  CQeAutoLock lock(&m_subLock, TRUE);
  m_subscriptions.clear();
  return scope.Result(S_OK);
}

// Registering twice leaves one entry, as the subscribers form a set. Removing the last one leaves
// an empty set behind, which SubscriberCount reports as 0.
HRESULT CDbEventConnMgr::MapModify(CConnection* connection, OrvaneDynDb::eDbEvent event, bool add) {
  CQeAutoLock lock(&m_subLock, TRUE);
  try {
    if (add) {
      // This relies on the closing state and those after it having the highest values.
      if (connection->m_state.load() >= kStateClosing) return S_OK;
      m_subscriptions[event].insert(connection);
      CHW_LINE(kTraceProgress, u"Client [%S] subscribed to event %d : %s (%d)", connection->m_name, event);
    } else {
      auto it = m_subscriptions.find(event);
      if (it != m_subscriptions.end()) {
        it->second.erase(connection);
        CHW_LINE(kTraceProgress, u"Client [%S] unsubscribed from event %d : %s (%d)", connection->m_name, event);
      }
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

size_t CDbEventConnMgr::SubscriberCount(OrvaneDynDb::eDbEvent event) {
  CQeAutoLock lock(&m_subLock, TRUE);
  // A lookup with find, since indexing the map would add an empty set for each event type asked
  // about.
  auto it = m_subscriptions.find(event);
  return it == m_subscriptions.end() ? 0 : it->second.size();
}

HRESULT CDbEventConnMgr::ConnectionNotify(CConnection* connection, const CMsgBuffer& image) {
  connection->SetState(kStateConnected);
  CDbEventBlock request;
  request.Clear();
  if (!request.Deserialize(image.m_data, image.m_length)) {
    CHW_LINE(kTraceError, u"ERROR - Malformed message (expected authentication request) : %s (%d)");
    return E_UNEXPECTED;
  }
  // At most 31 bytes are taken from the 33-byte field, and the NUL after them cuts longer names.
  std::memcpy(connection->m_name, request.m_clientName, 31);
  connection->m_name[31] = '\0';
  // The login texts end at their NUL; a part without one ends at its length.
  char user[257] = {}, password[257] = {};
  std::memcpy(user, request.m_data1, request.m_data1Length);
  std::memcpy(password, request.m_data2, request.m_data2Length);
  LONG result;
  {
    COdbcConnection login;
    result = login.Connect(nullptr, "OrvaneDynDb", user, password);
  }
  zy::SecureWipe(password, sizeof password);
  CDbEventBlock response;
  response.m_control = DBEVENT_CONTROL_START_RESPONSE;
  // Lowest byte first, the order in which the start response is read back in
  // ProcessIncomingDbEvent.
  for (int i = 0; i < 4; ++i) {
    response.m_data1[i] = static_cast<unsigned char>(static_cast<uint32_t>(result) >> (8 * i));
  }
  response.m_data1Length = 4;
  if (result >= 0) {
    CHW_LINE(kTraceProgress, u"Authentication succeeded, sending positive response [CLIENT %S] : %s (%d)",
             connection->m_name);
    // The state changes before the answer leaves: a client may send events as soon as it has the
    // answer, and they would be refused in the earlier state.
    connection->SetState(kStateAuthenticated);
    Send(response, connection);
  } else {
    CHW_LINE(kTraceError, u"Authentication FAILED, sending negative response [CLIENT %S]: %s (%d)", connection->m_name);
    // The refusal is sent before the close, while there is still a connection to carry it.
    Send(response, connection);
    Close(connection);
  }
  return S_OK;
}
