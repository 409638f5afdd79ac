/* The messaging library's one window on the IMAP toolkit. The toolkit's headers do not compile as C++
 * (macros such as T, min, max and ERROR): only zyjovimapshim.c includes them, and C++ sees the
 * toolkit's structures by their tags, opaque, through the calls below.
 *
 * Every connection goes through the shim's own network driver (zyjovimapnet.c, over the transports of
 * zyjovimaptransport.h: TCP, TLS, a test's server in memory), which the toolkit takes as its TLS
 * driver: the toolkit is always asked for "/ssl", and the driver makes TLS at once ("/ssl" in the
 * mailbox name), after STARTTLS ("/tls-sslv23", required) or not at all ("/notls"), as the mailbox
 * name given to zyimap_open says. It hands every line the server sends to the guard
 * (zyjovimapguard.h) before the toolkit's parser sees it, and tells the guard each command the
 * toolkit sends; at a refused line the connection ends as if the server had closed it (logged
 * through zyjov_cb_refused), and zyimap_take_refusal tells the driver that the toolkit call it made
 * must fail (zyjovimapnet.h declares what the driver tells the calls' thread). The same befalls an
 * answer still coming when the toolkit's read time-out has passed since its command was sent (the
 * time-out alone bounds only a wait between two reads) or the deadline of the call has come
 * (zyimap_set_deadline), and a
 * literal the connection ends inside: a literal is read whole (in blocks, over TLS as over TCP)
 * before the toolkit sees the line that announces it, so the toolkit never sizes one it cannot
 * finish. zyimap_open refuses a mailbox name of another form, which the driver could not route.
 *
 * What a server may make the host hold is bounded by the library, each refused with its code and a
 * line: a literal of at most 64 MiB as a body section's value and 1 MiB anywhere else
 * (kMaxServerLiteral, kMaxItemLiteral), and a body of at most what its fetch can use: a text part's
 * announced size with a quarter and 4 KiB more, never above the text maximum
 * ("System.Messaging.Jov.MaxEmailTextLength"; UsableBodyBytes, zyjovimaptextpart.h); a longer body
 * costs its text alone: it is read to its end (by its answer's deadline) and dropped, the text part
 * answers as for a text over the maximum, and the connection goes on. Of FETCH data the toolkit gets
 * only the items the running fetch asked for, of the message it asked about (zyjovimapanswer.h): what
 * it did not ask for (another section, another message, in any value's form, in the answer to any
 * fetch) is read to its end and left out, never kept, counted against the asked section or answered
 * later; what it keeps of one answer beyond its asked bodies is at most 2 MiB (kMaxAnswerBytes), the
 * item past it left out and its fetch failed, the connection going on. Further: a line of
 * ZYIMAP_MAX_LINE, a mailbox of at most 1,000,000
 * messages (kMaxExists; zyjovimapguard.h), a search that lists at most 500,000 UIDs (a count takes any number)
 * (CZyJovImapSearchRequest::kMaxSearchResults, zyjovimaprequests.h). A command the server refuses
 * (its tagged NO or BAD, or a continuation request it did not ask for) is counted for the thread
 * (zyimap_take_failed_commands): the toolkit reports no such failure of a fetch, a STORE or an
 * EXPUNGE.
 *
 * Every call runs on a mailbox's driver thread (the toolkit's callbacks too). The toolkit's fatal
 * error (mm_fatal) throws a C++ exception through these calls: the shim is built with unwind tables
 * and holds no lock or allocation of its own across a toolkit call, so the unwinding leaks nothing of
 * ours. The toolkit's process-wide parameters are not thread-safe: callers take one process-wide lock
 * around zyimap_set_timeouts, and open outside it (zyimap_open makes no wait without a limit: the TCP
 * connect, the TLS handshake, the STARTTLS exchange and the greeting all end by the greeting's
 * deadline, the read time-out and a second's grace after the open began, or the caller's deadline if
 * that comes first). */
#ifndef ZYJOVIMAPSHIM_H
#define ZYJOVIMAPSHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mail_stream;
struct string_list;
struct search_program;
struct mail_bodystruct;
struct mail_envelope;
struct message_cache;
struct mail_address;

/* The toolkit's body types and transfer encodings. */
enum { ZYIMAP_TYPE_TEXT = 0, ZYIMAP_TYPE_MULTIPART = 1, ZYIMAP_TYPE_MESSAGE = 2 };
enum { ZYIMAP_ENC_QUOTED_PRINTABLE = 4, ZYIMAP_ENC_BASE64 = 3 };

/* A message cache entry's flags, size and internal date (year in full). */
typedef struct zyimap_elt {
  unsigned long rfc822_size;
  int recent, seen, deleted, answered;
  int year, month, day, hours, minutes, seconds;
  int zoccident, zhours, zminutes;
} ZYIMAP_ELT;

/* The longest line the network driver takes from a server, without its CR LF (literals are apart):
 * a longer one is refused like any other answer the guard refuses (the request fails with E_FAIL,
 * and the mailbox with it), but for a SEARCH answer of numbers, which the toolkit gets in pieces of
 * at most this length, each a SEARCH answer of its own: a search may find any number of messages. */
enum { ZYIMAP_MAX_LINE = 1024 * 1024 };

/* The toolkit's login buffers: the user name's and the password's sizes with their NUL. */
enum { ZYIMAP_USER_BUFFER = 65, ZYIMAP_PASSWORD_BUFFER = 1024 };

/* Registers the mailbox drivers (imap, nntp, pop3, mbx, mtx, tenex, unix, dummy), starts the TLS layer
 * and registers the authenticators (GSSAPI, CRAM-MD5, PLAIN, LOGIN). Once per process. */
void zyimap_link(void);

struct mail_stream* zyimap_open(struct mail_stream* stream, const char* mailboxName, long options);
int zyimap_is_locked(const struct mail_stream* stream);
int zyimap_ping(struct mail_stream* stream);
const char* zyimap_mailbox(const struct mail_stream* stream);
/* Prefetch and look-ahead off; open, read and write time-outs in seconds (also the limit of every
 * answer that the next zyimap_open on this thread makes); one login attempt per open. */
void zyimap_set_timeouts(long seconds);
/* Closes without expunging, also a stream that a toolkit call ended by an exception left locked. Its
 * LOGOUT goes only to a connection still open and answering (none after an answer cut short or a
 * deadline passed), and waits at most ZYIMAP_LOGOUT_WAIT_MS for its answer (or the deadline set): a
 * later answer ends the connection with a line of its own ("no answer to LOGOUT within 1 s"). */
enum { ZYIMAP_LOGOUT_WAIT_MS = 1000 };
void zyimap_close(struct mail_stream* stream);
void zyimap_fetch_fast(struct mail_stream* stream, const char* sequence);
/* The message number of a UID, 0 for none, making no cache entry for the messages before it: the
 * entries the toolkit holds are looked at first; in a large mailbox the server is asked. */
unsigned long zyimap_msgno(struct mail_stream* stream, unsigned long uid);
struct message_cache* zyimap_elt(struct mail_stream* stream, unsigned long msgno);
void zyimap_elt_read(const struct message_cache* elt, ZYIMAP_ELT* out);
/* The header fields of the message `msgno` (zyimap_msgno), without marking it seen. *missing is set
 * when the server was asked and the toolkit filed no header block of its answer (one of another
 * message or section, NIL, none): the text is then empty. */
char* zyimap_fetch_header(struct mail_stream* stream, unsigned long msgno, struct string_list* names, int* missing);
void zyimap_flag(struct mail_stream* stream, const char* sequence, const char* flag, int set);
struct mail_envelope* zyimap_fetch_structure(struct mail_stream* stream, unsigned long uid,
                                             struct mail_bodystruct** body);
/* Without peeking: the server marks the message seen. NULL for a UID the mailbox does not hold. The
 * section's body literal longer than `maxBytes` (0: the guard's maximum alone, kMaxServerLiteral) is
 * read to its end by its answer's deadline and not kept: the answer is then an empty text with
 * *overLimit set, and the connection goes on; one that does not end by the deadline ends the
 * connection (zyimap_take_refusal). A server asked whose answer the toolkit filed no text of (NIL, an
 * atom, a part of the section, data that NIL followed, none), or an empty one for a part its structure
 * sizes (`sized`), gives an empty text with *missing set. Neither is kept in the toolkit's cache. */
char* zyimap_fetch_body(struct mail_stream* stream, unsigned long uid, const char* section, unsigned long* length,
                        unsigned long maxBytes, int sized, int* overLimit, int* missing);
void zyimap_expunge(struct mail_stream* stream);
/* Non-zero on success; each match (a UID) is reported through mm_searched. */
long zyimap_search(struct mail_stream* stream, struct search_program* program);

/* A new element holding a copy of `name`, in front of `next`; NULL when none can be made. */
struct string_list* zyimap_stringlist_prepend(struct string_list* next, const char* name);
void zyimap_stringlist_free(struct string_list** list);

struct search_program* zyimap_searchpgm_new(void);
void zyimap_searchpgm_flags(struct search_program* program, int seen, int unseen, int deleted, int undeleted);
void zyimap_searchpgm_free(struct search_program** program);

int zyimap_body_type(const struct mail_bodystruct* body);
const char* zyimap_body_subtype(const struct mail_bodystruct* body);
int zyimap_body_encoding(const struct mail_bodystruct* body);
unsigned long zyimap_body_bytes(const struct mail_bodystruct* body);
/* A parameter of the content type (such as "charset"), case-insensitive; NULL when absent. */
const char* zyimap_body_parameter(const struct mail_bodystruct* body, const char* attribute);
/* The part `index` (from 1) of a multipart, or NULL. */
const struct mail_bodystruct* zyimap_body_part(const struct mail_bodystruct* body, int index);
/* The body of an embedded message, or NULL. */
const struct mail_bodystruct* zyimap_body_message_body(const struct mail_bodystruct* body);

const struct mail_address* zyimap_envelope_to(const struct mail_envelope* envelope);
const struct mail_address* zyimap_envelope_cc(const struct mail_envelope* envelope);
const struct mail_address* zyimap_address_next(const struct mail_address* address);
const char* zyimap_address_personal(const struct mail_address* address);
const char* zyimap_address_mailbox(const struct mail_address* address);
const char* zyimap_address_host(const struct mail_address* address);

/* Keeps only the lines of the field `name` in a copy of the header text; the copy is freed with
 * zyimap_free. */
char* zyimap_filter_header(const char* text, size_t length, const char* name, size_t* filtered);
/* Decodes Base64 text; NULL when it is not Base64. Freed with zyimap_free. */
unsigned char* zyimap_base64(const char* text, unsigned long length, unsigned long* decoded);
void zyimap_free(void* block);

/* What the toolkit's callbacks hand to the library (zyjovimapcallbacks.cpp). The texts may be NULL.
 * zyjov_cb_fatal does not return: it throws. */
void zyjov_cb_searched(const char* mailbox, unsigned long number);
void zyjov_cb_flags(const char* mailbox, unsigned long number);
void zyjov_cb_expunged(const char* mailbox, unsigned long number);
void zyjov_cb_notify(const char* mailbox, const char* text, long level);
void zyjov_cb_log(const char* text, long level);
void zyjov_cb_login(const char* mailbox, const char* host, const char* user, char* userBuffer, size_t userSize,
                    char* passwordBuffer, size_t passwordSize);
void zyjov_cb_fatal(const char* text);
/* The shim's network driver refused what `host` sent, and ends the connection. */
void zyjov_cb_refused(const char* host, const char* why);
/* The shim's network driver ended the connection to `host` for `why`, no fault of an answer. */
void zyjov_cb_note(const char* host, const char* why);

#ifdef __cplusplus
}
#endif

#endif
