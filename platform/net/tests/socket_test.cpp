#include "platform/net/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "testsupport/eventually.h"
#include "testsupport/signals.h"

namespace {

TEST(Socket, ErrnoBecomesTheSocketErrorNumber) {
  const struct {
    int error, wsa;
  } cases[] = {
      {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
      {ECONNRESET, 10054}, {ECONNABORTED, 10053}, {EPIPE, 10058},     {ESHUTDOWN, 10058},    {ENOTCONN, 10057},
      {EBADF, 10009},      {EINVAL, 10022},       {EMFILE, 10024},    {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},
      {ENOTSOCK, 10038},   {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENOBUFS, 10055},  {EISCONN, 10056},
      {ENOENT, ENOENT},  // no socket error of its own: as it is
  };
  for (const auto& c : cases) EXPECT_EQ(zy::net::WsaError(c.error), c.wsa) << c.error;
  EXPECT_EQ(static_cast<uint32_t>(zy::net::SocketResult(WSAECONNREFUSED)), 0x8050274Du);
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(Socket, WakeEndsAPollAtOnceAndDrainResetsIt) {
  zy::net::WakePipe wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_FALSE(Readable(wake.fd(), 0));
  std::thread waker([&] { wake.Wake(); });
  EXPECT_TRUE(Readable(wake.fd(), 60000));
  waker.join();
  for (int i = 0; i < 100000; ++i) wake.Wake();  // more than the pipe holds: never blocks
  wake.Drain();
  EXPECT_FALSE(Readable(wake.fd(), 0));
}

TEST(Socket, CloseEndsACallBlockedOnAnotherThreadAndClosesOnce) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  zy::UniqueFd peer(pair[1]);
  zy::net::SharedSocket socket;
  socket.Reset(pair[0]);
  const unsigned generation = socket.generation();
  ssize_t got = 1;
  std::thread reader([&] {
    auto use = socket.Use();
    const int s = socket.fd();
    char c;
    got = s >= 0 ? ::recv(s, &c, 1, 0) : -1;  // blocks: the peer sends nothing
  });
  EXPECT_EQ(socket.Close(), 0);  // shut down first, else this join would wait for ever
  reader.join();
  EXPECT_LE(got, 0);
  EXPECT_EQ(socket.fd(), -1);
  EXPECT_EQ(socket.Close(), 0);  // nothing left to close

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  zy::UniqueFd peer2(pair[1]);
  socket.Reset(pair[0]);
  EXPECT_NE(socket.generation(), generation);
  const int first = socket.fd();
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  zy::UniqueFd peer3(pair[1]);
  socket.Reset(pair[0]);  // the one before is closed: its peer reads the end
  char c;
  EXPECT_EQ(::recv(peer2.get(), &c, 1, 0), 0);
  EXPECT_NE(socket.fd(), first);
}

// A wait that signals keep interrupting still ends at its deadline, not before it (nor after it, by
// a time-out begun again at each signal), and a ready descriptor ends it at once.
TEST(Socket, PollUntilKeepsItsDeadlineThroughSignals) {
  using Clock = std::chrono::steady_clock;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  zy::UniqueFd reader(ends[0]), writer(ends[1]);
  struct Case {
    const char* name;
    bool ready;
    std::chrono::milliseconds limit;
    int polled;
  } cases[] = {
      {"nothing comes", false, std::chrono::milliseconds(800), 0},
      {"a deadline already past", false, std::chrono::milliseconds(-5), 0},
      {"a byte waits", true, std::chrono::milliseconds(60000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ready) {
      ASSERT_EQ(::write(writer.get(), "x", 1), 1);
    }
    pollfd p{reader.get(), POLLIN, 0};
    const zy::testsupport::SignalStorm storm;
    const auto start = Clock::now();
    EXPECT_EQ(zy::net::PollUntil(&p, 1, start + c.limit), c.polled) << std::strerror(errno);
    const auto took = Clock::now() - start;
    if (!c.ready) {
      EXPECT_GE(took, c.limit);
    }
    EXPECT_LT(took, c.limit + std::chrono::seconds(c.ready ? -50 : 20));
  }
  // The storm did reach the waits above.
  const zy::testsupport::SignalStorm storm;
  EXPECT_TRUE(zy::testsupport::Eventually([&] { return storm.sent() > 3; }));
  pollfd p{-1, POLLIN, 0};  // never ready: poll only sleeps
  const auto start = Clock::now();
  const int bare = ::poll(&p, 1, 2000);
  EXPECT_TRUE(bare < 0 && errno == EINTR) << "a plain poll ends at the first signal";
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

}  // namespace
