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
/* The most bytes a body literal may announce while the call that set it runs on this thread (0: only
 * the guard's maximum). */
void zyimap_net_set_body_limit(unsigned long bytes);
/* Counts a refusal for zyimap_take_refusal and reports it (zyjov_cb_refused). */
void zyimap_net_refused(const char *host, const char *why);
/* The driver, a NETDRIVER of the toolkit. (zyimap_set_deadline: zyjovimapshim.h.) */
void *zyimap_net_driver(void);

#ifdef __cplusplus
}
#endif

#endif
