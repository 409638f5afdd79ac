// GUIDs: the braced upper-case text form, the platform's 16-byte layout, new random values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

inline constexpr GUID GUID_NULL{};

bool IsEqualGUID(REFGUID a, REFGUID b);
bool operator==(const GUID& a, const GUID& b);

// A new random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);

// Writes {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} and a NUL; returns 39, or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// The braced form only, hex digits in either case. NULL gives GUID_NULL.
// Malformed text: CO_E_CLSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString), output untouched.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

namespace zy {

// The braced upper-case text form, 38 characters.
std::u16string GuidToString(const GUID& guid);

// Strict: 8-4-4-4-12 hex digits in either case, with both braces or with none; nothing else around.
bool ParseGuid(std::u16string_view text, GUID& out);

// The platform's byte order: Data1, Data2 and Data3 least significant byte first, then Data4 as is.
std::array<uint8_t, 16> GuidToBytes(const GUID& guid);
GUID GuidFromBytes(const uint8_t* bytes);

// A new random GUID; never GUID_NULL. Throws std::system_error when the system has no random source.
GUID NewGuid();

}  // namespace zy
