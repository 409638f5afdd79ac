/* The byte streams under the IMAP network driver (zyjovimapnet.c): one small interface, a read and a
 * write that each end by a deadline and a close, over TCP (zyjovimaptcp.c), TLS over TCP
 * (zyjovimaptls.c) or, for a test, a server in memory (tests/jov_imap_memory_server.c); the clock of
 * their deadlines and the buffered reader the socket transports share are zyjovimaptransport.c's. None of them includes the
 * IMAP toolkit: what went wrong comes back as a text for the driver to log.
 *
 * A deadline is a point on the monotonic clock in milliseconds (zyimap_clock_ms). A read or a write
 * never waits past it, however the bytes trickle in: every wait is for the time left. No write raises
 * SIGPIPE where the server has closed the connection (it fails instead), on any thread. */
#ifndef ZYJOVIMAPTRANSPORT_H
#define ZYJOVIMAPTRANSPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zyimap_transport ZYIMAP_TRANSPORT;

typedef struct zyimap_transport_ops {
  /* Up to `size` (> 0) bytes into `out`: how many, or 0 at the end of the connection, an error or the
   * deadline. */
  unsigned long (*read)(ZYIMAP_TRANSPORT *transport, char *out, unsigned long size, long long deadline);
  /* All `size` bytes; zero when they could not all go by the deadline. */
  int (*write)(ZYIMAP_TRANSPORT *transport, const char *data, unsigned long size, long long deadline);
  /* Ends the connection and frees the transport. */
  void (*close)(ZYIMAP_TRANSPORT *transport);
} ZYIMAP_TRANSPORT_OPS;

struct zyimap_transport {
  const ZYIMAP_TRANSPORT_OPS *ops;
  int fd;                /* the socket, -1 for a server in memory */
  char host[256];        /* the server's name as given, without an address literal's brackets */
  char remotehost[64];   /* the numeric addresses of both ends ("in-memory" for a test's server) */
  char localhost[64];
  unsigned long port;
};

/* Now, on the monotonic clock, in milliseconds. */
long long zyimap_clock_ms(void);
/* Milliseconds left until `deadline` (0 when it has passed). */
int zyimap_ms_left(long long deadline);
/* Whether `fd` is ready for `events` (poll's) by `deadline`; a signal's interruption waits on for
 * what is left of it. */
int zyimap_ready_by(int fd, short events, long long deadline);

/* What a socket transport's last read brought and the driver has still to take. */
typedef struct zyimap_inbuf {
  unsigned long at, have;
  char bytes[16384];
} ZYIMAP_INBUF;
/* Bytes of `in` into `out` (at most `size`), refilled by `fill` when it is empty, as long as `deadline`
 * has not come: how many, 0 at the end of the connection, an error or the deadline. `fill` makes one
 * attempt: 1 when it filled `in`, 0 when it waited and may be asked again, -1 when it failed. */
unsigned long zyimap_inbuf_read(ZYIMAP_INBUF *in, ZYIMAP_TRANSPORT *transport,
                                int (*fill)(ZYIMAP_TRANSPORT *transport, ZYIMAP_INBUF *in, long long deadline),
                                char *out, unsigned long size, long long deadline);

/* A TCP connection to `host` (a name, an address, or an address literal in brackets) on `port`, made
 * by `deadline` (each of the host's addresses in turn); NULL, with why in `why`, when none can be. */
ZYIMAP_TRANSPORT *zyimap_tcp_connect(const char *host, unsigned long port, long long deadline, char *why,
                                     size_t whySize);
/* `host` without the brackets of an address literal ("[::1]") in `out` of `size` bytes; zero when it does
 * not fit. */
int zyimap_bare_host(const char *host, char *out, size_t size);

/* TLS (1.2 at least) over the TCP connection `tcp`, its handshake done by `deadline`: the server's
 * certificate must chain to a trusted authority (the system's, or SSL_CERT_FILE's) and name `host` (the
 * address of an address literal). The TLS transport owns `tcp` from then on; NULL, with why in `why`
 * and `tcp` still the caller's, when the handshake failed. */
ZYIMAP_TRANSPORT *zyimap_tls_start(ZYIMAP_TRANSPORT *tcp, long long deadline, char *why, size_t whySize);

/* A test's server in place of the network (jov_imap_memory_server.h registers one): every connection
 * opened from then on is made by `connect`, without TCP or TLS; NULL puts the network back. Set while
 * no connection is being opened. */
void zyimap_net_set_test_connect(ZYIMAP_TRANSPORT *(*connect)(void));

#ifdef __cplusplus
}
#endif

#endif
