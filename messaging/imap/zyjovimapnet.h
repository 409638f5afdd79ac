/* The shim's network driver, which the IMAP toolkit takes as its TLS driver (zyjovimapnet.c): what the
 * shim (zyjovimapshim.c) tells it before an open and around a call, what it saw on the calls' thread,
 * and the driver itself. */
#ifndef ZYJOVIMAPNET_H
#define ZYJOVIMAPNET_H

#ifdef __cplusplus
extern "C" {
#endif

/* How a connection is made: TLS at once ("/ssl"), after STARTTLS ("/tls-sslv23") or not ("/notls"). */
enum { ZYIMAP_TLS_AT_ONCE, ZYIMAP_STARTTLS, ZYIMAP_PLAIN };

/* For the connections opened on this thread from now on: how they are made, and the seconds an answer
 * may take. */
void zyimap_net_set_transport(int transport);
void zyimap_net_set_limit(long seconds);
/* The most bytes of a body literal the call that set it takes on this thread (0: no bound but the
 * guard's maximum). A longer one is read to its end, by its answer's deadline, and the toolkit gets an
 * empty body in its place. */
void zyimap_net_set_body_limit(unsigned long bytes);
/* Whether a body was left out so on this thread since the last call (and forgets it). */
int zyimap_net_take_skipped(void);
/* Whether an item a fetch asked for was left out on this thread since the last call, past what the
 * library keeps of one answer (kMaxAnswerBytes, zyjovimapanswer.h), and forgets it. */
int zyimap_net_take_refused(void);
/* Whether a FETCH went out on this thread since the last call (none: the toolkit answered from its
 * cache), and forgets it. */
int zyimap_net_take_fetch_sent(void);
/* For the mailbox's end on this thread: the milliseconds its LOGOUT waits for its answer (0: none is
 * being sent). An answer later than that ends the connection with a line of its own (zyjov_cb_note),
 * no refusal. */
void zyimap_net_set_logout(long long waitMs);
/* The point (zyimap_clock_ms) by which every toolkit call on this thread from now on must end, 0 for
 * none: no connection is opened and no command written past it, and every wait on the server ends at
 * it, the connection with it. The driver sets it to the time its request's caller stops waiting.
 * Answers the point set before. */
long long zyimap_set_deadline(long long deadline);
/* Whether the network driver refused an answer on this thread since the last call (and forgets it):
 * the toolkit call then ended on a connection cut short, whatever it returned. */
int zyimap_take_refusal(void);
/* Whether a connection opened on this thread since the last call ended at a server that refused
 * STARTTLS (its tagged NO or BAD; a server that does not know the command answers BAD), and forgets
 * it: the one failure after which a plain connection gives away nothing TLS would have kept. */
int zyimap_take_starttls_refused(void);
/* Whether a command on this thread ended in a status other than OK (NO, BAD, a word of neither), or
 * got a continuation request it did not ask for, since the last call (and forgets it): the toolkit
 * answers such a fetch with an empty text. */
int zyimap_take_failed_commands(void);
/* Counts a refusal for zyimap_take_refusal and reports it (zyjov_cb_refused). */
void zyimap_net_refused(const char *host, const char *why);
/* The driver, a NETDRIVER of the toolkit. */
void *zyimap_net_driver(void);

#ifdef __cplusplus
}
#endif

#endif
