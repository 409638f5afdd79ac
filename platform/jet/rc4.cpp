/*
 * XORs the buffer in place with the RC4 keystream made from the key, so a second call with the
 * same key restores it; keyLen must be above zero.
 */
#include "platform/jet/internal/rc4.h"

#include <utility>

namespace zy::jet {

void Rc4Apply(const uint8_t* key, size_t keyLen, uint8_t* buf, size_t len) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + s[i] + key[i % keyLen]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (size_t n = 0; n < len; ++n) {
    a = uint8_t(a + 1);
    b = uint8_t(b + s[a]);
    std::swap(s[a], s[b]);
    buf[n] ^= s[uint8_t(s[a] + s[b])];
  }
}

}  // namespace zy::jet
