#include "settings/conn_mgr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "settings/chw_trace.h"
#include "settings/msg_queue.h"

using chw::kTraceEntry;
using chw::kTraceError;
using chw::kTraceProgress;

namespace {

bool Retryable(int wsa) {
  return wsa == WSAETIMEDOUT || wsa == WSAECONNREFUSED || wsa == WSAEHOSTDOWN || wsa == WSAEHOSTUNREACH;
}

// Waits for `fd` (may be -1) to be readable or for the wake pipe; false on the time-out.
bool WaitReadable(int fd, int wake, DWORD milliseconds) {
  pollfd fds[2];
  nfds_t n = 0;
  if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (n == 0) {
    std::this_thread::sleep_until(deadline);
    return false;
  }
  return zy::net::PollUntil(fds, n, deadline) > 0;
}

}  // namespace

// ---- CConnection ----

CConnection::CConnection() { std::strcpy(m_name, "<unknown>"); }

CConnection::~CConnection() = default;

HRESULT CConnection::Init(int s) {
  chw::Scope scope(kTraceEntry, "CConnection::Init");
  if (!m_pingEvent) m_pingEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_stateEvent) m_stateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (s == 0) {
    s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return scope.Result(chw::SocketResult(chw::WsaError(errno)));
  }
  m_socket.Reset(s);
  return scope.Result(S_OK);
}

void CConnection::SetState(int state) {
  m_state.store(state);
  if (m_stateEvent) SetEvent(m_stateEvent.get());
}

int CConnection::RecvBlocking(char* buffer, unsigned size, DWORD waitMs, const std::atomic<bool>* stop) {
  // Bytes are taken from the socket as they come, as many as the read-ahead buffer holds, rather
  // than peeked at until the whole frame is there: a partly read segment keeps its whole buffer
  // charged, and a peeking reader can close the very window its frame needs to arrive through.
  // A frame already read ahead (most of them, in a stream) needs neither the socket nor the clock.
  if (m_rxGeneration == m_socket.generation() && m_rxEnd - m_rxStart >= size) {
    std::memcpy(buffer, m_rx + m_rxStart, size);
    m_rxStart += size;
    return static_cast<int>(size);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  unsigned got = 0;
  while (true) {
    auto use = m_socket.Use();
    int s = m_socket.fd();
    if (s < 0) return -1;
    const unsigned generation = m_socket.generation();
    if (generation != m_rxGeneration) {  // a new socket: what was read ahead belonged to the old one
      m_rxGeneration = generation;
      m_rxStart = m_rxEnd = 0;
    }
    const unsigned take = std::min(size - got, m_rxEnd - m_rxStart);
    std::memcpy(buffer + got, m_rx + m_rxStart, take);
    got += take;
    m_rxStart += take;
    if (got == size) return static_cast<int>(size);
    m_rxStart = m_rxEnd = 0;
    ssize_t n = ::recv(s, m_rx, sizeof m_rx, MSG_DONTWAIT);
    if (n > 0) {
      m_rxEnd = static_cast<unsigned>(n);
      continue;
    }
    if (n == 0) return static_cast<int>(got);  // the peer closed: 0, or a cut frame
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (stop != nullptr && stop->load())) break;
    WaitReadable(s, -1, static_cast<DWORD>(std::min<long long>(left.count(), 100)));
  }
  return static_cast<int>(got);
}

bool CConnection::HasReadAhead() const { return m_rxEnd > m_rxStart && m_rxGeneration == m_socket.generation(); }

// ---- CConnMgr ----

CConnMgr::CConnMgr() = default;

CConnMgr::~CConnMgr() { Term(); }

void CConnMgr::Wake() { m_wake.Wake(); }

bool CConnMgr::SleepOrAbort(DWORD milliseconds) {
  if (m_abort == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));  // whole, whatever signal comes
    return false;
  }
  return WaitForSingleObject(m_abort, milliseconds) == WAIT_OBJECT_0;
}

HRESULT CConnMgr::Init() {
  chw::Scope scope(kTraceEntry, "CConnMgr::Init");
  m_stop.store(false);
  HRESULT hr = m_primary.Init(0);
  if (FAILED(hr)) {
    CHW_LINE(kTraceError, u"ERROR - Failed initializing primary connection=%08x : %s (%d)", static_cast<uint32_t>(hr));
    Term();
  }
  return scope.Result(hr);
}

HRESULT CConnMgr::Term() {
  chw::Scope scope(kTraceEntry, "CConnMgr::Term");
  if (m_stop.exchange(true)) return scope.Result(S_FALSE);
  Close(&m_primary);
  Wake();
  // Never called on the receive thread itself: the dispatch closes connections, not the manager.
  if (m_receiveThread.joinable() && m_receiveThread.get_id() != std::this_thread::get_id()) m_receiveThread.join();
  return scope.Result(S_OK);
}

HRESULT CConnMgr::StartReceiveThread() {
  if (m_receiveThread.joinable()) return E_UNEXPECTED;
  try {
    m_receiveThread = std::thread([this] {
      ReceiveThreadMain();
      CHW_LINE(kTraceProgress, u"Pump thread exited with return code 0x%08x : %s (%d)", 0u);
    });
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CConnMgr::Connect(const char*, unsigned short port, const CMsgBuffer& image) {
  chw::Scope scope(kTraceEntry, "CConnMgr::Connect");
  if (m_primary.m_socket.fd() < 0) return scope.Result(E_UNEXPECTED);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);

  constexpr int kRetries = 10;
  for (int attempt = 0;; ++attempt) {
    int connected, wsa;
    {
      auto use = m_primary.m_socket.Use();
      int s = m_primary.m_socket.fd();
      connected = s >= 0 ? ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) : -1;
      wsa = chw::WsaError(s >= 0 ? errno : EBADF);
    }
    if (connected == 0) break;
    if (Retryable(wsa) && attempt < kRetries) {
      CHW_LINE(chw::kTraceWarning,
               u"WARNING - Connect failed because host is not ready. Retrying. WSAGetLastError=%08x : %s (%d)", wsa);
      bool aborted = SleepOrAbort(m_timings.connectRetryMs);
      // A socket whose connect failed is not reused: the next attempt gets a fresh one.
      if (!aborted && SUCCEEDED(m_primary.Init(0))) continue;
    }
    CHW_LINE(kTraceError, u"ERROR - connect failed. WSAGetLastError=%08x : %s (%d)", wsa);
    Close(&m_primary);
    return scope.Result(chw::SocketResult(wsa));
  }
  {
    auto use = m_primary.m_socket.Use();
    const int s = m_primary.m_socket.fd();
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval sendTimeout = {static_cast<time_t>(m_timings.heartbeatReplyMs / 1000 + 1), 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  }

  if (std::strcmp(m_primary.m_name, "Publisher") != 0) std::strcpy(m_primary.m_name, "Publisher");
  m_primary.m_role.store(kRoleOutgoing);
  m_primary.SetState(kStateConnected);
  if (!m_receiveThread.joinable()) StartReceiveThread();

  HRESULT hr = Send(image, &m_primary);
  if (FAILED(hr)) {
    CHW_LINE(kTraceError, u"ERROR - Send failed : %s (%d)");
    return scope.Result(hr);
  }
  // The receive thread moves the state on when the start response comes.
  const DWORD polls = m_timings.authWaitMs / 100;
  HANDLE waits[2] = {m_primary.m_stateEvent.get(), m_abort};
  for (DWORD i = 0; i < polls && m_primary.m_state.load() == kStateConnected; ++i) {
    DWORD w = WaitForMultipleObjects(m_abort != nullptr ? 2 : 1, waits, FALSE, 100);
    if (w == WAIT_OBJECT_0 + 1) break;
  }
  int state = m_primary.m_state.load();
  if (state == kStateAuthenticated) {
    CHW_LINE(kTraceProgress, u"Authentication succeeded [connection state = %d] : %s (%d)", state);
    return scope.Result(S_OK);
  }
  m_primary.m_role.store(kRoleNone);
  m_primary.m_state.store(kStateNone);
  // Close marks the connection closing before it closes it: a refusal seen half-way is still one.
  if (state == kStateClosing || state == kStateClosed) {
    CHW_LINE(kTraceError,
             u"ERROR - Authentication Failed. The server has closed the connection. [connection state = %d] : %s (%d)",
             state);
    return scope.Result(E_ACCESSDENIED);
  }
  CHW_LINE(kTraceError, u"ERROR - Timed out waiting for authentication response [connection state = %d] : %s (%d)",
           state);
  return scope.Result(RPC_E_TIMEOUT);
}

HRESULT CConnMgr::Send(const CMsgBuffer& image, CConnection* connection) {
  if (connection == nullptr) connection = &m_primary;
  unsigned char header[kDbEventFrameHeaderSize];
  BuildFrameHeader(image.m_length, header);
  CQeAutoLock lock(&connection->m_sendLock, TRUE);
  // Header and payload go out whole, under one lock: a partial write would tear the stream.
  auto sendAll = [&](const void* data, size_t size) -> int {
    const char* p = static_cast<const char*>(data);
    auto use = connection->m_socket.Use();
    while (size > 0) {
      int s = connection->m_socket.fd();
      if (s < 0) return WSAENOTSOCK;
      ssize_t n = ::send(s, p, size, MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return n == 0 ? WSAESHUTDOWN : chw::WsaError(errno);
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  };
  int error = sendAll(header, sizeof header);
  if (error == 0) error = sendAll(image.m_data, image.m_length);
  if (error != 0) {
    CHW_LINE(kTraceError, u"ERROR - Send failed [0x%x] : %s (%d)", error);
    return chw::SocketResult(error);
  }
  return S_OK;
}

HRESULT CConnMgr::Close(CConnection* connection) {
  if (connection == nullptr) return S_OK;
  CHW_LINE(kTraceProgress, u"Closing connection [%S] : %s (%d)", connection->m_name);
  connection->m_state.store(kStateClosing);
  if (int error = connection->CloseSocket(); error != 0)
    CHW_LINE(kTraceError, u"ERROR - closesocket failed [0x%x] : %s (%d)", chw::WsaError(error));
  connection->m_role.store(kRoleNone);
  connection->SetState(kStateClosed);
  if (connection != &m_primary) {
    std::shared_ptr<CConnection> last;  // freed after the lock, once no snapshot holds it
    CQeAutoLock lock(&m_mapLock, TRUE);
    if (auto it = m_accepted.find(connection); it != m_accepted.end()) {
      last = std::move(it->second);
      m_accepted.erase(it);
    }
    lock.Unlock();
  }
  Wake();
  return S_OK;
}

HRESULT CConnMgr::Close() {
  if (!(m_primary.m_state.load() == kStateClosed && m_primary.m_socket.fd() < 0)) {
    HRESULT hr = Close(&m_primary);
    if (FAILED(hr)) CHW_LINE(kTraceError, u"ERROR - Failed closing main connection [0x%08x] : %s (%d)", hr);
  }
  CQeAutoLock lock(&m_mapLock, TRUE);
  while (!m_accepted.empty()) {
    // Close takes the connection out of the map; a derived Close may take its own locks after this one.
    std::shared_ptr<CConnection> connection = m_accepted.begin()->second;
    Close(connection.get());
    if (!m_accepted.empty() && m_accepted.begin()->first == connection.get()) m_accepted.erase(m_accepted.begin());
  }
  return S_OK;
}

HRESULT CConnMgr::AcceptConnection(CConnection*& accepted) {
  accepted = nullptr;
  zy::UniqueFd socket;
  {
    auto use = m_primary.m_socket.Use();
    const int listening = m_primary.m_socket.fd();
    if (listening < 0) return chw::SocketResult(WSAENOTSOCK);
    // A client that resets between the wake and the accept must not hold the receive thread here.
    if (int flags = fcntl(listening, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0)
      fcntl(listening, F_SETFL, flags | O_NONBLOCK);
    socket.reset(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) return chw::SocketResult(chw::WsaError(errno));
  }
  std::shared_ptr<CConnection> connection;
  try {
    connection = std::allocate_shared<CConnection>(chw::HeapAllocator<CConnection>());
  } catch (...) {
    return E_OUTOFMEMORY;  // the socket closes as it goes
  }
  const int s = socket.get();
  connection->Init(socket.release());
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that reads nothing cannot hold the receive thread in a send.
  timeval sendTimeout = {static_cast<time_t>(m_timings.heartbeatReplyMs / 1000 + 1), 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  connection->m_role.store(kRoleAccepted);
  connection->SetState(kStateConnected);
  try {
    CQeAutoLock lock(&m_mapLock, TRUE);
    m_accepted.emplace(connection.get(), connection);
  } catch (...) {
    return E_OUTOFMEMORY;  // the connection closes as it goes
  }
  accepted = connection.get();
  CHW_LINE(kTraceProgress, u"Accepted new connection : %s (%d)");
  return S_OK;
}

std::vector<std::shared_ptr<CConnection>> CConnMgr::AcceptedSnapshot() {
  std::vector<std::shared_ptr<CConnection>> snapshot;
  CQeAutoLock lock(&m_mapLock, TRUE);
  snapshot.reserve(m_accepted.size());
  for (const auto& entry : m_accepted) snapshot.push_back(entry.second);
  return snapshot;
}

HRESULT CConnMgr::ReceiveMsg(CConnection*& connection) {
  char header[kDbEventFrameHeaderSize];
  int n = connection->RecvBlocking(header, sizeof header, m_timings.peekWaitMs, &m_stop);
  if (n != static_cast<int>(sizeof header)) {
    // A header that does not arrive whole is as bad as a failed one: the stream cannot be resynchronised.
    if (n == 0) CHW_LINE(kTraceError, u"ERROR - Sender hung up on us [0x%x] : %s (%d)", chw::WsaError(errno));
    else CHW_LINE(kTraceError, u"ERROR - Failed receiving header [0x%x] : %s (%d)", chw::WsaError(errno));
    Close(connection);
    connection = nullptr;
    return E_FAIL;
  }
  uint32_t length = static_cast<unsigned char>(header[0]) | (static_cast<unsigned char>(header[1]) << 8) |
                    (static_cast<unsigned char>(header[2]) << 16) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(header[3])) << 24);
  if (length > kDbEventMaxImage) {
    CHW_LINE(kTraceError, u"ERROR - Sender's header indicates message too large. [%d bytes] : %s (%d)", length);
    Close(connection);
    connection = nullptr;
    return E_FAIL;
  }
  CMsgBuffer& image = m_rxImage;
  n = length == 0 ? 0 : connection->RecvBlocking(reinterpret_cast<char*>(image.m_data), length, m_timings.peekWaitMs,
                                                 &m_stop);
  if (n == 0) {
    CHW_LINE(kTraceError, u"ERROR - Received MsgHeader but no payload [0x%x] : %s (%d)", chw::WsaError(errno));
    Close(connection);
    connection = nullptr;
    return E_FAIL;
  }
  if (n != static_cast<int>(length)) {
    CHW_LINE(kTraceError, u"ERROR - Received malformed MsgHeader (len=%d) [0x%x] : %s (%d)", n, chw::WsaError(errno));
    Close(connection);
    connection = nullptr;
    return E_FAIL;
  }
  image.m_length = length;
  if (connection->m_role.load() == kRoleAccepted && connection->m_state.load() == kStateConnected) {
    return ConnectionNotify(connection, image);
  }
  return MessageNotify(connection, image);
}

void CConnMgr::ReceiveThreadMain() {
  constexpr size_t kMaxWatched = 64;  // sockets of one wait
  struct Watched {
    CConnection* connection;
    int fd;
  };
  // Kept from pass to pass, so that a pass makes no allocation of its own.
  std::vector<std::shared_ptr<CConnection>> accepted;
  std::vector<Watched> watched;
  std::vector<pollfd> fds;
  while (!m_stop.load()) {
    try {
      // Watched this pass: the primary while it is connecting, connected or listening, then the
      // accepted connections of a snapshot. Each is kept with the socket it had, so that a
      // connection whose socket changed during the wait is left for the next pass.
      accepted.clear();
      {
        CQeAutoLock lock(&m_mapLock, TRUE);
        for (const auto& entry : m_accepted) accepted.push_back(entry.second);
      }
      watched.clear();
      const int primaryFd = m_primary.m_socket.fd();
      const int primaryState = m_primary.m_state.load();
      if (primaryFd >= 0 && primaryState >= 1 && primaryState <= 3) watched.push_back({&m_primary, primaryFd});
      for (const auto& connection : accepted) {
        if (watched.size() == kMaxWatched) break;
        const int fd = connection->m_socket.fd();
        if (fd >= 0) watched.push_back({connection.get(), fd});
      }
      // Frames already read ahead need no wait.
      bool readAhead = false;
      for (const Watched& w : watched) {
        if (w.connection->m_role.load() == kRoleAccepted && w.connection == &m_primary) continue;  // listening
        if (!w.connection->HasReadAhead()) continue;
        CConnection* connection = w.connection;
        ReceiveMsg(connection);
        readAhead = true;
      }
      if (readAhead) continue;

      fds.clear();
      fds.push_back({m_wake.fd(), POLLIN, 0});
      for (const Watched& w : watched) fds.push_back({w.fd, POLLIN | POLLPRI, 0});
      int ready = poll(fds.data(), fds.size(), watched.empty() ? 1000 : 10010);
      if (m_stop.load()) break;
      if (ready < 0) {
        if (errno != EINTR) {
          CHW_LINE(kTraceError, u"ERROR - select failed (Someone hung up?). Sleeping for 500ms [0x%x] : %s (%d)",
                   chw::WsaError(errno));
          usleep(500 * 1000);
        }
        continue;
      }
      if (fds[0].revents & POLLIN) m_wake.Drain();
      // The accepted connections first, then the primary. An exception (out-of-band data, a descriptor
      // that is no longer one) closes the connection.
      constexpr short kException = POLLPRI | POLLNVAL;
      for (size_t i = 0; i < watched.size(); ++i) {
        const short revents = fds[i + 1].revents;
        CConnection* connection = watched[i].connection;
        if (connection == &m_primary || revents == 0 || connection->m_socket.fd() != watched[i].fd) continue;
        if (revents & kException) Close(connection);
        else ReceiveMsg(connection);
      }
      if (!watched.empty() && watched[0].connection == &m_primary) {
        const short revents = fds[1].revents;
        if (revents == 0 || m_primary.m_socket.fd() != watched[0].fd) continue;
        CConnection* connection = &m_primary;
        if (revents & kException) {
          Close(connection);
        } else if (m_primary.m_role.load() == kRoleOutgoing) {
          ReceiveMsg(connection);
        } else if (m_primary.m_role.load() == kRoleAccepted) {
          CConnection* added = nullptr;
          AcceptConnection(added);  // watched from the next pass on
        }
      }
    } catch (...) {
      // a failed pass is dropped; the loop goes on
    }
  }
  chw::Leave(kTraceEntry, "CConnMgr::ReceiveThreadMain");
}
