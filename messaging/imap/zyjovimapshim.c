/* The toolkit calls behind zyjovimapshim.h, and the toolkit's callbacks (mm_*), which the toolkit's
 * library leaves undefined: they are exported from libJov.so with default visibility. The network
 * under the toolkit is the guarded driver's (zyjovimapnet.c). */
#define _DEFAULT_SOURCE 1
#include <c-client/c-client.h>
#include <c-client/imap4r1.h>

#include <stdio.h>
#include <string.h>

#include "messaging/imap/zyjovimapnet.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptransport.h"

#define ZYIMAP_EXPORT __attribute__((visibility("default")))

/* The toolkit's headers spell these as macros of their own; the shim's header as enums. */
_Static_assert(ZYIMAP_TYPE_TEXT == TYPETEXT && ZYIMAP_TYPE_MULTIPART == TYPEMULTIPART &&
                   ZYIMAP_TYPE_MESSAGE == TYPEMESSAGE, "body types");
_Static_assert(ZYIMAP_ENC_BASE64 == ENCBASE64 && ZYIMAP_ENC_QUOTED_PRINTABLE == ENCQUOTEDPRINTABLE, "encodings");
_Static_assert(ZYIMAP_USER_BUFFER == NETMAXUSER && ZYIMAP_PASSWORD_BUFFER == MAILTMPLEN, "login buffers");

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
  mail_parameters(NIL, SET_SSLDRIVER, zyimap_net_driver());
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
  zyimap_net_set_transport(transport);
  opened = mail_open(stream, name, options);
  zyimap_net_set_transport(ZYIMAP_STARTTLS);
  /* The requests speak IMAP4rev1. To a server that does not announce it the toolkit speaks an older
   * protocol, in which it keeps its cache across commands and an EXPUNGE frees what a request still
   * reads: such a server gets no stream. */
  if (opened != NIL && opened->dtb == &imapdriver && !LEVELIMAP4rev1(opened)) {
    zyimap_net_refused(opened->mailbox, "the server does not announce IMAP4rev1");
    zyimap_close(opened);
    return NIL;
  }
  return opened;
}

int zyimap_is_locked(const MAILSTREAM* stream) { return stream->lock != 0; }

int zyimap_ping(MAILSTREAM* stream) { return mail_ping(stream) != NIL; }

const char* zyimap_mailbox(const MAILSTREAM* stream) { return stream != NIL ? stream->mailbox : NIL; }

void zyimap_set_timeouts(long seconds) {
  zyimap_net_set_limit(seconds);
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
  long long now = zyimap_clock_ms(), logout = now + ZYIMAP_LOGOUT_WAIT_MS;
  long long before = zyimap_set_deadline(0);
  stream->lock = NIL;
  if (before > 0 && before < logout) logout = before;
  zyimap_set_deadline(logout);
  zyimap_net_set_logout(logout > now ? logout - now : 1);
  mail_close_full(stream, NIL);
  zyimap_net_set_logout(0);
  zyimap_set_deadline(before);
}

void zyimap_fetch_fast(MAILSTREAM* stream, const char* sequence) { mail_fetch_fast(stream, (char*)sequence, FT_UID); }

/* The toolkit finds a UID's number by a walk of its cache that makes an entry for every message it
 * passes: a million of them, and seconds, for the newest message of a mailbox at the maximum. The
 * number is looked up here among the entries the toolkit already holds, newest first, making none. */
static unsigned long zyimap_cached_msgno(MAILSTREAM* stream, unsigned long uid) {
  mailcache_t cache = (mailcache_t)mail_parameters(NIL, GET_CACHE, NIL);
  unsigned long msgno;
  for (msgno = stream->nmsgs; msgno > 0; --msgno) {
    const MESSAGECACHE* elt = (const MESSAGECACHE*)(*cache)(stream, msgno, CH_ELT);
    if (elt != NIL && elt->private.uid == uid) return msgno;
  }
  return 0;
}

/* Mailboxes up to this size let the toolkit look a UID it does not hold up (it asks the server as it
 * sees fit); in a larger one the server is asked for the UID's number, and the toolkit's answer makes
 * the one entry. */
enum { ZYIMAP_WALKED_MAILBOX = 10000 };

unsigned long zyimap_msgno(MAILSTREAM* stream, unsigned long uid) {
  unsigned long msgno;
  char sequence[24];
  if (uid == 0) return 0;  /* an entry without its UID holds 0 */
  if ((msgno = zyimap_cached_msgno(stream, uid)) != 0) return msgno;
  if (stream->nmsgs <= ZYIMAP_WALKED_MAILBOX) return mail_msgno(stream, uid);
  snprintf(sequence, sizeof sequence, "%lu", uid);
  mail_fetch_fast(stream, sequence, FT_UID);
  return zyimap_cached_msgno(stream, uid);
}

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

char* zyimap_fetch_header(MAILSTREAM* stream, unsigned long msgno, STRINGLIST* names, int* missing) {
  char* text;
  MESSAGECACHE* elt = mail_elt(stream, msgno);
  /* A header block the toolkit holds for other fields (the structure's fetch asks for its own) is
   * fetched again: dropped first, so that what the toolkit holds after the fetch is what it filed of
   * this one's answer. */
  if (elt->private.msg.header.text.data != NIL && !mail_match_lines(names, elt->private.msg.lines, FT_PEEK)) {
    fs_give((void**)&elt->private.msg.header.text.data);
    elt->private.msg.header.text.size = 0;
    mail_free_stringlist(&elt->private.msg.lines);
  }
  zyimap_net_take_fetch_sent();
  text = mail_fetch_header(stream, msgno, NIL, names, NIL, FT_PEEK);
  /* The same entry: no EXPUNGE is taken while a FETCH by number runs (zyjovimapguard.h). */
  *missing = zyimap_net_take_fetch_sent() && mail_elt(stream, msgno)->private.msg.header.text.data == NIL;
  return text;
}

void zyimap_flag(MAILSTREAM* stream, const char* sequence, const char* flag, int set) {
  mail_flag(stream, (char*)sequence, (char*)flag, set ? (ST_UID | ST_SET) : ST_UID);
}

/* By number, looked up first: with short caching the toolkit answers a UID whose number it has still
 * to look up with nothing (and drops what it fetched meanwhile), and its own look-ups by UID walk its
 * cache (zyimap_msgno). A UID the mailbox does not hold gets nothing. */
ENVELOPE* zyimap_fetch_structure(MAILSTREAM* stream, unsigned long uid, BODY** body) {
  const unsigned long msgno = zyimap_msgno(stream, uid);
  return msgno != 0 ? mail_fetch_structure(stream, msgno, body, NIL) : NIL;
}

char* zyimap_fetch_body(MAILSTREAM* stream, unsigned long uid, const char* section, unsigned long* length,
                        unsigned long maxBytes, int sized, int* overLimit, int* missing) {
  char* text;
  BODY* part = NIL;
  const unsigned long msgno = zyimap_msgno(stream, uid);
  *overLimit = *missing = 0;
  if (msgno == 0) return NIL;
  zyimap_net_take_skipped();
  zyimap_net_take_fetch_sent();
  zyimap_net_set_body_limit(maxBytes);
  text = mail_fetch_body(stream, msgno, (char*)section, length, 0);
  zyimap_net_set_body_limit(0);
  *overLimit = zyimap_net_take_skipped() != 0;
  /* The toolkit answers a text it holds without asking (the part's text was not held before a fetch
   * went out); what it holds after the fetch is what it filed of the answer: none for NIL, an atom, a
   * part of the section or data that NIL followed, and nothing at all of a section not sent. */
  if (zyimap_net_take_fetch_sent() && !*overLimit && (part = mail_body(stream, msgno, (unsigned char*)section)) != NIL)
    *missing = part->contents.text.data == NIL || (sized && part->contents.text.size == 0);
  if (*overLimit || *missing) {
    /* The toolkit keeps what it got in the body's place: dropped, so that the next fetch of the part
     * asks the server again rather than answer it from the cache. */
    if (part != NIL || (part = mail_body(stream, msgno, (unsigned char*)section)) != NIL) {
      if (part->contents.text.data != NIL) fs_give((void**)&part->contents.text.data);
      part->contents.text.size = 0;
    }
    *length = 0;
    return "";
  }
  return text;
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
