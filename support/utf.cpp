#include "support/utf.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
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

// What a conversion does with what is no valid text: fails (Strict), puts U+FFFD in its place
// (Replace), or carries a stray byte NN as the lone surrogate U+DCNN and such a surrogate back as the
// byte (Carry), so that bytes of no encoding pass through UTF-16 unchanged.
enum class Invalid { Strict, Replace, Carry };

// The lone surrogates that carry a stray byte (0x80 to 0xFF; a byte below 0x80 is always text).
constexpr char16_t kCarriedFirst = 0xDC80, kCarriedLast = 0xDCFF;
bool IsCarriedByte(char16_t u) { return u >= kCarriedFirst && u <= kCarriedLast; }

template <Invalid Mode>
bool U8To16(std::string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    CopyAscii(in, i, out);
    if (i == in.size()) break;
    const size_t at = i;
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) {
      if (Mode == Invalid::Strict) return false;
      cp = Mode == Invalid::Carry ? 0xDC00 + static_cast<unsigned char>(in[at]) : kReplacement;
    }
    EncodeUtf16(cp, out);
  }
  return true;
}

template <Invalid Mode>
bool U16To8(std::u16string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size();) {
    CopyAscii(in, i, out);
    if (i == in.size()) break;
    const size_t at = i;
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) {
      if (Mode == Invalid::Strict) return false;
      if (Mode == Invalid::Carry && IsCarriedByte(in[at])) {
        out.push_back(static_cast<char>(in[at] & 0xFF));
        continue;
      }
      cp = kReplacement;
    }
    EncodeUtf8(cp, out);
  }
  return true;
}

// C0 and DEL: ASCII, so "\xNN" never meets the escape of a byte of no valid UTF-8 (0x80 and up).
bool IsAsciiControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// The format characters (general category Cf, Unicode 15.0): zero-width characters, the soft hyphen,
// the byte order mark, the bidi controls, the prepended number signs and the tag characters show
// nothing of themselves, yet make two names that look alike differ or reorder what follows them.
struct Range {
  char32_t first, last;
};
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE007F},  // the whole tags block, its unassigned code points too
};

bool IsFormatCharacter(char32_t cp) {
  const Range* end = std::end(kFormatCharacters);
  const Range* r = std::lower_bound(std::begin(kFormatCharacters), end, cp,
                                    [](const Range& range, char32_t c) { return range.last < c; });
  return r != end && cp >= r->first;
}

// Characters that end a line, or hide or reorder text in a viewer, without showing themselves: C1
// (NEL among them), the line and paragraph separators and the format characters.
bool IsHiddenControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || IsFormatCharacter(cp);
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

// The escape of a hidden code point: "\uNNNN", beyond the basic plane its two UTF-16 units.
template <typename Out>
void EscapeCodePoint(char32_t cp, Out& out) {
  if (cp < 0x10000) return Escape("\\u", cp, 4, out);
  Escape("\\u", 0xD800 + ((cp - 0x10000) >> 10), 4, out);
  Escape("\\u", 0xDC00 + ((cp - 0x10000) & 0x3FF), 4, out);
}

// A unit that is no part of valid text shows as its value: a byte as "\xNN", an unpaired surrogate
// as "\uDNNN", but one that carries a stray byte (U+DC80 to U+DCFF) as that byte, "\xNN", so the
// byte shows alike however it came. A hidden control shows as its code point, "\u0085", so that it
// never reads as a byte.
template <typename Char>
std::basic_string<Char> ShownIn(std::basic_string_view<Char> in) {
  constexpr bool kWide = sizeof(Char) == 2;
  std::basic_string<Char> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const size_t at = i;
    char32_t cp;
    if (!Decode(in, i, cp)) {
      const auto unit = static_cast<std::make_unsigned_t<Char>>(in[at]);
      if (!kWide || IsCarriedByte(static_cast<char16_t>(unit)))
        Escape("\\x", unit & 0xFF, 2, out);
      else
        Escape("\\u", unit, 4, out);
    } else if (cp == U'\\') {
      out.append(2, static_cast<Char>('\\'));
    } else if (IsAsciiControl(cp)) {
      Escape("\\x", cp, 2, out);
    } else if (IsHiddenControl(cp)) {
      EscapeCodePoint(cp, out);
    } else {
      out.append(in.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace

std::string Shown(std::string_view in) { return ShownIn(in); }
std::u16string Shown(std::u16string_view in) { return ShownIn(in); }

bool Utf8ToUtf16(std::string_view in, std::u16string& out) { return U8To16<Invalid::Strict>(in, out); }
bool Utf16ToUtf8(std::u16string_view in, std::string& out) { return U16To8<Invalid::Strict>(in, out); }

std::u16string ToU16(std::string_view in) {
  std::u16string out;
  U8To16<Invalid::Replace>(in, out);
  return out;
}

std::string ToU8(std::u16string_view in) {
  std::string out;
  U16To8<Invalid::Replace>(in, out);
  return out;
}

std::u16string ToU16KeepingBytes(std::string_view in) {
  std::u16string out;
  U8To16<Invalid::Carry>(in, out);
  return out;
}

std::string ToU8KeepingBytes(std::u16string_view in) {
  std::string out;
  U16To8<Invalid::Carry>(in, out);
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
