/*
 * Forwards the platform's text conversions to the shared utf functions, so callers need only the
 * platform header.
 */
#include "platform/base/text.h"

#include "support/utf.h"

namespace zy {

bool Utf8ToUtf16(std::string_view in, std::u16string& out) { return utf::Utf8ToUtf16(in, out); }
bool Utf16ToUtf8(std::u16string_view in, std::string& out) { return utf::Utf16ToUtf8(in, out); }
std::u16string ToU16(std::string_view in) { return utf::ToU16(in); }
std::string ToU8(std::u16string_view in) { return utf::ToU8(in); }
std::u16string ToU16KeepingBytes(std::string_view in) { return utf::ToU16KeepingBytes(in); }
std::string ToU8KeepingBytes(std::u16string_view in) { return utf::ToU8KeepingBytes(in); }

std::string ShownText(std::string_view utf8) { return utf::Shown(utf8); }
std::u16string ShownText(std::u16string_view utf16) { return utf::Shown(utf16); }

// `s` must not be null, as it is read at once. A surrogate pair counts as two units.
size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace zy
