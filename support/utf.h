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

// Lenient, and lossless for bytes: each byte NN of no valid UTF-8 becomes the lone surrogate U+DCNN,
// and each lone U+DC80 to U+DCFF becomes its byte again (another unpaired surrogate becomes U+FFFD).
// Text read from outside as bytes passes through UTF-16 and back unchanged.
std::u16string ToU16KeepingBytes(std::string_view in);
std::string ToU8KeepingBytes(std::u16string_view in);

// Bytes ToU8 makes of `in`.
size_t Utf8Length(std::u16string_view in);

// A value from outside (a name, an alias, a path made of them) as a log or console line shows it:
// each C0 control and DEL as "\xNN" (below 0x80), each byte that is no part of valid UTF-8 as "\xNN"
// (0x80 and up), also when ToU16KeepingBytes carried it (a lone U+DC80 to U+DCFF), each C1 control,
// format character (Unicode category Cf: zero-width characters, the soft hyphen, the byte order mark,
// bidi controls, tag characters, ...) and line or paragraph separator (U+2028, U+2029) as "\uNNNN"
// (beyond the basic plane as its two UTF-16 units, "\uDB40\uDC01"), each other unpaired surrogate as
// "\uDNNN", a backslash as "\\". The text shown can neither end, hide in, colour, reorder nor cut a
// line, and reads back unambiguously: a byte and a character never show alike.
std::string Shown(std::string_view utf8);
std::u16string Shown(std::u16string_view utf16);

}  // namespace zy::utf
