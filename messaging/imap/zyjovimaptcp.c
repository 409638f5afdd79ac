/* The TCP transport of the IMAP network driver (zyjovimaptransport.h): a connect by its deadline, and
 * reads and writes that wait in poll for the time left. */
#define _DEFAULT_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "messaging/imap/zyjovimaptransport.h"

/* The base must stay the first member: read casts the ZYIMAP_TRANSPORT pointer it gets back to
   this type, and close frees the whole block through that same pointer. */
typedef struct zyimap_tcp {
  ZYIMAP_TRANSPORT base;
  ZYIMAP_INBUF in;
} ZYIMAP_TCP;

/* One read of the socket, or a wait for it. */
static int zyimap_tcp_fill(ZYIMAP_TRANSPORT *transport, ZYIMAP_INBUF *in, long long deadline) {
  /* MSG_DONTWAIT makes recv return at once, so the only wait is the poll below, which knows the
     deadline. */
  ssize_t got = recv(transport->fd, in->bytes, sizeof in->bytes, MSG_DONTWAIT);
  if (got > 0) {
    in->at = 0;
    in->have = (unsigned long) got;
    return 1;
  }
  /* 0 means nothing came yet but the stream is still good; -1 means it ended, failed or ran out of
     time. */
  if (got < 0 && errno == EINTR) return 0;
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
  return zyimap_ready_by(transport->fd, POLLIN, deadline) ? 0 : -1;
}

static unsigned long zyimap_tcp_read(ZYIMAP_TRANSPORT *transport, char *out, unsigned long size, long long deadline) {
  return zyimap_inbuf_read(&((ZYIMAP_TCP *) transport)->in, transport, zyimap_tcp_fill, out, size, deadline);
}

static int zyimap_tcp_write(ZYIMAP_TRANSPORT *transport, const char *data, unsigned long size, long long deadline) {
  while (size > 0) {
    /* Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
       which by default ends the process; with it send just fails. */
    ssize_t n = send(transport->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= (unsigned long) n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
               !zyimap_ready_by(transport->fd, POLLOUT, deadline)) {
      /* Part of the data may already have gone out, and the caller isn't told how much. */
      return 0;
    }
  }
  return 1;
}

static void zyimap_tcp_close(ZYIMAP_TRANSPORT *transport) {
  shutdown(transport->fd, SHUT_RDWR);
  close(transport->fd);
  free(transport);
}

static const ZYIMAP_TRANSPORT_OPS zyimap_tcp_ops = {zyimap_tcp_read, zyimap_tcp_write, zyimap_tcp_close};

/* Strips the brackets of an IPv6 literal: "[::1]" has n = 5, which becomes 3, and out gets "::1".
   Answers 0, with out untouched, when the name and its NUL don't fit in size. */
int zyimap_bare_host(const char *host, char *out, size_t size) {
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

/* The numeric address of a socket's own end or its peer's. */
static void zyimap_address(int fd, int peer, char *text, size_t size) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  int got = peer ? getpeername(fd, (struct sockaddr *) &address, &length)
                 : getsockname(fd, (struct sockaddr *) &address, &length);
  /* The result of the socket call is tested first, as address is filled only when it succeeded. */
  if (got != 0 || getnameinfo((struct sockaddr *) &address, length, text, (socklen_t) size, NULL, 0, NI_NUMERICHOST) != 0)
    snprintf(text, size, "UNKNOWN");
}

ZYIMAP_TRANSPORT *zyimap_tcp_connect(const char *name, unsigned long port, long long deadline, char *why,
                                     size_t whySize) {
  struct addrinfo hints, *found = NULL, *a;
  char service[24], host[sizeof ((ZYIMAP_TRANSPORT *) 0)->host];  /* any unsigned long in decimal */
  int fd = -1, error = 0;
  ZYIMAP_TCP *tcp;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  snprintf(service, sizeof service, "%lu", port ? port : 143UL);
  if (!zyimap_bare_host(name, host, sizeof host)) {
    snprintf(why, whySize, "No such host as %.80s", name);
    return NULL;
  }
  if ((error = getaddrinfo(host, service, &hints, &found)) != 0) {
    snprintf(why, whySize, "No such host as %.80s: %s", host, gai_strerror(error));
    return NULL;
  }
  error = ETIMEDOUT;
  for (a = found; a != NULL && fd < 0; a = a->ai_next) {
    socklen_t size = sizeof error;
    /* A non-blocking socket lets connect return with EINPROGRESS, so that the wait for it can end
       at the deadline, which all addresses tried share. */
    if ((fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
      error = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    /* A socket also turns writable when its connect has failed, so SO_ERROR decides whether it is
       really connected. */
    if (errno != EINPROGRESS) error = errno;
    else if (!zyimap_ready_by(fd, POLLOUT, deadline)) error = ETIMEDOUT;
    else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) break;
    close(fd);
    /* Lets the loop go on to the next address, and after the last one tells the code below that
       none answered. */
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    snprintf(why, whySize, "Can't connect to %.80s,%lu: %s", host, port, strerror(error));
    return NULL;
  }
  /* Zeroed memory leaves the input buffer empty for the first read. */
  tcp = (ZYIMAP_TCP *) calloc(1, sizeof *tcp);
  if (tcp == NULL) {
    /* No transport owns the socket yet, so it is closed here. */
    close(fd);
    snprintf(why, whySize, "Can't connect to %.80s,%lu: %s", host, port, strerror(ENOMEM));
    return NULL;
  }
  tcp->base.ops = &zyimap_tcp_ops;
  tcp->base.fd = fd;
  tcp->base.port = port;
  /* Fits, because the local host array was declared with the size of this field. */
  memcpy(tcp->base.host, host, strlen(host) + 1);
  zyimap_address(fd, 1, tcp->base.remotehost, sizeof tcp->base.remotehost);
  zyimap_address(fd, 0, tcp->base.localhost, sizeof tcp->base.localhost);
  return &tcp->base;
}
