/* The guarded network driver of the IMAP toolkit (zyjovimapnet.h).
 *
 * The toolkit takes it as its TLS driver and opens every connection through it; it makes the
 * transport below (zyjovimaptransport.h) as the thread's zyimap_open asked: TCP connected here by the
 * connection's deadline (the toolkit's own connect keeps its address lookup in process-wide state,
 * which two threads' opens would share), TLS over it, at once or after STARTTLS, or, for a test, a
 * server in memory (zyimap_net_set_test_connect) with neither. It passes every line read through the
 * guard, and reads an answer that announces a literal, and all FETCH data, whole before the toolkit
 * sees any of it (zyjovimapanswer.h): the toolkit gets only the items the running fetch asked for, of
 * the message it asked about, so that it keeps only what it asked for. */
#define _DEFAULT_SOURCE 1
#include <c-client/c-client.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "messaging/imap/zyjovimapanswer.h"
#include "messaging/imap/zyjovimapguard.h"
#include "messaging/imap/zyjovimapnet.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptransport.h"

typedef struct zyimap_net {
  ZYIMAP_TRANSPORT *inner;  /* TCP, TLS over it, or a test's server in memory */
  zyimap_guard *guard;
  zyimap_answer *answer;  /* what the toolkit gets of the answer it reads now */
  char *replay;         /* a line to hand out before reading: the greeting, after our STARTTLS */
  char *carry;          /* the start of the next piece of a long SEARCH answer */
  int dead;             /* the connection ended, or an answer was refused */
  int cut;              /* the toolkit read a literal the answer did not hold there ... */
  int cut_lists;        /* ... with these lists open */
  int late;             /* the answer went on past the deadline */
  long limit;           /* seconds an answer may take: the toolkit's read time-out */
  long long deadline;   /* when the answer read now must have ended (zyimap_clock_ms) */
} ZYIMAP_NET;

/* A test's server in place of the network; NULL in a product. */
static ZYIMAP_TRANSPORT *(*zyimap_test_connect)(void);

void zyimap_net_set_test_connect(ZYIMAP_TRANSPORT *(*connect)(void)) { zyimap_test_connect = connect; }

/* How the connection zyimap_open is opening on this thread is made. */
static __thread int zyimap_transport = ZYIMAP_STARTTLS;
/* Seconds an answer may take, as zyimap_set_timeouts last set them on this thread. */
static __thread long zyimap_limit = 1;

void zyimap_net_set_transport(int transport) { zyimap_transport = transport; }

void zyimap_net_set_limit(long seconds) { zyimap_limit = seconds; }

/* When the toolkit calls on this thread must have ended (zyimap_clock_ms), 0 for no such point: the
 * driver's request's caller stops waiting then, and the mailbox's end waits no longer for its LOGOUT. */
static __thread long long zyimap_call_deadline;

long long zyimap_set_deadline(long long deadline) {
  long long before = zyimap_call_deadline;
  zyimap_call_deadline = deadline;
  return before;
}

/* The most bytes a body literal may announce in the fetch that runs on this thread; 0: no bound but the
 * guard's. */
static __thread unsigned long zyimap_body_limit;

void zyimap_net_set_body_limit(unsigned long bytes) { zyimap_body_limit = bytes; }

/* A count of this thread's, which the call that looks at it forgets. */
static int zyimap_take(int *count) {
  int n = *count;
  *count = 0;
  return n;
}

enum { ZYIMAP_STARTTLS_LINES = 64 };  /* untagged lines a server may send before its STARTTLS answer */

static void zyimap_net_free(ZYIMAP_NET *net) {
  if (net->inner) net->inner->ops->close(net->inner);
  if (net->answer) zyimap_answer_free(net->answer);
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
 * time-out is the access limit rounded up to whole seconds, with a second more. Within a driver's
 * request every answer ends by the point its caller stops waiting (zyimap_set_deadline) as well: each
 * command would otherwise start a wait of its own, and a server that answers each one just in time
 * would hold the driver long after its caller gave up. */
enum { ZYIMAP_DEADLINE_GRACE_MS = 1000 };
static void zyimap_start_answer(ZYIMAP_NET *net) {
  net->deadline = zyimap_clock_ms() + net->limit * 1000 + ZYIMAP_DEADLINE_GRACE_MS;
  if (zyimap_call_deadline > 0 && zyimap_call_deadline < net->deadline) net->deadline = zyimap_call_deadline;
}

/* Whether the point the calls on this thread must end by has come: no command goes out after it. */
static int zyimap_call_over(void) { return zyimap_call_deadline > 0 && zyimap_clock_ms() >= zyimap_call_deadline; }

static int zyimap_late(ZYIMAP_NET *net) {
  if (zyimap_clock_ms() >= net->deadline) net->late = T;
  return net->late;
}

/* TLS over the connection's TCP transport, its handshake done by the answer's deadline. On success the
 * inner transport is the TLS one; on failure (logged) it stays the TCP one. */
static int zyimap_handshake(ZYIMAP_NET *net) {
  char why[MAILTMPLEN];
  ZYIMAP_TRANSPORT *tls;
  if (net->inner->fd < 0) return NIL;  /* an in-memory server speaks no TLS */
  if (!(tls = zyimap_tls_start(net->inner, net->deadline, why, sizeof why))) {
    zyimap_late(net);
    mm_log(why, ERROR);
    return NIL;
  }
  net->inner = tls;
  return T;
}

/* `size` bytes of the inner transport; 0 at its end, or past the deadline. */
static int zyimap_inner_getbytes(ZYIMAP_NET *net, char *out, unsigned long size) {
  while (size > 0) {
    unsigned long n = net->inner->ops->read(net->inner, out, size, net->deadline);
    if (n == 0) {
      zyimap_late(net);
      return 0;
    }
    out += n;
    size -= n;
  }
  return 1;
}

/* Body literals over the fetch's bound left out, and items left out past what the library keeps of
 * one answer (zyjovimapanswer.h), on this thread since zyimap_net_take_skipped and
 * zyimap_net_take_refused last looked. */
static __thread int zyimap_skipped_bodies, zyimap_refused_items;

int zyimap_net_take_skipped(void) { return zyimap_take(&zyimap_skipped_bodies); }

int zyimap_net_take_refused(void) { return zyimap_take(&zyimap_refused_items); }

/* Whether a fetch was sent on this thread since zyimap_net_take_fetch_sent last looked. */
static __thread int zyimap_fetch_sent;

int zyimap_net_take_fetch_sent(void) { return zyimap_take(&zyimap_fetch_sent); }

/* `size` bytes of the inner stream into `out`, or read and dropped a block at a time (`out` NIL), by
 * the answer's deadline: 1 when read; 0 when the connection ends, or the deadline passes, first. */
enum { ZYIMAP_SKIP_BLOCK = 16 * 1024 };
static int zyimap_net_read_bytes(void *stream, char *out, unsigned long size) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  char block[ZYIMAP_SKIP_BLOCK];
  if (out) return zyimap_inner_getbytes(net, out, size);
  while (size > 0) {
    unsigned long n = size < sizeof block ? size : sizeof block;
    if (!zyimap_inner_getbytes(net, block, n)) return 0;
    size -= n;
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
    if (!zyimap_inner_getbytes(net, c, 1)) break;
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

/* Whether the last open on this thread ended at a server that answered STARTTLS with NO or BAD. */
static __thread int zyimap_starttls_refused;

int zyimap_take_starttls_refused(void) { return zyimap_take(&zyimap_starttls_refused); }

/* STARTTLS before the toolkit speaks: the greeting, the command, its answer, the handshake. The
 * greeting is kept for the toolkit without its capabilities (the toolkit asks again over TLS). */
static int zyimap_starttls(ZYIMAP_NET *net) {
  static const char command[] = "ZY0 STARTTLS\015\012";
  int lines = 0, ok = 0;
  char *line = zyimap_checked_line(net);
  if (!line || strncasecmp(line, "* OK", 4)) {
    if (line) fs_give((void **) &line);
    return NIL;
  }
  fs_give((void **) &line);
  if (!net->inner->ops->write(net->inner, command, sizeof command - 1, net->deadline)) return NIL;
  while (!ok && lines++ < ZYIMAP_STARTTLS_LINES && (line = zyimap_checked_line(net))) {
    if (!strncmp(line, "ZY0 ", 4)) ok = strncasecmp(line + 4, "OK", 2) ? -1 : 1;
    fs_give((void **) &line);
  }
  if (ok != 1) {
    if (ok == -1) zyimap_starttls_refused = T;
    mm_log("Unable to negotiate TLS with this server", ERROR);
    return NIL;
  }
  if (!zyimap_handshake(net)) return NIL;
  net->replay = zyimap_padded("* OK ready");
  return T;
}

/* The connection, made by the deadline of its greeting: the TCP connect, the STARTTLS exchange and the
 * TLS handshake all end by it. */
static void *zyimap_net_open(char *host, char *service, unsigned long port) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) memset(fs_get(sizeof(ZYIMAP_NET)), 0, sizeof(ZYIMAP_NET));
  char why[MAILTMPLEN];
  (void) service;
  if (zyimap_call_over()) {
    fs_give((void **) &net);
    return NIL;
  }
  net->limit = zyimap_limit < 1 ? 1 : zyimap_limit;
  zyimap_start_answer(net);  /* the greeting's */
  if (!(net->guard = zyimap_guard_new()) || !(net->answer = zyimap_answer_new(net->guard))) {
    zyimap_net_free(net);
    return NIL;
  }
  if (zyimap_test_connect) {
    /* A test's server in memory: no socket, and no TLS (a connection with TLS at once fails). */
    if (zyimap_transport != ZYIMAP_TLS_AT_ONCE) net->inner = zyimap_test_connect();
  } else if (!(net->inner = zyimap_tcp_connect(host, port & 0xffff, net->deadline, why, sizeof why))) {
    mm_log(why, ERROR);
  }
  if (net->inner && (zyimap_transport == ZYIMAP_TLS_AT_ONCE ? !zyimap_handshake(net)
                     : zyimap_transport == ZYIMAP_STARTTLS && !zyimap_starttls(net))) {
    net->inner->ops->close(net->inner);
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

void zyimap_net_refused(const char *host, const char *why) {
  ++zyimap_refusals;
  zyjov_cb_refused(host, why);
}

/* The connection ends here, as if the server had closed it. A toolkit inside a response gets one
 * more line first, which closes the `n` lists it has open: it would parse the rest as an empty line. */
static char *zyimap_net_end_lists(ZYIMAP_NET *net, int inside, int n, const char *why) {
  char *closes, *out;
  net->dead = T;
  zyimap_net_refused(net->inner->host, why);
  if (!inside) return NIL;
  closes = (char *) fs_get((size_t) n + 1);
  memset(closes, ')', (size_t) n);
  closes[n] = '\0';
  out = zyimap_padded(closes);
  fs_give((void **) &closes);
  return out;
}

static const char zyimap_too_late[] = "an answer that went on past the time limit";

/* Where the driver stands in a mailbox's end on this thread: its LOGOUT's answer that does not come
 * within the wait is no refusal, but a line of its own. */
static __thread long long zyimap_logout_wait_ms;

void zyimap_net_set_logout(long long waitMs) { zyimap_logout_wait_ms = waitMs; }

/* The first line queued for the toolkit, in the toolkit's allocation with the guard's padding; NIL,
 * and the connection ends, where a literal stands first: the toolkit passed it by, and would parse its
 * bytes as lines no guard checked. */
static char *zyimap_net_queued(ZYIMAP_NET *net) {
  const char *line = zyimap_answer_line(net->answer);
  char *out;
  if (!line) {
    zyimap_answer_clear(net->answer);
    return zyimap_net_end_lists(net, 0, 0, "a literal where the toolkit reads none");
  }
  out = zyimap_padded(line);
  zyimap_answer_next(net->answer);
  return out;
}

/* What the answer just read left out on the fetch's behalf, counted for the calls' thread and logged. */
static void zyimap_net_left_out(ZYIMAP_NET *net) {
  int n;
  for (n = zyimap_answer_take_skipped(net->answer); n > 0; --n) {
    ++zyimap_skipped_bodies;
    mm_log("a body larger than the request reads, read to its end and left out", WARN);
  }
  for (n = zyimap_answer_take_refused(net->answer); n > 0; --n) {
    ++zyimap_refused_items;
    mm_log("an item past what the library keeps of one answer, read to its end and left out", WARN);
  }
}

static void zyimap_io_free(char *line) { fs_give((void **) &line); }

static char *zyimap_io_line(void *stream, int *toolong) { return zyimap_read_line((ZYIMAP_NET *) stream, toolong); }

/* The toolkit's next line. What is queued of an answer comes first; then the server's next line,
 * checked by the guard, and an answer that announces a literal, or FETCH data, read whole first: the
 * toolkit is never inside an answer while the server is read, so that a connection that ends, an
 * answer refused or cut at its deadline leaves it between answers (NIL). */
static char *zyimap_net_getline(void *stream) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  const ZYIMAP_ANSWER_IO io = {net, zyimap_io_line, zyimap_io_free, zyimap_net_read_bytes};
  char *line, *out;
  const char *why;
  int toolong;
  size_t at;
  if (net->replay) {
    line = net->replay;
    net->replay = NIL;
    return line;
  }
  if (net->dead) return NIL;
  if (net->cut) return zyimap_net_end_lists(net, T, net->cut_lists, "a literal where the answer holds none");
  if (zyimap_answer_queued(net->answer)) return zyimap_net_queued(net);
  for (;;) {
    if (!(line = zyimap_read_line(net, &toolong))) {
      if (toolong) return zyimap_net_end_lists(net, 0, 0, "a line longer than the library reads");
      if (net->late && zyimap_logout_wait_ms > 0) {
        char text[64];
        /* Every call succeeded: a server slow to say goodbye costs its connection, no refusal. */
        snprintf(text, sizeof text, zyimap_logout_wait_ms % 1000 ? "no answer to LOGOUT within %lld ms"
                                                                 : "no answer to LOGOUT within %lld s",
                 zyimap_logout_wait_ms % 1000 ? zyimap_logout_wait_ms : zyimap_logout_wait_ms / 1000);
        net->dead = T;
        zyjov_cb_note(net->inner->host, text);
        return NIL;
      }
      if (net->late) return zyimap_net_end_lists(net, 0, 0, zyimap_too_late);
      net->dead = T;
      return NIL;
    }
    if ((why = zyimap_guard_line(net->guard, line))) {
      fs_give((void **) &line);
      return zyimap_net_end_lists(net, 0, 0, why);
    }
    if (zyimap_guard_take_failed(net->guard)) ++zyimap_failed_commands;
    if ((at = zyimap_guard_expunged_at(net->guard)) > 0) memmove(line + at, line + at + 1, strlen(line + at));
    if (!zyimap_answer_takes(net->answer)) {
      out = zyimap_padded(line);
      fs_give((void **) &line);
      return out;
    }
    why = zyimap_answer_read(net->answer, line, &io, zyimap_body_limit);
    fs_give((void **) &line);
    zyimap_net_left_out(net);
    if (why) {
      zyimap_answer_clear(net->answer);
      return zyimap_net_end_lists(net, 0, 0, net->late && (why == ZYIMAP_ANSWER_ENDED || why == ZYIMAP_ANSWER_CUT)
                                                 ? zyimap_too_late
                                                 : why);
    }
    if (zyimap_answer_queued(net->answer)) return zyimap_net_queued(net);
    /* Nothing of it was the toolkit's: the next answer. */
  }
}

int zyimap_take_refusal(void) { return zyimap_take(&zyimap_refusals); }

int zyimap_take_failed_commands(void) { return zyimap_take(&zyimap_failed_commands); }

/* A literal's bytes into the toolkit's buffer of `size` + 1 bytes, from the answer read whole. Where
 * the answer holds no such literal (the toolkit read one where none was announced), the toolkit gets
 * NULs ending in a line feed (its header filter scans to one) and its next line ends the connection
 * inside the response, which fails the request. */
static long zyimap_net_getbuffer(void *stream, unsigned long size, char *buffer) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  const int lists = zyimap_answer_lists(net->answer);
  if (!net->dead && !net->cut && zyimap_answer_literal(net->answer, buffer, size)) {
    buffer[size] = '\0';
    return LONGT;
  }
  memset(buffer, 0, (size_t) size + 1);
  if (size > 0) buffer[size - 1] = '\012';
  if (!net->dead && !net->cut) {
    net->cut = T;
    net->cut_lists = lists;
    zyimap_answer_clear(net->answer);
  }
  return NIL;
}

static long zyimap_net_sout(void *stream, char *string, unsigned long size) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  if (net->dead) return NIL;
  if (zyimap_call_over()) {  /* its caller has given up: the connection ends unasked */
    net->dead = net->late = T;
    return NIL;
  }
  zyimap_start_answer(net);
  zyimap_guard_sent(net->guard, string, size);
  if (zyimap_guard_take_fetch_sent(net->guard)) zyimap_fetch_sent = T;
  return net->inner->ops->write(net->inner, string, size, net->deadline) ? LONGT : NIL;
}

static long zyimap_net_soutr(void *stream, char *string) { return zyimap_net_sout(stream, string, strlen(string)); }

static void zyimap_net_close(void *stream) { zyimap_net_free((ZYIMAP_NET *) stream); }

static char *zyimap_net_host(void *stream) { return ((ZYIMAP_NET *) stream)->inner->host; }

static char *zyimap_net_remotehost(void *stream) { return ((ZYIMAP_NET *) stream)->inner->remotehost; }

static unsigned long zyimap_net_port(void *stream) { return ((ZYIMAP_NET *) stream)->inner->port; }

static char *zyimap_net_localhost(void *stream) { return ((ZYIMAP_NET *) stream)->inner->localhost; }

static NETDRIVER zyimap_guarded_driver = {
  zyimap_net_open, zyimap_net_aopen, zyimap_net_getline, zyimap_net_getbuffer, zyimap_net_soutr,
  zyimap_net_sout, zyimap_net_close, zyimap_net_host, zyimap_net_remotehost, zyimap_net_port,
  zyimap_net_localhost
};

void *zyimap_net_driver(void) { return &zyimap_guarded_driver; }
