// UTF-16 text (the platform's wide text) and UTF-8 (its ANSI code page here).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

namespace zy {

// Strict conversions: false on invalid UTF-8 or an unpaired surrogate, `out` is then unspecified.
ZY_PLATFORM_API bool Utf8ToUtf16(std::string_view in, std::u16string& out);
ZY_PLATFORM_API bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Lenient conversions: each invalid sequence becomes U+FFFD.
ZY_PLATFORM_API std::u16string ToU16(std::string_view in);
ZY_PLATFORM_API std::string ToU8(std::u16string_view in);

// Lossless for bytes: a byte of no valid UTF-8 passes through UTF-16 as a lone surrogate and back
// (support/utf.h says how). For text read as bytes that may be shown or asked for again.
ZY_PLATFORM_API std::u16string ToU16KeepingBytes(std::string_view in);
ZY_PLATFORM_API std::string ToU8KeepingBytes(std::u16string_view in);

// A value from outside (a name, an alias, a path made of them) as every log and console line shows
// it: C0 controls and DEL as "\xNN", a byte of no valid UTF-8 as "\xNN" (0x80 and up, also one
// carried through UTF-16), C1 controls, format characters (zero-width, BOM, soft hyphen, bidi, tags)
// and the line and paragraph separators as "\uNNNN", an unpaired surrogate as "\uDNNN", a backslash
// as "\\" (support/utf.h says which characters).
ZY_PLATFORM_API std::string ShownText(std::string_view utf8);
ZY_PLATFORM_API std::u16string ShownText(std::u16string_view utf16);

// Length of a NUL-terminated wide text, in 16-bit units.
ZY_PLATFORM_API size_t WideLength(const WCHAR* s);

}  // namespace zy
