// What libZyMalKelp.so exports: the mailbox helper and the few functions its callers and tests use.
// Everything else of the layer stays hidden.
#pragma once

#define ZY_MAL_API __attribute__((visibility("default")))
