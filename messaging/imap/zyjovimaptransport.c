/* What every socket transport of the IMAP network driver shares (zyjovimaptransport.h): the monotonic
 * clock of its deadlines, the wait for a socket by one, and the buffered reader over a transport's fill. */
#define _DEFAULT_SOURCE 1
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include "messaging/imap/zyjovimaptransport.h"

long long zyimap_clock_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int zyimap_ms_left(long long deadline) {
  long long ms = deadline - zyimap_clock_ms();
  return ms < 0 ? 0 : ms > 24LL * 3600 * 1000 ? 24 * 3600 * 1000 : (int) ms;
}

int zyimap_ready_by(int fd, short events, long long deadline) {
  struct pollfd p;
  int n;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  while ((n = poll(&p, 1, zyimap_ms_left(deadline))) < 0 && errno == EINTR) {}
  return n > 0;
}

unsigned long zyimap_inbuf_read(ZYIMAP_INBUF *in, ZYIMAP_TRANSPORT *transport,
                                int (*fill)(ZYIMAP_TRANSPORT *transport, ZYIMAP_INBUF *in, long long deadline),
                                char *out, unsigned long size, long long deadline) {
  unsigned long n;
  while (in->at == in->have) {
    if (zyimap_clock_ms() >= deadline) return 0;
    if (fill(transport, in, deadline) < 0) return 0;
  }
  n = in->have - in->at < size ? in->have - in->at : size;
  memcpy(out, in->bytes + in->at, n);
  in->at += n;
  return n;
}
