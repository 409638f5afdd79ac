// Sockets as the libraries own them, for every client over TCP (the change-event client, the SMTP
// client): the Winsock error numbers callers report, one socket that several threads use while one of
// them may close it, and a wake pipe that ends a poll at once.
//
// SharedSocket's promises:
//   - every call on the descriptor holds Use() (shared) for as long as it runs, and reads fd() inside;
//   - Close() and Reset() take the descriptor out first (fd() is -1 at once), shut it down, so a send
//     or receive blocked on it on another thread returns, and only then close it, under the exclusive
//     lock, once no call uses it: a closed number can be handed out again at once, and a call must
//     never reach another socket that got the same number;
//   - each socket held is a new generation, for state kept per socket (a read-ahead).
// Never call Close() or Reset() while holding Use() on the same thread: the close waits for it.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/os/os_owners.h"

// The socket error numbers, as the system reports them.
constexpr int WSAEBADF = 10009;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;

namespace zy::net {

// errno as the socket error number above; an errno without one is returned as it is.
ZY_PLATFORM_API int WsaError(int error);

// A socket failure as a result code: 0x80500000 OR the socket error number.
constexpr HRESULT SocketResult(int wsaError) {
  return static_cast<HRESULT>(0x80500000u | static_cast<uint32_t>(wsaError));
}

// Polls `fds` until one is ready or `deadline` passes: poll's count, 0 at the deadline, or -1 with
// errno. A signal that interrupts the poll neither ends the wait nor moves its deadline.
ZY_PLATFORM_API int PollUntil(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point deadline);

class ZY_PLATFORM_API SharedSocket {
 public:
  SharedSocket() = default;
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;
  ~SharedSocket() { Close(); }

  // The descriptor now held, or -1. Read it inside Use() for a call on it.
  int fd() const noexcept { return fd_.load(); }
  // Held around every call on the descriptor.
  std::shared_lock<std::shared_mutex> Use() const { return std::shared_lock<std::shared_mutex>(lock_); }
  // Changes with every socket taken.
  unsigned generation() const noexcept { return generation_.load(); }

  // Takes `s` (>= 0) and closes the one held before, as Close() does.
  void Reset(int s);
  // Shuts down and closes the socket held, if any: 0, or close's errno.
  int Close();

 private:
  int CloseTaken(int s);

  std::atomic<int> fd_{-1};
  std::atomic<unsigned> generation_{0};
  mutable std::shared_mutex lock_;  // shared around calls on fd_, exclusive around its close
};

// A pipe whose read end a poll watches beside its sockets: Wake() makes it readable at once, from any
// thread; the waiter drains it before it looks at what changed.
class ZY_PLATFORM_API WakePipe {
 public:
  WakePipe();
  // False when no pipe could be made: then fd() is -1 and Wake() does nothing.
  bool valid() const noexcept { return static_cast<bool>(read_); }
  int fd() const noexcept { return read_.get(); }
  void Wake() noexcept;
  void Drain() noexcept;

 private:
  UniqueFd read_, write_;
};

}  // namespace zy::net
