// UTF-8 and UTF-16 conversions.
#pragma once

#include <string>
#include <string_view>

namespace zy::utf {

// Strict: false on invalid UTF-8 (overlong forms, encoded surrogates, beyond U+10FFFF, cut
// sequences) or an unpaired surrogate; `out` is then unspecified.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Lenient: each invalid sequence (one byte of bad UTF-8, one unpaired surrogate) becomes U+FFFD.
std::u16string ToU16(std::string_view in);
std::string ToU8(std::u16string_view in);

// Bytes ToU8 makes of `in`.
size_t Utf8Length(std::u16string_view in);

// A value from outside (a name, an alias, a path made of them) as a log or console line shows it:
// each C0 control and DEL as "\xNN" (below 0x80), each byte that is no part of valid UTF-8 as "\xNN"
// (0x80 and up), each C1 control, bidi control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) and line or paragraph separator (U+2028, U+2029) as "\uNNNN", each unpaired surrogate as
// "\uDNNN", a backslash as "\\". The text shown can neither end, hide in, colour, reorder nor cut a
// line, and reads back unambiguously: a byte and a character never show alike.
std::string Shown(std::string_view utf8);
std::u16string Shown(std::u16string_view utf16);

}  // namespace zy::utf
