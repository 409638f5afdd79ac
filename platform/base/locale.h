// Locale facts the system asks the platform for. Only the abbreviated language name is kept here:
// the three letters of every published locale id (locale_abbreviations.inc), as data.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

using LCTYPE = uint32_t;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x00000003;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// The value of `type` for `locale` into `data` (room for `size` characters with the terminator);
// the characters written with the terminator, or 0 with the last error set: ERROR_INVALID_PARAMETER
// for an id the list does not hold, ERROR_INVALID_FLAGS for any other type, ERROR_INSUFFICIENT_BUFFER
// when it does not fit. A size of 0 gives the size needed. The machine's default locales (0, 0x400,
// 0x800) are US English; there are no user overrides.
ZY_PLATFORM_API int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
