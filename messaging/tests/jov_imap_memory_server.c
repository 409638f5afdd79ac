/* The in-memory server of the IMAP back end's tests (jov_imap_memory_server.h), as a transport of the
 * network driver (zyjovimaptransport.h): no socket, no TLS, the same deadlines. */
#include <stdlib.h>
#include <string.h>

#include "messaging/imap/zyjovimaptransport.h"
#include "messaging/tests/jov_imap_memory_server.h"

static const ZYIMAP_TEST_NETWORK *zyimap_test_network;

static ZYIMAP_TRANSPORT *zyimap_memory_connect(void);

void zyimap_set_test_network(const ZYIMAP_TEST_NETWORK *network) {
  zyimap_test_network = network;
  zyimap_net_set_test_connect(network != NULL ? zyimap_memory_connect : NULL);
}

typedef struct zyimap_memory {
  ZYIMAP_TRANSPORT base;
  const ZYIMAP_TEST_NETWORK *peer;
} ZYIMAP_MEMORY;

/* As much as the server hands out, never more than asked: it answers the commands as they come. */
static unsigned long zyimap_memory_read(ZYIMAP_TRANSPORT *transport, char *out, unsigned long size, long long deadline) {
  const ZYIMAP_TEST_NETWORK *peer = ((ZYIMAP_MEMORY *) transport)->peer;
  unsigned long n;
  if (zyimap_clock_ms() >= deadline || (n = (*peer->read)(peer->context, out, size)) > size) return 0;
  return n;
}

static int zyimap_memory_write(ZYIMAP_TRANSPORT *transport, const char *data, unsigned long size, long long deadline) {
  const ZYIMAP_TEST_NETWORK *peer = ((ZYIMAP_MEMORY *) transport)->peer;
  (void) deadline;
  (*peer->sent)(peer->context, data, size);
  return 1;
}

static void zyimap_memory_close(ZYIMAP_TRANSPORT *transport) { free(transport); }

static const ZYIMAP_TRANSPORT_OPS zyimap_memory_ops = {zyimap_memory_read, zyimap_memory_write, zyimap_memory_close};

static ZYIMAP_TRANSPORT *zyimap_memory_connect(void) {
  ZYIMAP_MEMORY *memory;
  if (zyimap_test_network == NULL || !(memory = (ZYIMAP_MEMORY *) calloc(1, sizeof *memory))) return NULL;
  memory->base.ops = &zyimap_memory_ops;
  memory->base.fd = -1;
  memory->base.port = 143;
  strcpy(memory->base.host, "in-memory");
  strcpy(memory->base.remotehost, "in-memory");
  strcpy(memory->base.localhost, "in-memory");
  memory->peer = zyimap_test_network;
  return &memory->base;
}
