// Casing and case-insensitive comparison of UTF-16 text (the wide C-string forms are in wcstr.h).
//
// Casing is Unicode's simple case mapping of single 16-bit units, whatever the process locale:
// characters outside the Basic Multilingual Plane (surrogate pairs) are left as they are.
// Comparisons are ordinal on the unsigned 16-bit units.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/api.h"

namespace zy {

ZY_PLATFORM_API char16_t ToUpper(char16_t c);
ZY_PLATFORM_API char16_t ToLower(char16_t c);
ZY_PLATFORM_API std::u16string ToUpper(std::u16string_view s);
ZY_PLATFORM_API std::u16string ToLower(std::u16string_view s);

// White space for trimming and number parsing: ASCII tab to carriage return and blank, and the
// Unicode spaces of the C.UTF-8 locale (the no-break spaces are not white space there).
ZY_PLATFORM_API bool IsSpace(char16_t c);

// Case-insensitive order of names (registry keys and values, fields): both sides upper-cased, then
// compared unit by unit. Negative, 0 or positive.
ZY_PLATFORM_API int CompareNoCase(std::u16string_view a, std::u16string_view b);
ZY_PLATFORM_API bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Whether s begins with prefix, compared as EqualNoCase compares.
inline bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// The same for protocol text (header and reply lines): ASCII letters only, whatever the locale.
inline bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace zy
