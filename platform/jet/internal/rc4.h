// RC4 keystream, used only to mask the header area of the database-definition page.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zy::jet {

// XORs buf with the RC4 keystream of key (masking and unmasking are the same operation).
void Rc4Apply(const uint8_t* key, size_t keyLen, uint8_t* buf, size_t len);

}  // namespace zy::jet
