// The database login's process-wide cache: the protected blobs it was filled from, and the plaintext
// kept XOR-masked with a random pad, used only while the registry holds those very blobs.
#pragma once

#include "platform/base/wintypes.h"

namespace wy {

void ClearLoginCache();
// Removes the stored login (the administrator's tool; no export does this).
HRESULT ClearDbCredentials();
// How often this process has unprotected a login, for tests of the cache.
unsigned LoginUnprotectCount();

}  // namespace wy
