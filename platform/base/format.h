// The platform's printf-style formatter, with the semantics of the Windows C run time for narrow
// (char, UTF-8) and wide (char16_t, UTF-16) formats. Every format text of the system goes through it.
//
// Conversions: %d %i %u %o %x %X %c %C %s %S %p %f %F %e %E %g %G %a %A %%, flags "-+ #0", width and
// precision (also '*'), size prefixes h hh l ll I I32 I64 z t j L w.
//   - In a narrow format %s/%c take narrow text, %S/%C wide; in a wide format it is the other way
//     round. %hs/%hc are always narrow, %ls/%lc/%ws/%wc always wide. Text of the other width is
//     converted (UTF-8 <-> UTF-16, an invalid sequence becomes U+FFFD).
//   - l is 32 bits (a Windows LONG); ll and I64 are 64 bits; I, z, t and j are pointer-sized.
//   - A NULL text prints "(null)". %p prints 16 upper-case hex digits.
//   - %n is refused, and so is an unknown conversion or a format ending in a single '%': the call
//     fails (-1 from the C-style forms, an empty result from the string forms).
//   - A width counts units of the output (bytes, or 16-bit units for wide output). The precision of
//     a text counts units of the argument's own text, and its cut never splits a character.
//   - The window-manager forms (wsprintfA/W) accept the same conversions as the others.
//   - Floating-point items are the C library's (two-digit exponents, glibc's %a).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

namespace zy {

// Formats into `out` (replacing it). False on a refused format or an output of more than INT_MAX
// units; `out` is then empty.
ZY_PLATFORM_API bool VFormatTo(std::string& out, const char* fmt, va_list args);
ZY_PLATFORM_API bool VFormatTo(std::u16string& out, const char16_t* fmt, va_list args);

ZY_PLATFORM_API std::string VFormatA(const char* fmt, va_list args);
ZY_PLATFORM_API std::u16string VFormatW(const char16_t* fmt, va_list args);
ZY_PLATFORM_API std::string FormatA(const char* fmt, ...);
ZY_PLATFORM_API std::u16string FormatW(const char16_t* fmt, ...);

}  // namespace zy

// C-style bounded forms with the Windows names and results. Counts and sizes are in units of the
// buffer (bytes or 16-bit characters). Errors of the secure forms set errno (EINVAL, ERANGE).
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif

// Length on success. When the text has exactly `count` units it is stored without a NUL and
// `count` is returned; when it is longer, `count` units are stored without a NUL and -1 is returned.
// A NULL buffer with count 0 returns the length the text needs.
ZY_PLATFORM_API int _vsnprintf(char* buffer, size_t count, const char* fmt, va_list args);
ZY_PLATFORM_API int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* fmt, va_list args);
ZY_PLATFORM_API int _snprintf(char* buffer, size_t count, const char* fmt, ...);
ZY_PLATFORM_API int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* fmt, ...);

// Length on success; a text that does not fit (with its NUL) is an error: empty buffer, -1, ERANGE.
ZY_PLATFORM_API int vsprintf_s(char* buffer, size_t size, const char* fmt, va_list args);
ZY_PLATFORM_API int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* fmt, va_list args);
ZY_PLATFORM_API int sprintf_s(char* buffer, size_t size, const char* fmt, ...);
ZY_PLATFORM_API int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* fmt, ...);

// Stores at most `count` units (as many as fit with the NUL for _TRUNCATE), always NUL-terminated;
// -1 when the text was cut. A `count` of `size` or more that does not fit is an error as in
// sprintf_s.
ZY_PLATFORM_API int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* fmt, va_list args);
ZY_PLATFORM_API int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* fmt, va_list args);
ZY_PLATFORM_API int _snprintf_s(char* buffer, size_t size, size_t count, const char* fmt, ...);
ZY_PLATFORM_API int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* fmt, ...);

// The window manager's forms: the buffer holds at most 1024 units with the NUL; a longer text is cut
// to 1023 units. Returns the units stored without the NUL.
ZY_PLATFORM_API int wvsprintfA(char* buffer, const char* fmt, va_list args);
ZY_PLATFORM_API int wvsprintfW(WCHAR* buffer, const WCHAR* fmt, va_list args);
ZY_PLATFORM_API int wsprintfA(char* buffer, const char* fmt, ...);
ZY_PLATFORM_API int wsprintfW(WCHAR* buffer, const WCHAR* fmt, ...);
