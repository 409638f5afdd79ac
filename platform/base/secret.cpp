/*
 * Zeroes the given bytes; null or zero length does nothing.
 */
#include "platform/base/secret.h"

#include <string.h>

namespace zy {

void SecureWipe(void* p, size_t bytes) noexcept {
  if (p != nullptr && bytes != 0) explicit_bzero(p, bytes);
}

}  // namespace zy
