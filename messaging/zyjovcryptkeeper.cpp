/*
 * Decodes Base64 text to bytes and converts strings between UTF-8 and UTF-16. The decoder gathers
 * six bits a character and flushes at every fourth, then once for a short last group.
 */
#include "messaging/zyjovcryptkeeper.h"

#include "platform/base/text.h"

namespace {

// The value of an alphabet character, or -1.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool Base64Decode(const char* text, uint32_t length, unsigned char* bytes, uint32_t* size) {
  if (text == nullptr || size == nullptr) return false;
  const uint32_t capacity = *size;
  uint32_t total = 0;
  bool fits = bytes != nullptr;
  uint32_t group = 0;  // the bits of the group so far
  int count = 0;       // characters in the group
  // Moves a short group up to 24 bits, then writes its whole bytes. "QQ==" has two characters, 16
  // and 16: group 1040, shifted by 12, gives 65 ("A") as its top byte, and 2 * 6 / 8 is 1 byte.
  auto flush = [&](int characters) {
    const int produced = characters * 6 / 8;
    unsigned char out[3];
    const uint32_t bits = group << (6 * (4 - characters));
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
    if (fits && static_cast<uint64_t>(total) + produced <= capacity) {
      for (int i = 0; i < produced; ++i) bytes[total + i] = out[i];
    } else {
      // Once a group does not fit, no later one is written either, but the total still counts
      // them.
      fits = false;
    }
    total += static_cast<uint32_t>(produced);
  };
  for (uint32_t i = 0; i < length; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      flush(4);
      group = 0;
      count = 0;
    }
  }
  if (count > 0) flush(count);
  *size = total;
  return fits;
}

void ConvertToWide(const std::string& text, std::u16string& result) { result = zy::ToU16(text); }

void ConvertToNarrow(const std::u16string& text, std::string& result) { result = zy::ToU8(text); }
