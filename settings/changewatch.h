// CChangewatch: a subscriber to the change events of the server's databases. It connects to the
// change-event service on 127.0.0.1 (port 33187 unless given), logs in with the database login,
// registers the event types it wants and hands the events to its caller one block at a time.
//
// The login goes only to the loopback service and is never written to a trace. Without a stored
// login the credential store's is used; without that, an empty one (the service decides).
//
// Threads: per connected subscriber one receive thread and one heartbeat thread (which pings, and
// reconnects when the service stops answering, queueing Connection_Stop and Connection_Reset
// events). Close joins both; it is safe while the heartbeat is reconnecting. Connect and Close hold
// the subscriber's lock; Register, Unregister, GetNextEvent and GetQueueLength must not run during
// Close or Restart of the same subscriber on another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <set>

#include "common/qelock.h"
#include "platform/os/handle.h"
#include "platform/os/os_owners.h"
#include "settings/chw_api.h"
#include "settings/chw_heap.h"
#include "settings/dbevent_block.h"

class CDbEventConnMgr;
class CHeartbeatThread;

constexpr unsigned short kDbEventDefaultPort = 33187;

class CHW_API CChangewatch {
 public:
  CChangewatch();
  ~CChangewatch();
  // A subscriber owns a lock, threads and a connection: it is not copied.
  CChangewatch(const CChangewatch&) = delete;
  CChangewatch& operator=(const CChangewatch&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  static void SetConsole(bool console);

  HRESULT Connect(char* host, unsigned short port, char* user, char* password);
  HRESULT Register(OrvaneDynDb::eDbEvent event);
  HRESULT Unregister(OrvaneDynDb::eDbEvent event);
  // S_OK with the block filled; S_FALSE when another consumer took it first; RPC_E_TIMEOUT
  // (0x8001011F); E_FAIL; E_UNEXPECTED without a connection manager.
  HRESULT GetNextEvent(CDbEventBlock& block, DWORD milliseconds);
  unsigned GetQueueLength();
  HRESULT Close();
  HRESULT Restart();

 protected:
  HRESULT GetDefaultFriendlyClientName();

 private:
  friend class CHeartbeatThread;
  using EventSet = std::set<OrvaneDynDb::eDbEvent, std::less<OrvaneDynDb::eDbEvent>,
                            chw::HeapAllocator<OrvaneDynDb::eDbEvent>>;
  HRESULT FetchStoredLogin();
  // The heartbeat's reconnect: the stored login, to the port of the last Connect.
  HRESULT Reconnect();
  void SendRegistration(OrvaneDynDb::eDbEvent event, int32_t control);
  HRESULT ChangeRegistration(const char* name, OrvaneDynDb::eDbEvent event, bool add);

  char m_clientName[33];
  zy::UniqueHandle m_connectionEvent;
  char m_user[128];
  char m_password[128];
  char m_host[128];
  unsigned short m_port;
  CHeartbeatThread* m_heartbeat;
  EventSet* m_eventSet;  // guarded by m_setLock: the heartbeat's reconnect reads it while callers register
  CDbEventConnMgr* m_connMgr;
  CQeCritSect m_lock;
  CQeCritSect m_setLock;
  // Close in progress: cuts the connect retries short (m_abort) and keeps a reconnect of the
  // heartbeat from re-arming the shutdown signal.
  zy::UniqueHandle m_abort;
  std::atomic<bool> m_closing;
};
