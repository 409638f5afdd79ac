// Conversion helpers of the crypt keeper's source, used by the header decoder and the IMAP back end
// too: a lenient Base64 decoder and the two converters between wide and 8-bit text (UTF-8, the
// machine's 8-bit code page here).
#pragma once

#include <cstdint>
#include <string>

#include "messaging/jov_api.h"

// Decodes standard Base64 leniently: bytes outside the alphabet ("=", white space, line breaks, bytes
// above 0x7F) are skipped; each group of up to four alphabet characters gives its whole bytes (a last
// group shorter than four ends the input). `*size` holds the capacity of `bytes` on entry and the
// length of the whole decoded text on return; nothing is written past the capacity, and a NULL
// `bytes` is a size query. True when `bytes` was given and every byte fit. A NULL `text` or `size`
// gives false and writes nothing.
bool Base64Decode(const char* text, uint32_t length, unsigned char* bytes, uint32_t* size);

// `result` = `text` read as UTF-8 (an invalid sequence gives U+FFFD).
void ConvertToWide(const std::string& text, std::u16string& result);
// `result` = `text` as UTF-8 (an unpaired surrogate gives U+FFFD).
void ConvertToNarrow(const std::u16string& text, std::string& result);
