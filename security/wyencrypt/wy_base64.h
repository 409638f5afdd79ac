// Base64 as the store writes it: standard alphabet with padding, CR LF after every 64 characters and
// after the last line. Decoding skips CR, LF, tabs and blanks and refuses anything else.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/wintypes.h"

namespace wy {

// Characters of the text for n bytes, without a terminator.
size_t Base64Chars(size_t n);
void Base64Encode(const BYTE* p, size_t n, char16_t* out);  // writes Base64Chars(n) characters
// The decoded bytes into `out` (room for at most 3/4 of `n` bytes); false when the text is not Base64.
bool Base64Decode(const char16_t* text, size_t n, BYTE* out, size_t& written);

}  // namespace wy
