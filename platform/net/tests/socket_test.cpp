#include "platform/net/socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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

}  // namespace
