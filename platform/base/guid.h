// GUIDs: the braced upper-case text form, the platform's 16-byte layout, new random values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

inline constexpr GUID GUID_NULL{};

ZY_PLATFORM_API bool IsEqualGUID(REFGUID a, REFGUID b);
ZY_PLATFORM_API bool operator==(const GUID& a, const GUID& b);

// A new random (version 4) GUID.
ZY_PLATFORM_API HRESULT CoCreateGuid(GUID* pguid);

// Writes {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} and a NUL; returns 39, or 0 when cchMax is below 39.
ZY_PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// The braced form only, hex digits in either case. NULL gives GUID_NULL.
// Malformed text: CO_E_CLSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString), output untouched.
ZY_PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
ZY_PLATFORM_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

namespace zy {

// The braced upper-case text form, 38 characters.
ZY_PLATFORM_API std::u16string GuidToString(const GUID& guid);

// Strict: 8-4-4-4-12 hex digits in either case, with both braces or with none; nothing else around.
ZY_PLATFORM_API bool ParseGuid(std::u16string_view text, GUID& out);

// The platform's byte order: Data1, Data2 and Data3 least significant byte first, then Data4 as is.
ZY_PLATFORM_API std::array<uint8_t, 16> GuidToBytes(const GUID& guid);
ZY_PLATFORM_API GUID GuidFromBytes(const uint8_t* bytes);

// A new random GUID; never GUID_NULL. Throws std::system_error when the system has no random source.
ZY_PLATFORM_API GUID NewGuid();

}  // namespace zy
