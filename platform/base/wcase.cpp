/*
 * Cases, classifies and compares UTF-16 text one 16-bit unit at a time. ASCII is decided by
 * arithmetic; other units go through a C.UTF-8 locale shared by the functions here, and surrogates
 * pass through uncased. The string forms and the comparisons build on the single-unit ToUpper and
 * ToLower, so a string keeps its length.
 */
#include "platform/base/wcase.h"

#include <locale.h>
#include <wctype.h>

namespace zy {
namespace {

// The C.UTF-8 character classes, independent of the process's own locale; NULL when the C library
// has no such locale, and then only ASCII letters are cased.
locale_t UnicodeLocale() {
  // Created once on first use and kept for the life of the process, so callers must not free it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  const locale_t locale = UnicodeLocale();
  if (locale == locale_t{} || IsSurrogate(c)) return c;
  const wint_t u = towupper_l(c, locale);
  // A mapping that does not fit one unit is dropped and the character kept.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  const locale_t locale = UnicodeLocale();
  if (locale == locale_t{} || IsSurrogate(c)) return c;
  const wint_t l = towlower_l(c, locale);
  return l <= 0xFFFF ? static_cast<char16_t>(l) : c;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = ToUpper(c);
  return out;
}

std::u16string ToLower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = ToLower(c);
  return out;
}

bool IsSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0D);
  const locale_t locale = UnicodeLocale();
  return locale != locale_t{} && !IsSurrogate(c) && iswspace_l(c, locale) != 0;
}

// Upper-casing affects the order: '_' (0x5F) sorts after the letters here, but before them in
// WcsICmp, which lower-cases.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToUpper(a[i]);
    const char16_t y = ToUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace zy
