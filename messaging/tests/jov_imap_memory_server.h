/* A server in memory in place of the network, for the IMAP back end's tests (the session fuzz): built
 * into the test programs that use it, never into the library, whose network driver opens through it
 * only once a test has registered it (zyimap_net_set_test_connect, zyjovimaptransport.h). */
#ifndef JOV_IMAP_MEMORY_SERVER_H
#define JOV_IMAP_MEMORY_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Every connection opened from then on (but one with TLS at once, which fails) reads the server's
 * bytes through `read` (up to `size` of them; 0 at the end of the connection) and hands what the
 * toolkit sends to `sent`, with no socket made. Its bytes pass the same guard, literal read-ahead and
 * maxima as a connection's, under the same deadlines. A STARTTLS the server accepts fails the
 * connection. NULL puts the network back. Set while no connection is being opened. The connections
 * keep `network` and call it until they are closed: it must outlive every mailbox opened through it
 * (put the network back only once they are gone). */
typedef struct zyimap_test_network {
  void* context;
  unsigned long (*read)(void* context, char* out, unsigned long size);
  void (*sent)(void* context, const char* data, unsigned long size);
} ZYIMAP_TEST_NETWORK;
void zyimap_set_test_network(const ZYIMAP_TEST_NETWORK* network);

#ifdef __cplusplus
}
#endif

#endif
