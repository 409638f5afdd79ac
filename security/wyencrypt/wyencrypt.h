// libWyEncrypt.so: the credential store. The one database login of the server's libraries and the
// machine's data key, kept in the registry under HKLM\Software\Quorvel Systems\Quorvel Orvane\WyEncrypt
// as machine-scope protected blobs, and encryption of small blobs with that key.
//
// Every export returns a result code; nothing is thrown across them. Counts of the login calls are in
// characters, every other count in bytes. A caller runs as root or under an account (or in a group)
// named in the value "AllowedAccounts" (REG_MULTI_SZ) of the store's key; others get
// E_WYENCRYPT_BAD_ACCOUNT. Other libraries load this one by name and look up GetDbCredentials.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

#define WYENCRYPT_API extern "C" __attribute__((visibility("default")))

// The login: names of 1 to 127 and passwords of 0 to 127 characters from "!" to "}" other than
// " . / : ; \ and the blank. NULL buffers ask for the lengths; with buffers, each count is the room
// besides the terminator, and a stored text longer than that is refused (ERROR_INSUFFICIENT_BUFFER,
// counts set to the lengths, buffers untouched).
WYENCRYPT_API HRESULT GetDbCredentials(WCHAR* szName, DWORD* pcchName, WCHAR* szPassword, DWORD* pcchPassword);
WYENCRYPT_API HRESULT SetDbCredentials(const WCHAR* szName, const WCHAR* szPassword);

// The data key: three-key triple DES, CBC with a zero IV and PKCS #5 padding, no header on a blob.
WYENCRYPT_API HRESULT GenerateSessionKey(BOOL bOverwrite);
// Encryptions: a NULL output asks for the size. The output must hold at least that size.
WYENCRYPT_API HRESULT EncryptDataBlobText(const WCHAR* szText, BYTE* pbOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT EncryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut);
// Decryptions: the output must hold at least the encrypted (for Base64: the decoded) size; the text
// forms put a NUL after the text.
WYENCRYPT_API HRESULT DecryptDataBlobText(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT DecryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut);
// Base64 with CR LF after every 64 characters and after the last line.
WYENCRYPT_API HRESULT EncryptTextBase64(const WCHAR* szText, WCHAR* szOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT DecryptTextBase64(const WCHAR* szBase64, WCHAR* szOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT EncryptBinaryBase64(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT DecryptBinaryBase64(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut);
// The key file: the 36-byte plain key blob (type 8, version 2, algorithm 0x6603, 24 key bytes).
WYENCRYPT_API HRESULT GetSessionKey(const WCHAR* szFile);
WYENCRYPT_API HRESULT SetSessionKey(const WCHAR* szFile);
WYENCRYPT_API HRESULT EncryptBinaryBase64Vb(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut);
WYENCRYPT_API HRESULT DecryptBinaryBase64Vb(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut);

using PFN_GetDbCredentials = HRESULT (*)(WCHAR*, DWORD*, WCHAR*, DWORD*);
