/*
 * Maps errno values to Winsock numbers, waits on descriptors up to a fixed deadline, and closes a
 * socket that other threads may be using. SharedSocket swaps its descriptor out atomically, then
 * CloseTaken shuts it down and closes it. WakePipe is a non-blocking pipe whose only message is
 * that it is readable.
 */
#include "platform/net/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zy::net {

int WsaError(int error) {
  switch (error) {
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ENOTCONN: return WSAENOTCONN;
    case EBADF: return WSAEBADF;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case ENOTSOCK: return WSAENOTSOCK;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    default: return error;
  }
}

int PollUntil(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so interruptions don't extend the wait. Rounding up turns 0.4 ms
    // into 1; rounding down would end it early.
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A deadline already past becomes 0, a single look; a negative timeout would make poll wait
    // for ever.
    const int n = ::poll(fds, count, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n >= 0 || errno != EINTR) return n;
  }
}

void SharedSocket::Reset(int s) {
  const int old = fd_.exchange(s);
  generation_.fetch_add(1);
  if (old >= 0 && old != s) CloseTaken(old);
}

int SharedSocket::Close() {
  // The exchange hands the descriptor to one caller only, so racing closes cannot close it twice.
  const int s = fd_.exchange(-1);
  return s >= 0 ? CloseTaken(s) : 0;
}

int SharedSocket::CloseTaken(int s) {
  ::shutdown(s, SHUT_RDWR);  // a call blocked on it returns, and lets go of its shared hold
  // Waits for every shared hold to end, so shutdown must come first.
  std::unique_lock<std::shared_mutex> closing(lock_);
  return ::close(s) == 0 ? 0 : errno;
}

WakePipe::WakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_.reset(ends[0]);
    write_.reset(ends[1]);
  }
}

void WakePipe::Wake() noexcept {
  if (write_) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(write_.get(), &c, 1);  // a full pipe is readable already
  }
}

void WakePipe::Drain() noexcept {
  char drain[64];
  // The read end is non-blocking, so an empty pipe ends the loop instead of stalling it.
  while (read_ && ::read(read_.get(), drain, sizeof drain) > 0) {
  }
}

}  // namespace zy::net
