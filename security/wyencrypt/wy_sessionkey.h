// The machine's data key: a three-key triple-DES key kept as the 36-byte plain key blob (type 8,
// version 2, algorithm 0x6603, length 24, then the key bytes), protected in "WyEncryptSessionKey".
// The key is kept in memory, masked, while the store's key is unchanged (see StoreGeneration).
#pragma once

#include "platform/base/wintypes.h"
#include "security/wyencrypt/wy_store.h"

namespace wy {

constexpr HRESULT NTE_BAD_KEY = static_cast<HRESULT>(0x80090003u);
constexpr HRESULT NTE_BAD_DATA = static_cast<HRESULT>(0x80090005u);
constexpr DWORD kKeyBytes = 24;

// The 24 key bytes of the stored key; 0x80070002 when the machine has none.
HRESULT LoadSessionKey(SecureBytes& key);

}  // namespace wy
