// The wide C-string functions of the Windows run time on char16_t.
//
// The C library's wcs* names belong to its 32-bit wchar_t, so the char16_t forms carry a Wcs prefix
// in namespace zy: wcslen -> zy::WcsLen, _wcsicmp -> zy::WcsICmp, wcscpy_s -> zy::WcsCpyS,
// wcstol -> zy::WcsToL, _wtoi -> zy::WToI, _wcsupr -> zy::WcsUpr, and so on. Casing is that of
// wcase.h; comparisons are ordinal on the unsigned 16-bit units.
#pragma once

#include <cstddef>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif

namespace zy {

// Length in units; NULL counts 0 (as lstrlenW).
ZY_PLATFORM_API size_t WcsLen(const char16_t* s);
ZY_PLATFORM_API size_t WcsNLen(const char16_t* s, size_t max);

// -1, 0 or 1.
ZY_PLATFORM_API int WcsCmp(const char16_t* a, const char16_t* b);
ZY_PLATFORM_API int WcsNCmp(const char16_t* a, const char16_t* b, size_t count);
// _wcsicmp/_wcsnicmp (also the stand-in for lstrcmpiW): both sides lower-cased, as the run time
// does. -1, 0 or 1; a NULL argument gives INT_MAX and errno EINVAL.
ZY_PLATFORM_API int WcsICmp(const char16_t* a, const char16_t* b);
ZY_PLATFORM_API int WcsNICmp(const char16_t* a, const char16_t* b, size_t count);

// wcscpy_s, wcsncpy_s, wcscat_s: 0, or EINVAL / ERANGE with `dest` emptied when it can be.
// WcsNCpyS with count _TRUNCATE copies what fits and returns STRUNCATE when it had to cut.
constexpr int kStruncate = 80;  // STRUNCATE
ZY_PLATFORM_API int WcsCpyS(char16_t* dest, size_t size, const char16_t* src);
ZY_PLATFORM_API int WcsNCpyS(char16_t* dest, size_t size, const char16_t* src, size_t count);
ZY_PLATFORM_API int WcsCatS(char16_t* dest, size_t size, const char16_t* src);

// _wcsupr/_wcslwr: in place; return `s`.
ZY_PLATFORM_API char16_t* WcsUpr(char16_t* s);
ZY_PLATFORM_API char16_t* WcsLwr(char16_t* s);

// _wtoi/_wtol: leading white space, a sign, decimal digits; clamped to the type's range on overflow
// (errno ERANGE). Digits are the ASCII ones.
ZY_PLATFORM_API int WToI(const char16_t* s);
ZY_PLATFORM_API LONG WToL(const char16_t* s);
// wcstol/wcstoul with the Windows 32-bit long: base 0 or 2..36 ("0x" prefix for 16, octal for a
// leading 0 with base 0). Out of range: LONG_MIN/LONG_MAX or ULONG_MAX and errno ERANGE; a minus
// sign before an unsigned number negates it. `end` (optional) points past the last digit used, or
// at `s` when there was none.
ZY_PLATFORM_API LONG WcsToL(const char16_t* s, char16_t** end, int base);
ZY_PLATFORM_API ULONG WcsToUL(const char16_t* s, char16_t** end, int base);

// Searches; NULL when nothing is found. The terminating NUL can be found by WcsChr/WcsRChr.
ZY_PLATFORM_API const char16_t* WcsChr(const char16_t* s, char16_t c);
ZY_PLATFORM_API const char16_t* WcsRChr(const char16_t* s, char16_t c);
ZY_PLATFORM_API const char16_t* WcsStr(const char16_t* s, const char16_t* find);
ZY_PLATFORM_API const char16_t* WcsPBrk(const char16_t* s, const char16_t* set);
ZY_PLATFORM_API char16_t* WcsChr(char16_t* s, char16_t c);
ZY_PLATFORM_API char16_t* WcsRChr(char16_t* s, char16_t c);
ZY_PLATFORM_API char16_t* WcsStr(char16_t* s, const char16_t* find);
ZY_PLATFORM_API char16_t* WcsPBrk(char16_t* s, const char16_t* set);
// Length of the leading run of units in / not in `set`.
ZY_PLATFORM_API size_t WcsSpn(const char16_t* s, const char16_t* set);
ZY_PLATFORM_API size_t WcsCSpn(const char16_t* s, const char16_t* set);

}  // namespace zy
