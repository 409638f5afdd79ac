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
// each control character (C0, DEL, C1) as "\xNN", a backslash as "\\", each byte that is no part of
// valid UTF-8 as "\xNN" and each unpaired surrogate as "\uDNNN". The text shown can neither end,
// hide in, colour nor cut a line, and reads back unambiguously.
std::string Shown(std::string_view utf8);
std::u16string Shown(std::u16string_view utf16);

}  // namespace zy::utf
