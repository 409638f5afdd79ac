/* The toolkit calls behind zyjovimapshim.h, and the toolkit's callbacks (mm_*), which the toolkit's
 * library leaves undefined: they are exported from libJov.so with default visibility. */
#define _DEFAULT_SOURCE 1
/* The toolkit's TCP stream as its library lays it out (the public headers leave it opaque). */
#include <c-client/tcp_unix.h>
#include <c-client/c-client.h>
#include <c-client/imap4r1.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "messaging/imap/zyjovimapguard.h"
#include "messaging/imap/zyjovimapshim.h"

#define ZYIMAP_EXPORT __attribute__((visibility("default")))

/* The toolkit's headers spell these as macros of their own; the shim's header as enums. */
_Static_assert(ZYIMAP_TYPE_TEXT == TYPETEXT && ZYIMAP_TYPE_MULTIPART == TYPEMULTIPART &&
                   ZYIMAP_TYPE_MESSAGE == TYPEMESSAGE, "body types");
_Static_assert(ZYIMAP_ENC_BASE64 == ENCBASE64 && ZYIMAP_ENC_QUOTED_PRINTABLE == ENCQUOTEDPRINTABLE, "encodings");
_Static_assert(ZYIMAP_USER_BUFFER == NETMAXUSER && ZYIMAP_PASSWORD_BUFFER == MAILTMPLEN, "login buffers");

/* The guarded network driver.
 *
 * The toolkit takes it as its TLS driver and opens every connection through it; it makes the stream
 * below (the "inner" one) as the thread's zyimap_open asked: the toolkit's TCP stream, connected here
 * by the connection's deadline (the toolkit's own connect keeps its address lookup in process-wide
 * state, which two threads' opens would share), and TLS over it made here too (the toolkit's keeps
 * its last error in process-wide state, and waits in its handshake without a limit); or, for a test,
 * a server in memory (zyimap_set_test_network) with neither. It passes every line read through the
 * guard. */

enum { ZYIMAP_TLS_AT_ONCE, ZYIMAP_STARTTLS, ZYIMAP_PLAIN };

/* TLS over the toolkit's TCP stream: a record's worth read at a time into its buffer. */
typedef struct zyimap_tls {
  TCPSTREAM *tcp;
  SSL_CTX *context;
  SSL *ssl;
  long limit;  /* seconds a read or a write may wait */
  int ictr;
  char *iptr;
  char ibuf[16384];
} ZYIMAP_TLS;

typedef struct zyimap_net {
  NETSTREAM *inner;     /* the TCP stream (the toolkit's driver) or the TLS one (ours) */
  char *ahead;          /* a literal read ahead of the toolkit: ahead_size bytes, ahead_at taken */
  unsigned long ahead_size, ahead_at;
  zyimap_guard *guard;
  char *replay;         /* a line to hand out before reading: the greeting, after our STARTTLS */
  char *carry;          /* the start of the next piece of a long SEARCH answer */
  int dead;             /* the connection ended, or an answer was refused */
  int cut;              /* a literal could not be read whole */
  int late;             /* ... because its answer went on past the deadline */
  int header;           /* the literal the last line announced holds a header block */
  const char *refused;  /* why a literal was refused whole, or NIL */
  long limit;           /* seconds an answer may take: the toolkit's read time-out */
  time_t deadline;      /* when the answer read now must have ended (monotonic seconds) */
} ZYIMAP_NET;

/* How the connection zyimap_open is opening on this thread is made. */
static __thread int zyimap_transport = ZYIMAP_STARTTLS;
/* Seconds an answer may take, as zyimap_set_timeouts last set them on this thread. */
static __thread long zyimap_limit = 1;

enum { ZYIMAP_STARTTLS_LINES = 64 };  /* untagged lines a server may send before its STARTTLS answer */

/* The in-memory server a test put in place of the network (zyimap_set_test_network); NULL for the
 * network. */
static const ZYIMAP_TEST_NETWORK *zyimap_test_network;

static long zyimap_memory_getbuffer(void *stream, unsigned long size, char *buffer) {
  const ZYIMAP_TEST_NETWORK *peer = (const ZYIMAP_TEST_NETWORK *) stream;
  while (size > 0) {
    unsigned long n = (*peer->read)(peer->context, buffer, size);
    if (n == 0 || n > size) return NIL;
    buffer += n;
    size -= n;
  }
  *buffer = '\0';
  return LONGT;
}

static long zyimap_memory_sout(void *stream, char *string, unsigned long size) {
  const ZYIMAP_TEST_NETWORK *peer = (const ZYIMAP_TEST_NETWORK *) stream;
  (*peer->sent)(peer->context, string, size);
  return LONGT;
}

static long zyimap_memory_soutr(void *stream, char *string) {
  return zyimap_memory_sout(stream, string, strlen(string));
}

static char *zyimap_memory_getline(void *stream) {
  (void) stream;
  return NIL;
}

static void zyimap_memory_close(void *stream) { (void) stream; }

static char *zyimap_memory_host(void *stream) {
  (void) stream;
  return (char *) "in-memory";
}

static unsigned long zyimap_memory_port(void *stream) {
  (void) stream;
  return 143;
}

static NETDRIVER zyimap_memory_driver = {
  NIL, NIL, zyimap_memory_getline, zyimap_memory_getbuffer, zyimap_memory_soutr, zyimap_memory_sout,
  zyimap_memory_close, zyimap_memory_host, zyimap_memory_host, zyimap_memory_port, zyimap_memory_host
};

void zyimap_set_test_network(const ZYIMAP_TEST_NETWORK *network) { zyimap_test_network = network; }

static void zyimap_net_free(ZYIMAP_NET *net) {
  if (net->inner) net_close(net->inner);
  if (net->ahead) fs_give((void **) &net->ahead);
  if (net->guard) zyimap_guard_free(net->guard);
  if (net->replay) fs_give((void **) &net->replay);
  if (net->carry) fs_give((void **) &net->carry);
  fs_give((void **) &net);
}

/* A copy of `line` with the guard's padding after its NUL, in the toolkit's allocation. */
static char *zyimap_padded(const char *line) {
  size_t n = strlen(line);
  char *out = (char *) fs_get(n + 1 + zyimap_guard_padding_size());
  memcpy(out, line, n + 1);
  zyimap_guard_padding(out + n + 1);
  return out;
}

/* The answer to a command may take the toolkit's read time-out as a whole, not only between two
 * reads: a server that never stops sending (an answer without end, or one byte in each time-out)
 * would otherwise hold the driver's thread, and the mailbox's end that waits for it, for ever. The
 * caller has given the request up by then (it waits as long for the whole request). */
static time_t zyimap_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec;
}

static void zyimap_start_answer(ZYIMAP_NET *net) { net->deadline = zyimap_now() + net->limit; }

static int zyimap_late(ZYIMAP_NET *net) {
  if (zyimap_now() > net->deadline) net->late = T;
  return net->late;
}

/* Milliseconds until the end of the second `deadline` (monotonic seconds), at least 0: a connection is
 * late once the coarse clock has passed that second (zyimap_late). */
static int zyimap_ms_until(time_t deadline) {
  struct timespec now;
  long long ms;
  clock_gettime(CLOCK_MONOTONIC, &now);
  ms = ((long long) (deadline + 1) - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms > 24LL * 3600 * 1000 ? 24 * 3600 * 1000 : (int) ms;
}

/* Whether `fd` is ready for `events` within `ms` (a signal's interruption waits on for the rest). */
static int zyimap_ready(int fd, short events, int ms) {
  struct pollfd p;
  struct timespec start, now;
  int n, left = ms;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while ((n = poll(&p, 1, left)) < 0 && errno == EINTR) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    left = ms - (int) ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left < 0) left = 0;
  }
  return n > 0;
}

/* Waits as the TLS layer asks after a call that could not go on (`result`); zero when it failed or
 * the wait ran out. */
static int zyimap_tls_wait(ZYIMAP_TLS *tls, int result, int ms) {
  switch (SSL_get_error(tls->ssl, result)) {
    case SSL_ERROR_WANT_READ: return zyimap_ready(tls->tcp->tcpsi, POLLIN, ms);
    case SSL_ERROR_WANT_WRITE: return zyimap_ready(tls->tcp->tcpsi, POLLOUT, ms);
    default: return 0;
  }
}

/* One read of the TLS layer into the stream's empty buffer, waiting at most its limit. */
static long zyimap_tls_refill(ZYIMAP_TLS *tls) {
  for (;;) {
    int n;
    ERR_clear_error();
    if ((n = SSL_read(tls->ssl, tls->ibuf, (int) sizeof tls->ibuf)) > 0) {
      tls->iptr = tls->ibuf;
      tls->ictr = n;
      return LONGT;
    }
    if (!zyimap_tls_wait(tls, n, (int) tls->limit * 1000)) return NIL;
  }
}

static long zyimap_tls_getbuffer(void *stream, unsigned long size, char *buffer) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) stream;
  while (size > 0) {
    unsigned long n;
    if (tls->ictr < 1 && !zyimap_tls_refill(tls)) return NIL;
    n = size < (unsigned long) tls->ictr ? size : (unsigned long) tls->ictr;
    memcpy(buffer, tls->iptr, n);
    tls->iptr += n;
    tls->ictr -= (int) n;
    buffer += n;
    size -= n;
  }
  *buffer = '\0';
  return LONGT;
}

/* Lines are read by the guarded driver, a byte at a time from the buffer: never asked of this one. */
static char *zyimap_tls_getline(void *stream) {
  (void) stream;
  return NIL;
}

static long zyimap_tls_sout(void *stream, char *string, unsigned long size) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) stream;
  while (size > 0) {
    int n, chunk = size > 65536 ? 65536 : (int) size;
    ERR_clear_error();
    if ((n = SSL_write(tls->ssl, string, chunk)) > 0) {
      string += n;
      size -= (unsigned long) n;
    } else if (!zyimap_tls_wait(tls, n, (int) tls->limit * 1000)) {
      return NIL;
    }
  }
  return LONGT;
}

static long zyimap_tls_soutr(void *stream, char *string) { return zyimap_tls_sout(stream, string, strlen(string)); }

static void zyimap_tls_free(ZYIMAP_TLS *tls) {
  if (tls->ssl) SSL_free(tls->ssl);
  if (tls->context) SSL_CTX_free(tls->context);
  fs_give((void **) &tls);
}

static void zyimap_tls_close(void *stream) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) stream;
  TCPSTREAM *tcp = tls->tcp;
  zyimap_tls_free(tls);
  tcp_close(tcp);
}

static char *zyimap_tls_host(void *stream) { return tcp_host(((ZYIMAP_TLS *) stream)->tcp); }
static char *zyimap_tls_remotehost(void *stream) { return tcp_remotehost(((ZYIMAP_TLS *) stream)->tcp); }
static unsigned long zyimap_tls_port(void *stream) { return tcp_port(((ZYIMAP_TLS *) stream)->tcp); }
static char *zyimap_tls_localhost(void *stream) { return tcp_localhost(((ZYIMAP_TLS *) stream)->tcp); }

static void *zyimap_no_open(char *host, char *service, unsigned long port) {
  (void) host;
  (void) service;
  (void) port;
  return NIL;
}

static void *zyimap_no_aopen(NETMBX *mb, char *service, char *usrbuf) {
  (void) mb;
  (void) service;
  (void) usrbuf;
  return NIL;
}

static NETDRIVER zyimap_tls_driver = {
  zyimap_no_open, zyimap_no_aopen, zyimap_tls_getline, zyimap_tls_getbuffer, zyimap_tls_soutr,
  zyimap_tls_sout, zyimap_tls_close, zyimap_tls_host, zyimap_tls_remotehost, zyimap_tls_port,
  zyimap_tls_localhost
};

/* The toolkit's own TCP calls, over a stream connected here. */
static NETDRIVER zyimap_tcp_driver = {
  zyimap_no_open, zyimap_no_aopen,
  (char *(*)(void *)) tcp_getline, (long (*)(void *, unsigned long, char *)) tcp_getbuffer,
  (long (*)(void *, char *)) tcp_soutr, (long (*)(void *, char *, unsigned long)) tcp_sout,
  (void (*)(void *)) tcp_close, (char *(*)(void *)) tcp_host, (char *(*)(void *)) tcp_remotehost,
  (unsigned long (*)(void *)) tcp_port, (char *(*)(void *)) tcp_localhost
};

/* The numeric address of a socket's own end or its peer's, in the toolkit's allocation. */
static char *zyimap_address(int fd, int peer) {
  struct sockaddr_storage address;
  socklen_t size = sizeof address;
  char text[NI_MAXHOST];
  int got = peer ? getpeername(fd, (struct sockaddr *) &address, &size)
                 : getsockname(fd, (struct sockaddr *) &address, &size);
  if (got != 0 || getnameinfo((struct sockaddr *) &address, size, text, sizeof text, NIL, 0, NI_NUMERICHOST) != 0)
    strcpy(text, "UNKNOWN");
  return cpystr(text);
}

static int zyimap_bare_host(const char *host, char *out, size_t size);

/* A TCP stream to `host`:`port`, connected by the deadline (each of the host's addresses in turn),
 * or NIL (logged). */
static NETSTREAM *zyimap_tcp_connect(const char *name, unsigned long port, time_t deadline) {
  struct addrinfo hints, *found = NIL, *a;
  char service[16], host[NI_MAXHOST];
  int fd = -1, error = 0, flags;
  TCPSTREAM *tcp;
  NETSTREAM *stream;
  char why[MAILTMPLEN];
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  snprintf(service, sizeof service, "%lu", port ? port : 143UL);
  if (!zyimap_bare_host(name, host, sizeof host)) return NIL;
  if ((error = getaddrinfo(host, service, &hints, &found)) != 0) {
    snprintf(why, sizeof why, "No such host as %.80s: %s", host, gai_strerror(error));
    mm_log(why, ERROR);
    return NIL;
  }
  error = ETIMEDOUT;
  for (a = found; a != NIL && fd < 0; a = a->ai_next) {
    socklen_t size = sizeof error;
    if ((fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
      error = errno;
      continue;
    }
    /* The toolkit's TCP reads and writes wait in select, which holds no higher descriptor. */
    if (fd >= FD_SETSIZE) {
      close(fd);
      fd = -1;
      error = EMFILE;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno != EINPROGRESS) error = errno;
    else if (!zyimap_ready(fd, POLLOUT, zyimap_ms_until(deadline))) error = ETIMEDOUT;
    else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0 || (flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    if (fd >= 0) close(fd);
    snprintf(why, sizeof why, "Can't connect to %.80s,%lu: %s", host, port, strerror(error));
    mm_log(why, ERROR);
    return NIL;
  }
  tcp = (TCPSTREAM *) memset(fs_get(sizeof(TCPSTREAM)), 0, sizeof(TCPSTREAM));
  tcp->host = cpystr(host);
  tcp->port = port;
  tcp->tcpsi = tcp->tcpso = fd;
  tcp->ictr = 0;
  tcp->iptr = tcp->ibuf;
  tcp->remotehost = zyimap_address(fd, 1);
  tcp->localhost = zyimap_address(fd, 0);
  stream = (NETSTREAM *) fs_get(sizeof(NETSTREAM));
  stream->stream = tcp;
  stream->dtb = &zyimap_tcp_driver;
  return stream;
}

/* `host` without the brackets of an address literal ("[::1]"), in `out` of `size` bytes; zero when it
 * does not fit. */
static int zyimap_bare_host(const char *host, char *out, size_t size) {
  size_t n = strlen(host);
  if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
    host += 1;
    n -= 2;
  }
  if (n >= size) return 0;
  memcpy(out, host, n);
  out[n] = '\0';
  return 1;
}

/* Whether `host` is an address rather than a name. */
static int zyimap_is_address(const char *host) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

/* TLS over the connection's TCP stream, its handshake done by the connection's deadline: the server's
 * certificate must chain to a trusted authority (the system's, or SSL_CERT_FILE's) and name `host`.
 * On success the inner stream is the TLS one; on failure (logged) it stays the TCP one. */
static int zyimap_handshake(ZYIMAP_NET *net, const char *name) {
  TCPSTREAM *tcp;
  ZYIMAP_TLS *tls;
  char why[MAILTMPLEN], host[NI_MAXHOST];
  if (net->inner->dtb == &zyimap_memory_driver) return NIL;  /* an in-memory server speaks no TLS */
  if (!zyimap_bare_host(name, host, sizeof host)) return NIL;
  tcp = (TCPSTREAM *) net->inner->stream;
  tls = (ZYIMAP_TLS *) memset(fs_get(sizeof(ZYIMAP_TLS)), 0, sizeof(ZYIMAP_TLS));
  int flags = fcntl(tcp->tcpsi, F_GETFL), done = 0;
  tls->tcp = tcp;
  tls->limit = net->limit;
  ERR_clear_error();
  if (flags < 0 || fcntl(tcp->tcpsi, F_SETFL, flags | O_NONBLOCK) < 0 ||
      !(tls->context = SSL_CTX_new(TLS_client_method())) ||
      !SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION) ||
      !SSL_CTX_set_default_verify_paths(tls->context) || !(tls->ssl = SSL_new(tls->context)) ||
      !SSL_set_fd(tls->ssl, tcp->tcpsi)) {
    mm_log("Unable to start TLS", ERROR);
    zyimap_tls_free(tls);
    return NIL;
  }
  SSL_set_verify(tls->ssl, SSL_VERIFY_PEER, NIL);
  if (zyimap_is_address(host)) done = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), host);
  else done = SSL_set_tlsext_host_name(tls->ssl, host) && SSL_set1_host(tls->ssl, host);
  while (done) {
    int result;
    ERR_clear_error();
    if ((result = SSL_connect(tls->ssl)) == 1) break;
    if (!zyimap_tls_wait(tls, result, zyimap_ms_until(net->deadline))) done = 0;
  }
  /* Reads and writes wait in poll, each at most the limit. */
  if (!done) {
    long verified = SSL_get_verify_result(tls->ssl);
    snprintf(why, sizeof why, "Unable to negotiate TLS with %.80s: %s", host,
             verified != X509_V_OK ? X509_verify_cert_error_string(verified)
                                   : zyimap_late(net) ? "no answer within the time limit" : "the handshake failed");
    mm_log(why, ERROR);
    zyimap_tls_free(tls);
    return NIL;
  }
  net->inner->stream = tls;
  net->inner->dtb = &zyimap_tls_driver;
  return T;
}

/* `size` bytes of the inner stream; 0 at its end, or past the deadline, which is looked at before
 * every refill from the connection. The toolkit's TCP reader reads what its buffer does not hold
 * straight from the socket, a system call a byte for a line: its buffer is refilled instead, and so
 * is its TLS reader's (one record's worth a refill); a TLS stream whose layout could not be confirmed
 * is asked for a byte at a time. */
static int zyimap_inner_getbytes(ZYIMAP_NET *net, char *out, unsigned long size) {
  char b[2]; /* the byte and the NUL the toolkit ties it off with */
  NETSTREAM *inner = net->inner;
  if (inner->dtb == &zyimap_tls_driver) {
    ZYIMAP_TLS *tls = (ZYIMAP_TLS *) inner->stream;
    while (size > 0) {
      unsigned long n;
      if (tls->ictr < 1 && (zyimap_late(net) || !zyimap_tls_refill(tls))) return 0;
      n = size < (unsigned long) tls->ictr ? size : (unsigned long) tls->ictr;
      memcpy(out, tls->iptr, n);
      tls->iptr += n;
      tls->ictr -= (int) n;
      out += n;
      size -= n;
    }
    return 1;
  }
  if (inner->dtb == &zyimap_memory_driver) {  /* a test's server in memory: as much as it hands out */
    const ZYIMAP_TEST_NETWORK *peer = (const ZYIMAP_TEST_NETWORK *) inner->stream;
    while (size > 0) {
      unsigned long n;
      if (zyimap_late(net) || (n = (*peer->read)(peer->context, out, size)) == 0 || n > size) return 0;
      out += n;
      size -= n;
    }
    return 1;
  }
  if (inner->dtb->getbuffer == (long (*)(void *, unsigned long, char *)) tcp_getbuffer) {
    TCPSTREAM *tcp = (TCPSTREAM *) inner->stream;
    while (size > 0) {
      unsigned long n;
      if (tcp->ictr < 1 && (zyimap_late(net) || !tcp_getdata(tcp))) return 0;
      n = size < (unsigned long) tcp->ictr ? size : (unsigned long) tcp->ictr;
      memcpy(out, tcp->iptr, n);
      tcp->iptr += n;
      tcp->ictr -= (long) n;
      out += n;
      size -= n;
    }
    return 1;
  }
  for (; size > 0; --size) {
    if (zyimap_late(net) || !net_getbuffer(inner, 1, b)) return 0;
    *out++ = b[0];
  }
  return 1;
}

/* `size` bytes: first of a literal read ahead, then of the inner stream. */
static int zyimap_getbytes(ZYIMAP_NET *net, char *out, unsigned long size) {
  if (net->ahead) {
    unsigned long n = net->ahead_size - net->ahead_at;
    if (n > size) n = size;
    memcpy(out, net->ahead + net->ahead_at, n);
    net->ahead_at += n;
    out += n;
    size -= n;
    if (net->ahead_at == net->ahead_size) fs_give((void **) &net->ahead);
  }
  return size == 0 || zyimap_inner_getbytes(net, out, size);
}

/* The literal the line just accepted announced, read whole before the toolkit sees the line: the
 * toolkit allocates a literal's size as it reads the line, and abandons what it allocated when the
 * connection ends inside. The buffer grows with what arrives, so that a literal announced and never
 * sent costs what was sent. Zero when the connection ends, or the answer's deadline passes, first. */
enum { ZYIMAP_AHEAD_FIRST = 64 * 1024 };
static int zyimap_read_ahead(ZYIMAP_NET *net, unsigned long size) {
  unsigned long have = 0, room = size < ZYIMAP_AHEAD_FIRST ? size : ZYIMAP_AHEAD_FIRST;
  char *bytes = (char *) fs_get((size_t) room);
  for (;;) {
    if (!zyimap_getbytes(net, bytes + have, room - have)) {
      fs_give((void **) &bytes);
      return 0;
    }
    if ((have = room) == size) break;
    room = room > size / 2 ? size : room * 2;
    fs_resize((void **) &bytes, (size_t) room);
  }
  if (net->ahead) {  /* what is left of an earlier literal read ahead (the toolkit read it as lines) */
    unsigned long left = net->ahead_size - net->ahead_at;
    char *both = (char *) fs_get((size_t) (left + size));
    memcpy(both, bytes, size);
    memcpy(both + size, net->ahead + net->ahead_at, left);
    fs_give((void **) &net->ahead);
    fs_give((void **) &bytes);
    bytes = both;
    size += left;
  }
  net->ahead = bytes;
  net->ahead_size = size;
  net->ahead_at = 0;
  return 1;
}

static const char zyimap_search_word[] = "* SEARCH ";
enum { ZYIMAP_SEARCH_WORD = sizeof zyimap_search_word - 1, ZYIMAP_MAX_NUMBER = 20 };

/* A SEARCH answer of `n` bytes, numbers and blanks only, cut at the line limit: the numbers up to its
 * last blank become a SEARCH answer of their own (the line is cut there), and the digits after it,
 * with `next`, the byte read past the limit, start the next piece (net->carry). The toolkit reports
 * each number of a SEARCH answer as it comes, so the pieces say what the whole line says. Zero when
 * the line is of another kind (or continues a response after a literal), or holds a run of digits
 * longer than any number. */
static int zyimap_search_piece(ZYIMAP_NET *net, char *line, size_t n, char next) {
  size_t i, blank = 0;
  if (zyimap_guard_continues(net->guard) || n <= ZYIMAP_SEARCH_WORD ||
      strncasecmp(line, zyimap_search_word, ZYIMAP_SEARCH_WORD))
    return 0;
  for (i = ZYIMAP_SEARCH_WORD; i < n; ++i) {
    if (line[i] == ' ') blank = i;
    else if (line[i] < '0' || line[i] > '9') return 0;
  }
  if (blank <= ZYIMAP_SEARCH_WORD || n - blank - 1 > ZYIMAP_MAX_NUMBER) return 0;
  net->carry = (char *) fs_get(ZYIMAP_SEARCH_WORD + (n - blank - 1) + 2);
  memcpy(net->carry, zyimap_search_word, ZYIMAP_SEARCH_WORD);
  memcpy(net->carry + ZYIMAP_SEARCH_WORD, line + blank + 1, n - blank - 1);
  net->carry[ZYIMAP_SEARCH_WORD + (n - blank - 1)] = next;
  net->carry[ZYIMAP_SEARCH_WORD + (n - blank - 1) + 1] = '\0';
  line[blank] = '\0';
  return 1;
}

/* A line of the inner stream without its CR LF, or NIL at the end of the connection. The toolkit's
 * own reader holds a line of any length in memory: this one reads a byte at a time (from the inner
 * stream's buffer) and gives up, with *toolong set, past ZYIMAP_MAX_LINE bytes, but for a SEARCH
 * answer, which it hands on in pieces (zyimap_search_piece). */
static char *zyimap_read_line(ZYIMAP_NET *net, int *toolong) {
  size_t n = 0, size = 256;
  char *line;
  char c[1];
  *toolong = 0;
  if (net->carry) {
    n = strlen(net->carry);
    size = n + 256;
    line = (char *) fs_get(size);
    memcpy(line, net->carry, n);
    fs_give((void **) &net->carry);
  } else {
    line = (char *) fs_get(size);
  }
  for (;;) {
    if (!zyimap_getbytes(net, c, 1)) break;
    if (c[0] == '\012' && n > 0 && line[n - 1] == '\015') {
      line[n - 1] = '\0';
      return line;
    }
    if (n > ZYIMAP_MAX_LINE) {
      if (zyimap_search_piece(net, line, n, c[0])) return line;
      *toolong = 1;
      break;
    }
    if (n == size) fs_resize((void **) &line, size *= 2);
    line[n++] = c[0];
  }
  fs_give((void **) &line);
  return NIL;
}

/* A line of the inner stream that the guard accepted, or NIL (a refused line is freed). */
static char *zyimap_checked_line(ZYIMAP_NET *net) {
  int toolong;
  char *line = zyimap_read_line(net, &toolong);
  if (line && zyimap_guard_line(net->guard, line)) fs_give((void **) &line);
  return line;
}

/* STARTTLS before the toolkit speaks: the greeting, the command, its answer, the handshake. The
 * greeting is kept for the toolkit without its capabilities (the toolkit asks again over TLS). */
static int zyimap_starttls(ZYIMAP_NET *net, char *host) {
  int lines = 0, ok = 0;
  char *line = zyimap_checked_line(net);
  if (!line || strncasecmp(line, "* OK", 4)) {
    if (line) fs_give((void **) &line);
    return NIL;
  }
  fs_give((void **) &line);
  if (!net_soutr(net->inner, "ZY0 STARTTLS\015\012")) return NIL;
  while (!ok && lines++ < ZYIMAP_STARTTLS_LINES && (line = zyimap_checked_line(net))) {
    if (!strncmp(line, "ZY0 ", 4)) ok = strncasecmp(line + 4, "OK", 2) ? -1 : 1;
    fs_give((void **) &line);
  }
  if (ok != 1) {
    mm_log("Unable to negotiate TLS with this server", ERROR);
    return NIL;
  }
  if (!zyimap_handshake(net, host)) return NIL;
  net->replay = zyimap_padded("* OK ready");
  return T;
}

/* The connection, made by the deadline of its greeting: the TCP connect, the STARTTLS exchange and the
 * TLS handshake all end by it. */
static void *zyimap_net_open(char *host, char *service, unsigned long port) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) memset(fs_get(sizeof(ZYIMAP_NET)), 0, sizeof(ZYIMAP_NET));
  (void) service;
  net->limit = zyimap_limit < 1 ? 1 : zyimap_limit;
  zyimap_start_answer(net);  /* the greeting's */
  if (!(net->guard = zyimap_guard_new())) {
    zyimap_net_free(net);
    return NIL;
  }
  if (zyimap_test_network != NIL) {
    /* A server in memory: no socket, and no TLS (a connection with TLS at once fails). */
    if (zyimap_transport != ZYIMAP_TLS_AT_ONCE) {
      net->inner = (NETSTREAM *) fs_get(sizeof(NETSTREAM));
      net->inner->stream = (void *) zyimap_test_network;
      net->inner->dtb = &zyimap_memory_driver;
    }
  } else {
    net->inner = zyimap_tcp_connect(host, port & 0xffff, net->deadline);
  }
  if (net->inner && (zyimap_transport == ZYIMAP_TLS_AT_ONCE ? !zyimap_handshake(net, host)
                     : zyimap_transport == ZYIMAP_STARTTLS && !zyimap_starttls(net, host))) {
    net_close(net->inner);
    net->inner = NIL;
  }
  if (!net->inner) {
    zyimap_net_free(net);
    return NIL;
  }
  return net;
}

static void *zyimap_net_aopen(NETMBX *mb, char *service, char *usrbuf) {
  (void) mb;
  (void) service;
  (void) usrbuf;
  return NIL;
}

/* Answers refused on this thread since zyimap_take_refusal last looked. */
static __thread int zyimap_refusals;
/* Commands refused (NO, BAD, a continuation request not asked for) on this thread since
 * zyimap_take_failed_commands last looked. */
static __thread int zyimap_failed_commands;

/* The connection ends here, as if the server had closed it. A toolkit inside a response gets one
 * more line first, which closes the `n` lists it has open: it would parse the rest as an empty line. */
static char *zyimap_net_end_lists(ZYIMAP_NET *net, int inside, int n, const char *why) {
  char *closes, *out;
  net->dead = T;
  ++zyimap_refusals;
  zyjov_cb_refused(net_host(net->inner), why);
  if (!inside) return NIL;
  closes = (char *) fs_get((size_t) n + 1);
  memset(closes, ')', (size_t) n);
  closes[n] = '\0';
  out = zyimap_padded(closes);
  fs_give((void **) &closes);
  return out;
}

static char *zyimap_net_end(ZYIMAP_NET *net, int inside, const char *why) {
  return zyimap_net_end_lists(net, inside, zyimap_guard_open_lists(net->guard), why);
}

static const char zyimap_too_late[] = "an answer that went on past the time limit";

/* Whether `line` ends by announcing a literal that holds a header block ("BODY[<part>HEADER...] {n}",
 * "BODY[HEADER]<0> {n}", "RFC822.HEADER {n}"). */
static int zyimap_header_literal(const char *line) {
  static const char rfc822[] = "RFC822.HEADER";
  const char *brace = strrchr(line, '{'), *end, *open;
  size_t n;
  if (brace == NIL || brace == line || brace[-1] != ' ' || line[strlen(line) - 1] != '}') return 0;
  end = brace - 1;  /* the blank before the literal */
  n = (size_t) (end - line);
  if (n >= sizeof rfc822 - 1 && !strncasecmp(end - (sizeof rfc822 - 1), rfc822, sizeof rfc822 - 1)) return 1;
  if (n > 0 && end[-1] == '>') {  /* a partial fetch's origin */
    while (end > line && *end != '<') --end;
  }
  if (end == line || end[-1] != ']') return 0;
  for (open = end - 1; open > line && *open != '['; --open) {}
  for (; open < end - 6; ++open) {
    if (!strncasecmp(open, "HEADER", 6)) return 1;
  }
  return 0;
}

static char *zyimap_net_getline(void *stream) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  char *line, *out;
  const char *why;
  int continues, toolong, open;
  unsigned long owed;
  if (net->replay) {
    line = net->replay;
    net->replay = NIL;
    return line;
  }
  if (net->dead) return NIL;
  if (net->cut)
    return zyimap_net_end(net, T, net->refused ? net->refused : net->late ? zyimap_too_late
                                                                        : "the connection ended inside a literal");
  continues = zyimap_guard_continues(net->guard);
  open = zyimap_guard_open_lists(net->guard);  /* the lists the toolkit has open */
  if (!(line = zyimap_read_line(net, &toolong))) {
    if (toolong) return zyimap_net_end(net, continues, "a line longer than the library reads");
    if (net->late) return zyimap_net_end(net, continues, zyimap_too_late);
    if (zyimap_guard_inside(net->guard))
      return zyimap_net_end(net, T, "the connection ended inside a response");
    net->dead = T;
    return NIL;
  }
  if ((why = zyimap_guard_line(net->guard, line))) {
    fs_give((void **) &line);
    return zyimap_net_end(net, continues, why);
  }
  if (zyimap_guard_take_failed(net->guard)) ++zyimap_failed_commands;
  /* A literal the connection ends inside is never announced to the toolkit. */
  if ((owed = zyimap_guard_owed(net->guard)) > 0 && !zyimap_read_ahead(net, owed)) {
    fs_give((void **) &line);
    return zyimap_net_end_lists(net, continues, open,
                                net->late ? zyimap_too_late : "the connection ended inside a literal");
  }
  net->header = zyimap_header_literal(line);
  out = zyimap_padded(line);
  fs_give((void **) &line);
  return out;
}

int zyimap_take_refusal(void) {
  int refused = zyimap_refusals;
  zyimap_refusals = 0;
  return refused;
}

int zyimap_take_failed_commands(void) {
  int failed = zyimap_failed_commands;
  zyimap_failed_commands = 0;
  return failed;
}

/* A literal's bytes into the toolkit's buffer of `size` + 1 bytes. A read that fails (the connection
 * ended or stalled inside the literal, or the answer went past its deadline) may have filled part of
 * it and left it without its NUL, which the toolkit's parser would read past: the toolkit gets it all
 * NULs instead, and the next line ends the connection inside the response, which fails the request. */
static long zyimap_net_getbuffer(void *stream, unsigned long size, char *buffer) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  int header = net->header;
  net->header = 0;
  if (!net->dead && !net->cut && zyimap_getbytes(net, buffer, size)) {
    buffer[size] = '\0';
    zyimap_guard_literal(net->guard, size);
    /* The toolkit filters a header block in a copy of its own size, which its filter overruns when
     * the last line has no line feed: such a block is refused (the request fails), and the toolkit
     * gets one that ends in a line feed. */
    if (!header || size == 0 || buffer[size - 1] == '\012') return LONGT;
    net->refused = "a header block without a line feed at its end";
  }
  memset(buffer, 0, (size_t) size + 1);
  if (header && size > 0) buffer[size - 1] = '\012';
  if (!net->dead) net->cut = T;
  return NIL;
}

static long zyimap_net_soutr(void *stream, char *string) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  if (net->dead) return NIL;
  zyimap_start_answer(net);
  zyimap_guard_sent(net->guard, string, strlen(string));
  return net_soutr(net->inner, string);
}

static long zyimap_net_sout(void *stream, char *string, unsigned long size) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  if (net->dead) return NIL;
  zyimap_start_answer(net);
  zyimap_guard_sent(net->guard, string, size);
  return net_sout(net->inner, string, size);
}

static void zyimap_net_close(void *stream) { zyimap_net_free((ZYIMAP_NET *) stream); }

static char *zyimap_net_host(void *stream) { return net_host(((ZYIMAP_NET *) stream)->inner); }

static char *zyimap_net_remotehost(void *stream) { return net_remotehost(((ZYIMAP_NET *) stream)->inner); }

static unsigned long zyimap_net_port(void *stream) { return net_port(((ZYIMAP_NET *) stream)->inner); }

static char *zyimap_net_localhost(void *stream) { return net_localhost(((ZYIMAP_NET *) stream)->inner); }

static NETDRIVER zyimap_guarded_driver = {
  zyimap_net_open, zyimap_net_aopen, zyimap_net_getline, zyimap_net_getbuffer, zyimap_net_soutr,
  zyimap_net_sout, zyimap_net_close, zyimap_net_host, zyimap_net_remotehost, zyimap_net_port,
  zyimap_net_localhost
};

/* The toolkit's own notifier stops and restarts the process's alarm around every allocation and
 * release, two system calls each, and takes over a timer the host may own; nothing here uses it. */
static void *zyimap_blocknotify(int reason, void *data) {
  (void)reason;
  return data;
}

void zyimap_link(void) {
  mail_link(&imapdriver);
  mail_link(&nntpdriver);
  mail_link(&pop3driver);
  mail_link(&mbxdriver);
  mail_link(&mtxdriver);
  mail_link(&tenexdriver);
  mail_link(&unixdriver);
  mail_link(&dummydriver);
  ssl_onceonlyinit();
  auth_link(&auth_gss);
  auth_link(&auth_md5);
  auth_link(&auth_pla);
  auth_link(&auth_log);
  /* Every connection through the guarded driver (the toolkit's TLS driver stays unused). */
  mail_parameters(NIL, SET_SSLDRIVER, (void *) &zyimap_guarded_driver);
  mail_parameters(NIL, SET_BLOCKNOTIFY, (void *) zyimap_blocknotify);
}

/* The toolkit's name for our mailbox name "{<server>:<port>/imap/<mode>/user=...}INBOX": the same
 * with "/ssl" for the mode, and the mode as the transport. The server holds no "/", so the first
 * "/imap/" starts the flags. Zero for a name of another form. */
static int zyimap_route(const char *name, char *out, size_t size, int *transport) {
  const char *imap = strstr(name, "/imap/");
  const char *mode, *end;
  size_t n;
  if (name[0] != '{' || imap == NIL || (end = strchr(mode = imap + 6, '/')) == NIL) return 0;
  n = (size_t)(end - mode);
  if (n == 3 && !strncmp(mode, "ssl", n)) *transport = ZYIMAP_TLS_AT_ONCE;
  else if (n == 10 && !strncmp(mode, "tls-sslv23", n)) *transport = ZYIMAP_STARTTLS;
  else if (n == 5 && !strncmp(mode, "notls", n)) *transport = ZYIMAP_PLAIN;
  else return 0;
  return snprintf(out, size, "%.*s/imap/ssl%s", (int)(imap - name), name, end) < (int)size;
}

MAILSTREAM* zyimap_open(MAILSTREAM* stream, const char* mailboxName, long options) {
  char name[MAILTMPLEN];
  int transport = ZYIMAP_STARTTLS;
  MAILSTREAM* opened;
  if (!zyimap_route(mailboxName, name, sizeof name, &transport)) {
    if (stream != NIL) zyimap_close(stream);  /* as a failed open of the toolkit leaves none */
    return NIL;
  }
  zyimap_transport = transport;
  opened = mail_open(stream, name, options);
  zyimap_transport = ZYIMAP_STARTTLS;
  /* The requests speak IMAP4rev1. To a server that does not announce it the toolkit speaks an older
   * protocol, in which it keeps its cache across commands and an EXPUNGE frees what a request still
   * reads: such a server gets no stream. */
  if (opened != NIL && opened->dtb == &imapdriver && !LEVELIMAP4rev1(opened)) {
    ++zyimap_refusals;
    zyjov_cb_refused(opened->mailbox, "the server does not announce IMAP4rev1");
    zyimap_close(opened);
    return NIL;
  }
  return opened;
}

int zyimap_is_locked(const MAILSTREAM* stream) { return stream->lock != 0; }

int zyimap_ping(MAILSTREAM* stream) { return mail_ping(stream) != NIL; }

const char* zyimap_mailbox(const MAILSTREAM* stream) { return stream != NIL ? stream->mailbox : NIL; }

void zyimap_set_timeouts(long seconds) {
  zyimap_limit = seconds;
  mail_parameters(NIL, SET_PREFETCH, (void*)0);
  mail_parameters(NIL, SET_LOOKAHEAD, (void*)0);
  mail_parameters(NIL, SET_OPENTIMEOUT, (void*)seconds);
  mail_parameters(NIL, SET_READTIMEOUT, (void*)seconds);
  mail_parameters(NIL, SET_WRITETIMEOUT, (void*)seconds);
  /* A retry would give the same password again: one login attempt per open. */
  mail_parameters(NIL, SET_MAXLOGINTRIALS, (void*)1);
}

void zyimap_close(MAILSTREAM* stream) {
  /* A lock left set by a toolkit call that an exception ended (the fatal error, a refused answer):
   * nothing else runs on this thread, so it is stale, and the toolkit would refuse to close. */
  stream->lock = NIL;
  mail_close_full(stream, NIL);
}

void zyimap_fetch_fast(MAILSTREAM* stream, const char* sequence) { mail_fetch_fast(stream, (char*)sequence, FT_UID); }

unsigned long zyimap_msgno(MAILSTREAM* stream, unsigned long uid) { return mail_msgno(stream, uid); }

MESSAGECACHE* zyimap_elt(MAILSTREAM* stream, unsigned long msgno) { return mail_elt(stream, msgno); }

void zyimap_elt_read(const MESSAGECACHE* elt, ZYIMAP_ELT* out) {
  out->rfc822_size = elt->rfc822_size;
  out->recent = elt->recent;
  out->seen = elt->seen;
  out->deleted = elt->deleted;
  out->answered = elt->answered;
  out->year = (int)elt->year + BASEYEAR;
  out->month = elt->month;
  out->day = elt->day;
  out->hours = elt->hours;
  out->minutes = elt->minutes;
  out->seconds = elt->seconds;
  out->zoccident = elt->zoccident;
  out->zhours = elt->zhours;
  out->zminutes = elt->zminutes;
}

char* zyimap_fetch_header(MAILSTREAM* stream, unsigned long uid, STRINGLIST* names) {
  return mail_fetch_header(stream, uid, NIL, names, NIL, FT_UID | FT_PEEK);
}

void zyimap_flag(MAILSTREAM* stream, const char* sequence, const char* flag, int set) {
  mail_flag(stream, (char*)sequence, (char*)flag, set ? (ST_UID | ST_SET) : ST_UID);
}

/* With short caching the toolkit answers a UID whose message number it has still to look up with
 * nothing (and drops what it fetched meanwhile): the number is looked up first, which also answers
 * a UID the mailbox does not hold with nothing. */
ENVELOPE* zyimap_fetch_structure(MAILSTREAM* stream, unsigned long uid, BODY** body) {
  unsigned long msgno;
  /* The toolkit finds a UID's number by a walk of its cache, an entry made for each message it
   * passes: in a large mailbox the server is asked for the number first, which ends the walk there.
   * The structure is fetched by the number: by UID the toolkit walks every message again. */
  if (stream->nmsgs > 10000) {
    char sequence[24];
    snprintf(sequence, sizeof sequence, "%lu", uid);
    mail_fetch_fast(stream, sequence, FT_UID);
  }
  msgno = mail_msgno(stream, uid);
  return msgno != 0 ? mail_fetch_structure(stream, msgno, body, NIL) : NIL;
}

char* zyimap_fetch_body(MAILSTREAM* stream, unsigned long uid, const char* section, unsigned long* length) {
  return mail_msgno(stream, uid) != 0 ? mail_fetch_body(stream, uid, (char*)section, length, FT_UID) : NIL;
}

void zyimap_expunge(MAILSTREAM* stream) { mail_expunge(stream); }

long zyimap_search(MAILSTREAM* stream, SEARCHPGM* program) {
  /* Retained marks: otherwise the toolkit clears a mark on every message, an entry made for each. */
  return mail_search_full(stream, NIL, program, SE_UID | SE_NOPREFETCH | SE_RETAIN);
}

STRINGLIST* zyimap_stringlist_prepend(STRINGLIST* next, const char* name) {
  STRINGLIST* s = mail_newstringlist();
  if (s == NIL) return NIL;
  s->text.data = (unsigned char*)cpystr(name);
  s->text.size = strlen(name);
  s->next = next;
  return s;
}

void zyimap_stringlist_free(STRINGLIST** list) { mail_free_stringlist(list); }

SEARCHPGM* zyimap_searchpgm_new(void) { return mail_newsearchpgm(); }

void zyimap_searchpgm_flags(SEARCHPGM* program, int seen, int unseen, int deleted, int undeleted) {
  if (seen) program->seen = T;
  if (unseen) program->unseen = T;
  if (deleted) program->deleted = T;
  if (undeleted) program->undeleted = T;
}

void zyimap_searchpgm_free(SEARCHPGM** program) { mail_free_searchpgm(program); }

int zyimap_body_type(const BODY* body) { return body->type; }

const char* zyimap_body_subtype(const BODY* body) { return body->subtype; }

int zyimap_body_encoding(const BODY* body) { return body->encoding; }

unsigned long zyimap_body_bytes(const BODY* body) { return body->size.bytes; }

const char* zyimap_body_parameter(const BODY* body, const char* attribute) {
  for (const PARAMETER* p = body->parameter; p != NIL; p = p->next) {
    if (p->attribute != NIL && strcasecmp(p->attribute, attribute) == 0) return p->value;
  }
  return NIL;
}

const BODY* zyimap_body_part(const BODY* body, int index) {
  if (body->type != TYPEMULTIPART || index < 1) return NIL;
  const PART* p = body->nested.part;
  for (int i = 1; p != NIL && i < index; ++i) p = p->next;
  return p != NIL ? &p->body : NIL;
}

const BODY* zyimap_body_message_body(const BODY* body) {
  if (body->type != TYPEMESSAGE || body->nested.msg == NIL) return NIL;
  return body->nested.msg->body;
}

const ADDRESS* zyimap_envelope_to(const ENVELOPE* envelope) { return envelope->to; }
const ADDRESS* zyimap_envelope_cc(const ENVELOPE* envelope) { return envelope->cc; }
const ADDRESS* zyimap_address_next(const ADDRESS* address) { return address->next; }
const char* zyimap_address_personal(const ADDRESS* address) { return address->personal; }
const char* zyimap_address_mailbox(const ADDRESS* address) { return address->mailbox; }
const char* zyimap_address_host(const ADDRESS* address) { return address->host; }

/* The toolkit's filter writes a line feed at text[length] to stop its scans, looks one byte past it
 * for a continuation line, and ties off (answering length + 1) past a last line without its CR LF:
 * the copy has room for all three, and what it answers is held to the text it was given. */
enum { ZYIMAP_FILTER_SLACK = 3 };

char* zyimap_filter_header(const char* text, size_t length, const char* name, size_t* filtered) {
  char* copy = (char*)fs_get(length + ZYIMAP_FILTER_SLACK);
  memcpy(copy, text, length);
  memset(copy + length, 0, ZYIMAP_FILTER_SLACK);
  STRINGLIST* one = zyimap_stringlist_prepend(NIL, name);
  *filtered = one != NIL ? mail_filter(copy, length, one, 0) : 0;
  if (*filtered > length) *filtered = length;
  copy[*filtered] = '\0';
  mail_free_stringlist(&one);
  return copy;
}

unsigned char* zyimap_base64(const char* text, unsigned long length, unsigned long* decoded) {
  return (unsigned char*)rfc822_base64((unsigned char*)text, length, decoded);
}

void zyimap_free(void* block) {
  if (block != NIL) fs_give(&block);
}

/* The toolkit's callbacks. */

ZYIMAP_EXPORT void mm_searched(MAILSTREAM* stream, unsigned long number) {
  zyjov_cb_searched(zyimap_mailbox(stream), number);
}
ZYIMAP_EXPORT void mm_flags(MAILSTREAM* stream, unsigned long number) {
  zyjov_cb_flags(zyimap_mailbox(stream), number);
}
ZYIMAP_EXPORT void mm_expunged(MAILSTREAM* stream, unsigned long number) {
  zyjov_cb_expunged(zyimap_mailbox(stream), number);
}
ZYIMAP_EXPORT void mm_notify(MAILSTREAM* stream, char* text, long level) {
  zyjov_cb_notify(zyimap_mailbox(stream), text, level);
}
ZYIMAP_EXPORT void mm_log(char* text, long level) { zyjov_cb_log(text, level); }
ZYIMAP_EXPORT void mm_login(NETMBX* mb, char* user, char* password, long trial) {
  (void)trial;
  zyjov_cb_login(mb->mailbox, mb->orighost, mb->user, user, NETMAXUSER, password, MAILTMPLEN);
}
ZYIMAP_EXPORT void mm_fatal(char* text) { zyjov_cb_fatal(text); }
ZYIMAP_EXPORT long mm_diskerror(MAILSTREAM* stream, long code, long serious) {
  (void)stream;
  (void)code;
  return serious;
}
ZYIMAP_EXPORT void mm_exists(MAILSTREAM* stream, unsigned long number) {
  (void)stream;
  (void)number;
}
ZYIMAP_EXPORT void mm_list(MAILSTREAM* stream, int delimiter, char* name, long attributes) {
  (void)stream;
  (void)delimiter;
  (void)name;
  (void)attributes;
}
ZYIMAP_EXPORT void mm_lsub(MAILSTREAM* stream, int delimiter, char* name, long attributes) {
  (void)stream;
  (void)delimiter;
  (void)name;
  (void)attributes;
}
ZYIMAP_EXPORT void mm_status(MAILSTREAM* stream, char* mailbox, MAILSTATUS* status) {
  (void)stream;
  (void)mailbox;
  (void)status;
}
ZYIMAP_EXPORT void mm_dlog(char* text) { (void)text; }
ZYIMAP_EXPORT void mm_critical(MAILSTREAM* stream) { (void)stream; }
ZYIMAP_EXPORT void mm_nocritical(MAILSTREAM* stream) { (void)stream; }
