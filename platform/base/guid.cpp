/*
 * Creates, compares, prints and parses GUIDs. The COM-style functions are thin layers over the zy
 * ones: text input goes through ParseGuid, text output through GuidToString, and random bytes
 * become a GUID through GuidFromBytes. NewGuid goes the other way and wraps CoCreateGuid, turning
 * its failure into an exception.
 */
#include "platform/base/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the remainder until all 16 are there.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  // Byte 7 is the high byte of Data3 because GuidFromBytes reads the low byte first. 0xAB becomes
  // 0x4B, so the third text group starts with 4.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4: high nibble of Data3
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  *pguid = zy::GuidFromBytes(bytes);
  return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // 39 is the 38 characters of the braced form plus the NUL.
  if (!lpsz || cchMax < 39) return 0;
  const std::u16string text = zy::GuidToString(rguid);
  std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return 39;
}

namespace {

// The caller chooses the code for malformed text, the only point where the CLSID and IID forms
// differ. Parsing into a local leaves the output untouched on failure.
HRESULT FromBracedText(LPCOLESTR lpsz, GUID* out, HRESULT malformed) {
  if (!out) return E_INVALIDARG;
  if (!lpsz) {
    *out = GUID_NULL;
    return S_OK;
  }
  const std::u16string_view text(lpsz);
  GUID g;
  // The length test shuts out the 36-character form without braces, which ParseGuid would accept.
  if (text.size() != 38 || !zy::ParseGuid(text, g)) return malformed;
  *out = g;
  return S_OK;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) { return FromBracedText(lpsz, pclsid, CO_E_CLSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) { return FromBracedText(lpsz, lpiid, E_INVALIDARG); }

namespace zy {

std::u16string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(buf, buf + 38);
}

bool ParseGuid(std::u16string_view text, GUID& out) {
  // A text with just one brace has 37 characters and fails the length test below.
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // Digits in text order; the hyphens must stand exactly between the groups.
  uint8_t digits[32];
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The hyphens follow groups of 8, 4, 4 and 4 digits. Skipping these four places leaves exactly
    // 32 digits, which fill the array.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != u'-') return false;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    digits[n++] = static_cast<uint8_t>(v);
  }
  // Joins hex digits with the first as the most significant: 1 and F give 1 * 16 + 15 = 31.
  auto number = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = first; i < first + count; ++i) v = (v << 4) | digits[i];
    return v;
  };
  GUID g;
  g.Data1 = number(0, 8);
  g.Data2 = static_cast<WORD>(number(8, 4));
  g.Data3 = static_cast<WORD>(number(12, 4));
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(number(16 + 2 * i, 2));
  out = g;
  return true;
}

// Shifting instead of copying memory fixes the byte order on any host: a Data1 of 0x00112233 is
// stored as 33 22 11 00.
std::array<uint8_t, 16> GuidToBytes(const GUID& g) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
  std::memcpy(b.data() + 8, g.Data4, 8);
  return b;
}

// Reads exactly 16 bytes, the inverse of GuidToBytes. The bytes of Data1 are widened to DWORD
// first, so that the top one is not shifted into the sign bit of an int.
GUID GuidFromBytes(const uint8_t* b) {
  GUID g;
  g.Data1 = static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
            static_cast<DWORD>(b[3]) << 24;
  g.Data2 = static_cast<WORD>(b[4] | b[5] << 8);
  g.Data3 = static_cast<WORD>(b[6] | b[7] << 8);
  std::memcpy(g.Data4, b + 8, 8);
  return g;
}

GUID NewGuid() {
  GUID g;
  // The argument is not null, so only getrandom can have failed, and errno still holds its reason.
  if (FAILED(CoCreateGuid(&g))) throw std::system_error(errno, std::generic_category(), "getrandom");
  return g;
}

}  // namespace zy
