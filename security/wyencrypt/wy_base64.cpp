/*
 * Turns bytes into Base64 lines of UTF-16 characters and back. Base64Chars tells the caller how
 * much room Base64Encode needs, line ends included; neither adds a terminator. Base64Decode
 * collects six bits per symbol and emits a byte whenever eight are there.
 */
#include "security/wyencrypt/wy_base64.h"

namespace wy {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLine = 64;

int Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

// 48 bytes give 64 + 2 = 66 characters, 49 give 68 + 4 = 72, and none give 0.
size_t Base64Chars(size_t n) {
  size_t text = (n + 2) / 3 * 4;
  return text + (text + kLine - 1) / kLine * 2;
}

void Base64Encode(const BYTE* p, size_t n, char16_t* out) {
  size_t column = 0;
  auto put = [&](char c) {
    *out++ = static_cast<char16_t>(c);
    if (++column == kLine) {
      *out++ = u'\r';
      *out++ = u'\n';
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (i < n) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  // A last line of exactly 64 characters has had its CR LF from `put`.
  if (column != 0) {
    *out++ = u'\r';
    *out++ = u'\n';
  }
}

bool Base64Decode(const char16_t* text, size_t n, BYTE* out, size_t& written) {
  written = 0;
  uint32_t acc = 0;
  int bits = 0, pads = 0;
  size_t symbols = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n' || c == u'\t' || c == u' ') continue;
    if (c == u'=') {
      ++pads;
      ++symbols;
      continue;
    }
    int v = Value(c);
    if (v < 0 || pads > 0) return false;  // nothing but padding after padding
    ++symbols;
    // Old bits fall off the top; fewer than eight are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<BYTE>(acc >> bits);
    }
  }
  if (symbols % 4 != 0 || pads > 2) return false;
  // One pad follows 18 bits, leaving 2 after two bytes; two pads follow 12 bits, leaving 4 after
  // one byte.
  if (pads > 0 && bits != 2 * pads) return false;
  return true;
}

}  // namespace wy
