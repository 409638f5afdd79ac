// UTF-16 text (the platform's wide text) and UTF-8 (its ANSI code page here).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace zy {

// Strict conversions: false on invalid UTF-8 or an unpaired surrogate, `out` is then unspecified.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Lenient conversions: each invalid sequence becomes U+FFFD.
std::u16string ToU16(std::string_view in);
std::string ToU8(std::u16string_view in);

// Length of a NUL-terminated wide text, in 16-bit units.
size_t WideLength(const WCHAR* s);

}  // namespace zy
