/* The toolkit calls behind zyjovimapshim.h, and the toolkit's callbacks (mm_*), which the toolkit's
 * library leaves undefined: they are exported from libJov.so with default visibility. */
#define _DEFAULT_SOURCE 1
/* The toolkit's TCP stream as its library lays it out (the public headers leave it opaque). */
#include <c-client/tcp_unix.h>
#include <c-client/c-client.h>
#include <c-client/imap4r1.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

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
 * The toolkit takes it as its TLS driver and opens every connection through it; it opens the
 * toolkit's own TCP or TLS stream below (the "inner" one) as the thread's zyimap_open asked, and
 * passes every line read through the guard. */

enum { ZYIMAP_TLS_AT_ONCE, ZYIMAP_STARTTLS, ZYIMAP_PLAIN };

typedef struct zyimap_net {
  NETSTREAM *inner;     /* the toolkit's TCP or TLS stream with its driver */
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

static NETDRIVER *zyimap_tls_driver;  /* the toolkit's own */
static sslstart_t zyimap_tls_start;
/* How the connection zyimap_open is opening on this thread is made. */
static __thread int zyimap_transport = ZYIMAP_STARTTLS;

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

/* `size` bytes of the inner stream; 0 at its end, or past the deadline, which is looked at before
 * every read from the connection. The toolkit's TCP reader reads what its buffer does not hold
 * straight from the socket, a system call a byte for a line: its buffer is refilled instead. Its
 * TLS reader always goes through its buffer, and is asked for a byte at a time. */
static int zyimap_getbytes(ZYIMAP_NET *net, char *out, unsigned long size) {
  char b[2]; /* the byte and the NUL the toolkit ties it off with */
  NETSTREAM *inner = net->inner;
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
static int zyimap_starttls(ZYIMAP_NET *net, char *host, unsigned long flags) {
  int lines = 0, ok = 0;
  char *line = zyimap_checked_line(net);
  void *tls;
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
  if (net->inner->dtb == &zyimap_memory_driver) return NIL;  /* an in-memory server speaks no TLS */
  if (!(tls = (*zyimap_tls_start)(net->inner->stream, host, flags & NET_NOVALIDATECERT))) {
    /* the toolkit closed the TCP stream with its failed TLS one */
    fs_give((void **) &net->inner);
    return NIL;
  }
  net->inner->stream = tls;
  net->inner->dtb = zyimap_tls_driver;
  net->replay = zyimap_padded("* OK ready");
  return T;
}

static void *zyimap_net_open(char *host, char *service, unsigned long port) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) memset(fs_get(sizeof(ZYIMAP_NET)), 0, sizeof(ZYIMAP_NET));
  net->limit = (long) mail_parameters(NIL, GET_READTIMEOUT, NIL);
  if (net->limit < 1) net->limit = 1;
  zyimap_start_answer(net);  /* the greeting's */
  if (!(net->guard = zyimap_guard_new())) {
    zyimap_net_free(net);
    return NIL;
  }
  if (zyimap_test_network != NIL) {
    if (zyimap_transport != ZYIMAP_TLS_AT_ONCE) {
      net->inner = (NETSTREAM *) fs_get(sizeof(NETSTREAM));
      net->inner->stream = (void *) zyimap_test_network;
      net->inner->dtb = &zyimap_memory_driver;
    }
    if (net->inner && zyimap_transport == ZYIMAP_STARTTLS && !zyimap_starttls(net, host, port)) {
      net_close(net->inner);
      net->inner = NIL;
    }
  } else if (zyimap_transport == ZYIMAP_TLS_AT_ONCE) {
    void *tls = (*zyimap_tls_driver->open)(host, service, port);
    if (tls) {
      net->inner = (NETSTREAM *) fs_get(sizeof(NETSTREAM));
      net->inner->stream = tls;
      net->inner->dtb = zyimap_tls_driver;
    }
  } else {
    NETMBX mb;
    memset(&mb, 0, sizeof mb);
    if (strlen(host) < NETMAXHOST) {
      strcpy(mb.host, host);
      strcpy(mb.orighost, host);
      strcpy(mb.service, "imap");
      mb.port = port & 0xffff;
      net->inner = net_open(&mb, NIL, mb.port, NIL, NIL, NIL);
    }
    if (net->inner && zyimap_transport == ZYIMAP_STARTTLS && !zyimap_starttls(net, host, port)) {
      if (net->inner) net_close(net->inner);
      net->inner = NIL;
    }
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

/* The connection ends here, as if the server had closed it. A toolkit inside a response gets one
 * more line first, which closes the lists it has open: it would parse the rest as an empty line. */
static char *zyimap_net_end(ZYIMAP_NET *net, int inside, const char *why) {
  int n = zyimap_guard_open_lists(net->guard);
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
  int continues, toolong;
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
  /* Every connection through the guarded driver, which uses the toolkit's own below it. */
  zyimap_tls_driver = (NETDRIVER *) mail_parameters(NIL, GET_SSLDRIVER, NIL);
  zyimap_tls_start = (sslstart_t) mail_parameters(NIL, GET_SSLSTART, NIL);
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
  mail_parameters(NIL, SET_PREFETCH, (void*)0);
  mail_parameters(NIL, SET_LOOKAHEAD, (void*)0);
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
  return mail_msgno(stream, uid) != 0 ? mail_fetch_structure(stream, uid, body, FT_UID) : NIL;
}

char* zyimap_fetch_body(MAILSTREAM* stream, unsigned long uid, const char* section, unsigned long* length) {
  return mail_msgno(stream, uid) != 0 ? mail_fetch_body(stream, uid, (char*)section, length, FT_UID) : NIL;
}

void zyimap_expunge(MAILSTREAM* stream) { mail_expunge(stream); }

long zyimap_search(MAILSTREAM* stream, SEARCHPGM* program) {
  return mail_search_full(stream, NIL, program, SE_UID | SE_NOPREFETCH);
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
