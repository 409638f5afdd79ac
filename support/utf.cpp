#include "support/utf.h"

#include <cstdint>
#include <type_traits>

namespace zy::utf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; returns false (and skips one byte) on an invalid sequence.
bool DecodeUtf8(std::string_view in, size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(in[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return false;
  }
  if (i + len > in.size()) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(in[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  return true;
}

void EncodeUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool DecodeUtf16(std::u16string_view in, size_t& i, char32_t& cp) {
  const char16_t u = in[i++];
  if (u < 0xD800 || u > 0xDFFF) {
    cp = u;
    return true;
  }
  if (u <= 0xDBFF && i < in.size() && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
    cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i++] - 0xDC00);
    return true;
  }
  return false;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Most text is ASCII: a run of it is copied in one step, not a code point at a time.
template <typename In, typename Out>
void CopyAscii(In in, size_t& i, Out& out) {
  size_t end = i;
  while (end < in.size() && static_cast<uint32_t>(in[end]) < 0x80) ++end;
  if (end == i) return;
  const size_t at = out.size();
  out.resize(at + (end - i));
  for (size_t k = 0; i < end; ++i, ++k) out[at + k] = static_cast<typename Out::value_type>(in[i]);
}

template <bool Strict>
bool U8To16(std::string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    CopyAscii(in, i, out);
    if (i == in.size()) break;
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) {
      if (Strict) return false;
      cp = kReplacement;
    }
    EncodeUtf16(cp, out);
  }
  return true;
}

template <bool Strict>
bool U16To8(std::u16string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size();) {
    CopyAscii(in, i, out);
    if (i == in.size()) break;
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) {
      if (Strict) return false;
      cp = kReplacement;
    }
    EncodeUtf8(cp, out);
  }
  return true;
}

// C0 and DEL: ASCII, so "\xNN" never meets the escape of a byte of no valid UTF-8 (0x80 and up).
bool IsAsciiControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// Characters that end a line, or reorder what follows them in a viewer that honours them, without
// showing themselves: C1 (NEL among them), the line and paragraph separators and the bidi controls.
bool IsHiddenControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The escape of one code point or byte of a shown value, appended to `out` (UTF-8 or UTF-16).
template <typename Out>
void Escape(const char* prefix, uint32_t value, int digits, Out& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = prefix; *p != '\0'; ++p) out.push_back(static_cast<typename Out::value_type>(*p));
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(static_cast<typename Out::value_type>(kHex[(value >> shift) & 15]));
}

bool Decode(std::string_view in, size_t& i, char32_t& cp) { return DecodeUtf8(in, i, cp); }
bool Decode(std::u16string_view in, size_t& i, char32_t& cp) { return DecodeUtf16(in, i, cp); }

// A unit that is no part of valid text shows as its value: a byte as "\xNN", an unpaired surrogate
// as "\uDNNN". A hidden control shows as its code point, "\u0085", so that it never reads as a byte.
template <typename Char>
std::basic_string<Char> ShownIn(std::basic_string_view<Char> in) {
  constexpr bool kWide = sizeof(Char) == 2;
  std::basic_string<Char> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const size_t at = i;
    char32_t cp;
    if (!Decode(in, i, cp)) {
      Escape(kWide ? "\\u" : "\\x", static_cast<std::make_unsigned_t<Char>>(in[at]), kWide ? 4 : 2, out);
    } else if (cp == U'\\') {
      out.append(2, static_cast<Char>('\\'));
    } else if (IsAsciiControl(cp)) {
      Escape("\\x", cp, 2, out);
    } else if (IsHiddenControl(cp)) {
      Escape("\\u", cp, 4, out);
    } else {
      out.append(in.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace

std::string Shown(std::string_view in) { return ShownIn(in); }
std::u16string Shown(std::u16string_view in) { return ShownIn(in); }

bool Utf8ToUtf16(std::string_view in, std::u16string& out) { return U8To16<true>(in, out); }
bool Utf16ToUtf8(std::u16string_view in, std::string& out) { return U16To8<true>(in, out); }

std::u16string ToU16(std::string_view in) {
  std::u16string out;
  U8To16<false>(in, out);
  return out;
}

std::string ToU8(std::u16string_view in) {
  std::string out;
  U16To8<false>(in, out);
  return out;
}

size_t Utf8Length(std::u16string_view in) {
  size_t n = 0;
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) cp = kReplacement;
    n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return n;
}

}  // namespace zy::utf
