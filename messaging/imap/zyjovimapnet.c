/* The guarded network driver of the IMAP toolkit (zyjovimapnet.h).
 *
 * The toolkit takes it as its TLS driver and opens every connection through it; it makes the
 * transport below (zyjovimaptransport.h) as the thread's zyimap_open asked: TCP connected here by the
 * connection's deadline (the toolkit's own connect keeps its address lookup in process-wide state,
 * which two threads' opens would share), TLS over it, at once or after STARTTLS, or, for a test, a
 * server in memory (zyimap_net_set_test_connect) with neither. It passes every line read through the
 * guard, and reads a literal whole before the toolkit sees the line that announces it: message text
 * the running fetch did not ask for is read to its end and left out of the line the toolkit gets, so
 * that the toolkit keeps only what it asked for. */
#define _DEFAULT_SOURCE 1
#include <c-client/c-client.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "messaging/imap/zyjovimapguard.h"
#include "messaging/imap/zyjovimapnet.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptransport.h"

typedef struct zyimap_net {
  ZYIMAP_TRANSPORT *inner;  /* TCP, TLS over it, or a test's server in memory */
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

enum { ZYIMAP_STARTTLS_LINES = 64 };  /* untagged lines a server may send before its STARTTLS answer */

static void zyimap_net_free(ZYIMAP_NET *net) {
  if (net->inner) net->inner->ops->close(net->inner);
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
 * sent costs what was sent, and never past `most` bytes. 1 when read; 0 when the connection ends, or
 * the answer's deadline passes, first; -1 when `most` bytes came and more were announced. */
enum { ZYIMAP_AHEAD_FIRST = 64 * 1024 };
static int zyimap_read_ahead(ZYIMAP_NET *net, unsigned long size, unsigned long most) {
  unsigned long want = size < most ? size : most;
  unsigned long have = 0, room = want < ZYIMAP_AHEAD_FIRST ? want : ZYIMAP_AHEAD_FIRST;
  char *bytes = (char *) fs_get((size_t) room);
  for (;;) {
    if (!zyimap_getbytes(net, bytes + have, room - have)) {
      fs_give((void **) &bytes);
      return 0;
    }
    if ((have = room) == want) break;
    room = room > want / 2 ? want : room * 2;
    fs_resize((void **) &bytes, (size_t) room);
  }
  if (want < size) {
    fs_give((void **) &bytes);
    return -1;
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

/* Body literals over the fetch's bound left out on this thread since zyimap_net_take_skipped last
 * looked. */
static __thread int zyimap_skipped_bodies;

int zyimap_net_take_skipped(void) {
  int skipped = zyimap_skipped_bodies;
  zyimap_skipped_bodies = 0;
  return skipped;
}

/* Whether data of a section a fetch asked for came on this thread, and whether a fetch was sent, since
 * zyimap_net_take_asked last looked. */
static __thread int zyimap_asked_came, zyimap_fetch_sent;

int zyimap_net_take_asked(int *sent) {
  int came = zyimap_asked_came;
  if (sent) *sent = zyimap_fetch_sent;
  zyimap_asked_came = zyimap_fetch_sent = 0;
  return came;
}

/* `size` bytes of a literal read and dropped, a block at a time, by the answer's deadline: 1 when
 * read; 0 when the connection ends, or the deadline passes, first. */
enum { ZYIMAP_SKIP_BLOCK = 16 * 1024 };
static int zyimap_skip(ZYIMAP_NET *net, unsigned long size) {
  char block[ZYIMAP_SKIP_BLOCK];
  while (size > 0) {
    unsigned long n = size < sizeof block ? size : sizeof block;
    if (!zyimap_getbytes(net, block, n)) return 0;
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

/* Whether the last open on this thread ended at a server that answered STARTTLS with NO or BAD. */
static __thread int zyimap_starttls_refused;

int zyimap_take_starttls_refused(void) {
  int refused = zyimap_starttls_refused;
  zyimap_starttls_refused = 0;
  return refused;
}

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
  if (!(net->guard = zyimap_guard_new())) {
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

static char *zyimap_net_end(ZYIMAP_NET *net, int inside, const char *why) {
  return zyimap_net_end_lists(net, inside, zyimap_guard_open_lists(net->guard), why);
}

static const char zyimap_too_late[] = "an answer that went on past the time limit";

/* A header block (the literal of `size` bytes read ahead, which `*line` announces) whose last line has no
 * line feed: the toolkit's filter would overrun its copy. The block gets the line's end (CR LF, or the
 * LF after a last CR) and the line announces the longer literal; nothing of the block is lost. */
static void zyimap_complete_header(ZYIMAP_NET *net, char **line, unsigned long size) {
  const char *end = net->ahead[size - 1] == '\015' ? "\012" : "\015\012";
  size_t added = strlen(end), at = (size_t) (strrchr(*line, '{') - *line);
  char *bytes = (char *) fs_get((size_t) (net->ahead_size + added));
  char *longer = (char *) fs_get(at + 24);
  memcpy(bytes, net->ahead, (size_t) size);
  memcpy(bytes + size, end, added);
  memcpy(bytes + size + added, net->ahead + size, (size_t) (net->ahead_size - size));
  fs_give((void **) &net->ahead);
  net->ahead = bytes;
  net->ahead_size += added;
  memcpy(longer, *line, at);
  snprintf(longer + at, 24, "{%lu}", size + (unsigned long) added);
  fs_give((void **) line);
  *line = longer;
}

/* The line a literal of unasked message text ended, read on: what follows the literal joined to the
 * line without the literal's item, so that the toolkit never sees the item (nor keeps it). NIL, with
 * *why set, when the next line is not there or is refused, or the two are longer than a line. */
static char *zyimap_join_next(ZYIMAP_NET *net, char *line, size_t item, const char **why) {
  int toolong;
  char *next = zyimap_read_line(net, &toolong), *both;
  size_t kept = item, n;
  if (!next) {
    *why = toolong ? "a line longer than the library reads" : NIL;
    return NIL;
  }
  if ((*why = zyimap_guard_line(net->guard, next))) {
    fs_give((void **) &next);
    return NIL;
  }
  if (zyimap_guard_take_failed(net->guard)) ++zyimap_failed_commands;
  while (kept > 0 && line[kept - 1] == ' ') --kept;
  n = strlen(next);
  if (kept + 1 + n > ZYIMAP_MAX_LINE) {
    *why = "a line longer than the library reads";
    fs_give((void **) &next);
    return NIL;
  }
  both = (char *) fs_get(kept + 1 + n + 1);
  memcpy(both, line, kept);
  both[kept] = ' ';
  memcpy(both + kept + 1, next, n + 1);
  fs_give((void **) &next);
  return both;
}

/* Where the driver stands in a mailbox's end on this thread: its LOGOUT's answer that does not come
 * within the wait is no refusal, but a line of its own. */
static __thread long long zyimap_logout_wait_ms;

void zyimap_net_set_logout(long long waitMs) { zyimap_logout_wait_ms = waitMs; }

static char *zyimap_net_getline(void *stream) {
  ZYIMAP_NET *net = (ZYIMAP_NET *) stream;
  char *line, *out, *joined;
  const char *why;
  int continues, toolong, open, ahead, kind;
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
    if (net->late && zyimap_logout_wait_ms > 0 && !continues) {
      char text[64];
      /* Every call succeeded: a server slow to say goodbye costs its connection, no refusal. */
      snprintf(text, sizeof text, zyimap_logout_wait_ms % 1000 ? "no answer to LOGOUT within %lld ms"
                                                               : "no answer to LOGOUT within %lld s",
               zyimap_logout_wait_ms % 1000 ? zyimap_logout_wait_ms : zyimap_logout_wait_ms / 1000);
      net->dead = T;
      zyjov_cb_note(net->inner->host, text);
      return NIL;
    }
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
  /* A literal the connection ends inside is never announced to the toolkit, nor a body longer than
   * the fetch can use. Message text the fetch did not ask for (another section, another message) is
   * read to its end and its item left out of the line: the toolkit would keep it in its cache. The
   * asked body longer than the fetch can use costs that text alone: it is read to its end and the
   * toolkit gets an empty one in its place. A BINARY item's (which the toolkit reads as lines) is
   * refused once the fetch's bound came. */
  while ((owed = zyimap_guard_owed(net->guard)) > 0 && (kind = zyimap_guard_owed_kind(net->guard)) != 0 &&
         !zyimap_guard_owed_asked(net->guard)) {
    if (!zyimap_skip(net, owed)) {
      fs_give((void **) &line);
      return zyimap_net_end_lists(net, continues, open,
                                  net->late ? zyimap_too_late : "the connection ended inside a literal");
    }
    zyimap_guard_literal(net->guard, owed);
    joined = zyimap_join_next(net, line, zyimap_guard_owed_item(net->guard), &why);
    fs_give((void **) &line);
    if (!joined)
      return zyimap_net_end_lists(net, continues, open, why ? why : net->late ? zyimap_too_late
                                                               : "the connection ended inside a response");
    line = joined;
  }
  if (zyimap_guard_take_asked(net->guard)) zyimap_asked_came = T;
  if (owed > 0) {
    kind = zyimap_guard_owed_kind(net->guard);
    if (kind == ZYIMAP_LITERAL_BODY && zyimap_body_limit > 0 && owed > zyimap_body_limit) {
      if ((ahead = zyimap_skip(net, owed)) == 1) {
        zyimap_guard_literal(net->guard, owed);
        strcpy(strrchr(line, '{'), "{0}");
        ++zyimap_skipped_bodies;
        mm_log("a body larger than the request reads, read to its end and left out", WARN);
      }
    } else {
      ahead = zyimap_read_ahead(net, owed, kind == ZYIMAP_LITERAL_BINARY && zyimap_body_limit > 0 ? zyimap_body_limit
                                                                                               : ULONG_MAX);
    }
    if (ahead != 1) {
      fs_give((void **) &line);
      return zyimap_net_end_lists(net, continues, open,
                                  ahead < 0   ? "a body larger than the request reads"
                                  : net->late ? zyimap_too_late
                                              : "the connection ended inside a literal");
    }
  }
  if ((net->header = owed > 0 && zyimap_guard_owed_kind(net->guard) == ZYIMAP_LITERAL_HEADER) &&
      net->ahead[owed - 1] != '\012')
    zyimap_complete_header(net, &line, owed);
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
     * the last line has no line feed: such a block was completed as its line came
     * (zyimap_complete_header); one that still lacks it is refused (the request fails), and the
     * toolkit gets one that ends in a line feed. */
    if (!header || size == 0 || buffer[size - 1] == '\012') return LONGT;
    net->refused = "a header block without a line feed at its end";
  }
  memset(buffer, 0, (size_t) size + 1);
  if (header && size > 0) buffer[size - 1] = '\012';
  if (!net->dead) net->cut = T;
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
