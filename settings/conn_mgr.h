// The transport under the change-event client: one TCP connection to the change-event service on
// 127.0.0.1, a receive thread that reads framed messages from it and hands them up (MessageNotify),
// and a send path that frames and writes them, one frame at a time per connection.
//
// Socket failures are 0x80500000 OR the socket error (the Winsock number: 10061 refused, 10060
// timed out, ...). A frame whose header or payload does not arrive whole within the peek wait, or
// whose length passes 1024 bytes, closes the connection.
//
// The service role: a primary connection given role 2 is a listening socket. The receive thread
// accepts on it (AcceptConnection: a new connection of role 2, state 2, in the map of accepted
// connections), reads framed messages from every accepted connection and hands the first one of each,
// its start request, to ConnectionNotify. Close(connection) takes an accepted connection out of the
// map and frees it; the primary is never freed. Close() closes the primary, then every accepted one.
// At most 64 sockets are watched at once: the primary first, then the accepted ones in map order.
//
// Threads: the receive thread is started by the first Connect and joined by Term; a wake pipe ends
// its waits at once. Sends are serialised per connection; socket, role and state are atomics that the
// receive thread and the callers share. The map of accepted connections has its own lock (m_mapLock,
// taken before any lock of a derived manager); the receive thread works on a snapshot of it, which
// keeps a connection that another thread closes alive until the pass is over.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/qelock.h"
#include "platform/net/socket.h"
#include "platform/os/os_owners.h"
#include "settings/chw_heap.h"
#include "settings/chw_settings.h"
#include "settings/dbevent_block.h"

namespace chw {
using zy::net::SocketResult;
using zy::net::WsaError;
}  // namespace chw

enum ConnectionRole : int { kRoleNone = 0, kRoleOutgoing = 1, kRoleAccepted = 2 };
enum ConnectionState : int {
  kStateNone = 0,
  kStateConnected = 2,  // awaiting authentication
  kStateAuthenticated = 3,
  kStateClosing = 4,
  kStateClosed = 5,
};

class CConnection : public chw::HeapObject {
 public:
  CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;
  ~CConnection();

  // Takes `s`, or with 0 makes a new TCP socket.
  HRESULT Init(int s);
  // Bytes read: `size` once they are all there; 0 when the peer closed first; -1 on a socket error;
  // fewer when the rest did not come within the wait, the peer closed, or `stop` (may be NULL) was
  // set. What was read of a cut frame is consumed: the caller closes the connection.
  int RecvBlocking(char* buffer, unsigned size, DWORD waitMs, const std::atomic<bool>* stop);
  void SetState(int state);
  // Bytes of the current socket read ahead and not yet taken (receive thread only).
  bool HasReadAhead() const;
  // Takes the socket out and closes it (zy::net::SharedSocket::Close). 0, or the close's errno.
  int CloseSocket() { return m_socket.Close(); }

  // Every call on its descriptor holds m_socket.Use().
  zy::net::SharedSocket m_socket;
  std::atomic<int> m_role{kRoleNone};
  std::atomic<int> m_state{kStateNone};
  char m_name[33];
  CQeCritSect m_sendLock;
  zy::UniqueHandle m_pingEvent;   // auto-reset: a ping reply came
  zy::UniqueHandle m_stateEvent;  // auto-reset: the state changed

 private:
  // The receive thread's read-ahead: bytes of socket generation m_rxGeneration not yet taken (a new
  // socket may get the old one's number).
  char m_rx[65536];
  unsigned m_rxStart = 0, m_rxEnd = 0;
  unsigned m_rxGeneration = 0;
};

class CConnMgr : public chw::HeapObject {
 public:
  CConnMgr();
  CConnMgr(const CConnMgr&) = delete;
  CConnMgr& operator=(const CConnMgr&) = delete;
  virtual ~CConnMgr();

  virtual HRESULT Init();
  virtual HRESULT Term();
  // The host is accepted and not used: the connection always goes to 127.0.0.1.
  virtual HRESULT Connect(const char* host, unsigned short port, const CMsgBuffer& image);
  virtual HRESULT Close(CConnection* connection);
  virtual HRESULT Close();
  virtual HRESULT Send(const CMsgBuffer& image, CConnection* connection);
  virtual HRESULT MessageNotify(CConnection* connection, const CMsgBuffer& image) = 0;
  virtual HRESULT ConnectionNotify(CConnection* connection, const CMsgBuffer& image) = 0;

  HRESULT StartReceiveThread();
  HRESULT ReceiveMsg(CConnection*& connection);
  // Service role: accepts one connection on the listening primary. 0x80500000 OR the socket error
  // (accepted NULL) when accept fails.
  HRESULT AcceptConnection(CConnection*& accepted);
  // The accepted connections now in the map, each kept alive by the copy.
  std::vector<std::shared_ptr<CConnection>> AcceptedSnapshot();
  CConnection* Primary() { return &m_primary; }

  // Settings of this manager's waits, and an event (manual reset, not owned) that cuts the connect
  // retries and the wait for the start response short.
  void SetTimings(const chw::Timings& timings) { m_timings = timings; }
  const chw::Timings& Timings() const { return m_timings; }
  void SetAbortEvent(HANDLE abort) { m_abort = abort; }

 private:
  void ReceiveThreadMain();
  void Wake();
  bool SleepOrAbort(DWORD milliseconds);  // true when aborted

  using AcceptedMap =
      std::map<CConnection*, std::shared_ptr<CConnection>, std::less<CConnection*>,
               chw::HeapAllocator<std::pair<CConnection* const, std::shared_ptr<CConnection>>>>;

  std::thread m_receiveThread;
  AcceptedMap m_accepted;  // guarded by m_mapLock
  CQeCritSect m_mapLock;
  CConnection m_primary;
  CMsgBuffer m_rxImage;  // the receive thread's: the frame being read
  std::atomic<bool> m_stop{false};
  zy::net::WakePipe m_wake;  // the receive thread's
  chw::Timings m_timings;
  HANDLE m_abort = nullptr;
};
