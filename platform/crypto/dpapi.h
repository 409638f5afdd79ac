// Machine-scope data protection: CryptProtectData and CryptUnprotectData over AES-256-GCM.
//
// The machine key is 32 random bytes in <root>/crypto/machine.key (mode 0600, folder 0700), made on
// first use: written to a private temporary file, synced, then linked into place, so two processes that
// start at once end up with the one key that won the link, and an existing key is never replaced.
//
// Each blob gets its own salt and nonce; its AES key is HKDF-SHA-256 of the machine key and the salt.
// The header (with the description) and the entropy are authenticated, so a changed byte, a wrong
// entropy or a blob made under another machine root fails and nothing of the plaintext is returned:
//   another machine root's key        NTE_BAD_KEY_STATE (0x8009000B)
//   malformed, altered, wrong entropy ERROR_INVALID_DATA (13)
//   unreadable or damaged key file    NTE_BAD_KEY (0x80090003); the file is left as it is
// Blob layout (little-endian): "ZYDP", version 1, flags (4), key id (8), salt (16), nonce (12),
// description length in characters (4), the description in UTF-16LE, cipher-text length (4), the
// cipher text, the 16-byte tag.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using DATA_BLOB = CRYPTOAPI_BLOB;
using PDATA_BLOB = CRYPTOAPI_BLOB*;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
};

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;
constexpr DWORD CRYPTPROTECT_VERIFY_PROTECTION = 0x40;

constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;

// Every protection is machine scope here; the flags are kept in the blob and bound into it. The
// output (and the description on unprotect) is LocalAlloc'ed and freed by the caller with LocalFree.
// FALSE and the thread's last error on failure.
ZY_PLATFORM_API BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, void* reserved,
                                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out);
ZY_PLATFORM_API BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void* reserved,
                                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out);
