/* The shim's network driver, which the IMAP toolkit takes as its TLS driver (zyjovimapnet.c): what the
 * shim (zyjovimapshim.c) tells it before an open, and the driver itself. */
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
/* Counts a refusal for zyimap_take_refusal and reports it (zyjov_cb_refused). */
void zyimap_net_refused(const char *host, const char *why);
/* The driver, a NETDRIVER of the toolkit. (zyimap_set_deadline: zyjovimapshim.h.) */
void *zyimap_net_driver(void);

#ifdef __cplusplus
}
#endif

#endif
