/* The TLS transport of the IMAP network driver (zyjovimaptransport.h), with OpenSSL over a TCP
 * transport's socket. The toolkit's own TLS keeps its last error in process-wide state, which two
 * mailboxes' threads would share, and waits in its handshake without a limit. */
#define _DEFAULT_SOURCE 1
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "messaging/imap/zyjovimaptransport.h"

/* TLS over a TCP transport: what its last record brought and the driver has still to take. */
typedef struct zyimap_tls {
  ZYIMAP_TRANSPORT base;
  ZYIMAP_TRANSPORT *tcp;
  SSL_CTX *context;
  SSL *ssl;
  int broken;  /* a fatal error of the TLS layer: no close_notify may follow */
  ZYIMAP_INBUF in;
} ZYIMAP_TLS;

/* Waits as the TLS layer asks after a call that could not go on (`result`), at most until `deadline`;
 * zero when it failed or the deadline came. */
static int zyimap_tls_wait(ZYIMAP_TLS *tls, int result, long long deadline) {
  switch (SSL_get_error(tls->ssl, result)) {
    case SSL_ERROR_WANT_READ: return zyimap_ready_by(tls->tcp->fd, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE: return zyimap_ready_by(tls->tcp->fd, POLLOUT, deadline);
    case SSL_ERROR_ZERO_RETURN: return 0;
    default:
      tls->broken = 1;
      return 0;
  }
}

/* One read of the TLS layer (a record's worth, once the record is whole), or a wait for the socket:
 * each wait is for what is left before the deadline, so a record dripped a byte at a time ends by it. */
static int zyimap_tls_fill(ZYIMAP_TRANSPORT *transport, ZYIMAP_INBUF *in, long long deadline) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) transport;
  int got;
  ERR_clear_error();
  if ((got = SSL_read(tls->ssl, in->bytes, (int) sizeof in->bytes)) > 0) {
    in->at = 0;
    in->have = (unsigned long) got;
    return 1;
  }
  return zyimap_tls_wait(tls, got, deadline) ? 0 : -1;
}

static unsigned long zyimap_tls_read(ZYIMAP_TRANSPORT *transport, char *out, unsigned long size, long long deadline) {
  return zyimap_inbuf_read(&((ZYIMAP_TLS *) transport)->in, transport, zyimap_tls_fill, out, size, deadline);
}

static int zyimap_tls_write(ZYIMAP_TRANSPORT *transport, const char *data, unsigned long size, long long deadline) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) transport;
  while (size > 0) {
    int n, chunk = size > 65536 ? 65536 : (int) size;
    ERR_clear_error();
    if ((n = SSL_write(tls->ssl, data, chunk)) > 0) {
      data += n;
      size -= (unsigned long) n;
    } else if (!zyimap_tls_wait(tls, n, deadline)) {
      return 0;
    }
  }
  return 1;
}

static void zyimap_tls_free(ZYIMAP_TLS *tls) {
  if (tls->ssl) SSL_free(tls->ssl);
  if (tls->context) SSL_CTX_free(tls->context);
  free(tls);
}

/* The session ends with its close_notify (a server takes a connection without it for one cut short):
 * sent once, without waiting for the server's own; never after the TLS layer failed. */
static void zyimap_tls_close(ZYIMAP_TRANSPORT *transport) {
  ZYIMAP_TLS *tls = (ZYIMAP_TLS *) transport;
  ZYIMAP_TRANSPORT *tcp = tls->tcp;
  if (!tls->broken) {
    ERR_clear_error();
    SSL_shutdown(tls->ssl);
  }
  zyimap_tls_free(tls);
  tcp->ops->close(tcp);
}

static const ZYIMAP_TRANSPORT_OPS zyimap_tls_ops = {zyimap_tls_read, zyimap_tls_write, zyimap_tls_close};

/* The TLS layer writes to its socket through this BIO: a send that does not raise SIGPIPE where the
 * server has closed the connection (the socket BIO's write would end a host that keeps the signal at its
 * default, on whichever thread writes: a request's, or the one that closes the stream with its LOGOUT and
 * close_notify). Reads stay with the socket BIO, which also tells the TLS layer of the connection's end. */
static int zyimap_bio_write(BIO *bio, const char *data, int size) {
  ssize_t n;
  BIO_clear_retry_flags(bio);
  while ((n = send(BIO_get_fd(bio, NULL), data, (size_t) size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return (int) n;
}

static long zyimap_bio_ctrl(BIO *bio, int command, long number, void *pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      BIO_set_data(bio, (void *) (intptr_t) *(int *) pointer);
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD:
      if (!BIO_get_init(bio)) return -1;
      if (pointer) *(int *) pointer = (int) (intptr_t) BIO_get_data(bio);
      return (long) (intptr_t) BIO_get_data(bio);
    case BIO_CTRL_FLUSH: return 1;
    default: (void) number; return 0;
  }
}

static BIO_METHOD *zyimap_bio_method;
static void zyimap_bio_make(void) {
  BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "zyimap socket writer");
  if (method && (!BIO_meth_set_write(method, zyimap_bio_write) || !BIO_meth_set_ctrl(method, zyimap_bio_ctrl))) {
    BIO_meth_free(method);
    method = NULL;
  }
  zyimap_bio_method = method;  /* made once, kept for the process */
}

/* The socket BIO for reads and ours for writes on `fd`; zero when they could not be made. */
static int zyimap_tls_set_fd(SSL *ssl, int fd) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  BIO *reader, *writer;
  pthread_once(&once, zyimap_bio_make);
  if (!zyimap_bio_method) return 0;
  if (!(reader = BIO_new_socket(fd, BIO_NOCLOSE))) return 0;
  if (!(writer = BIO_new(zyimap_bio_method))) {
    BIO_free(reader);
    return 0;
  }
  BIO_set_fd(writer, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, reader, writer);
  return 1;
}

/* Whether `host` is an address rather than a name. */
static int zyimap_is_address(const char *host) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

ZYIMAP_TRANSPORT *zyimap_tls_start(ZYIMAP_TRANSPORT *tcp, long long deadline, char *why, size_t whySize) {
  ZYIMAP_TLS *tls;
  int done = 0;
  long verified;
  if (tcp->fd < 0) {  /* an in-memory server speaks no TLS */
    snprintf(why, whySize, "Unable to negotiate TLS with %.80s: no TLS in memory", tcp->host);
    return NULL;
  }
  if (!(tls = (ZYIMAP_TLS *) calloc(1, sizeof *tls))) {
    snprintf(why, whySize, "Unable to start TLS");
    return NULL;
  }
  tls->tcp = tcp;
  ERR_clear_error();
  if (!(tls->context = SSL_CTX_new(TLS_client_method())) ||
      !SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION) ||
      !SSL_CTX_set_default_verify_paths(tls->context) || !(tls->ssl = SSL_new(tls->context)) ||
      !zyimap_tls_set_fd(tls->ssl, tcp->fd)) {
    snprintf(why, whySize, "Unable to start TLS");
    zyimap_tls_free(tls);
    return NULL;
  }
  SSL_set_verify(tls->ssl, SSL_VERIFY_PEER, NULL);
  if (zyimap_is_address(tcp->host)) done = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), tcp->host);
  else done = SSL_set_tlsext_host_name(tls->ssl, tcp->host) && SSL_set1_host(tls->ssl, tcp->host);
  while (done) {
    int result;
    ERR_clear_error();
    if ((result = SSL_connect(tls->ssl)) == 1) break;
    if (!zyimap_tls_wait(tls, result, deadline)) done = 0;
  }
  if (!done) {
    verified = SSL_get_verify_result(tls->ssl);
    snprintf(why, whySize, "Unable to negotiate TLS with %.80s: %s", tcp->host,
             verified != X509_V_OK ? X509_verify_cert_error_string(verified)
             : zyimap_clock_ms() >= deadline ? "no answer within the time limit"
                                            : "the handshake failed");
    zyimap_tls_free(tls);
    return NULL;
  }
  tls->base = *tcp;
  tls->base.ops = &zyimap_tls_ops;
  return &tls->base;
}
