// Sealtone: signing and encryption of audio files for their recipients, over a small handle-based
// crypto provider interface. Flat C exports; every operation reports failure through its result
// (0 / -1, or a handle / NULL) and never throws. Buffers the library hands out come from its own memory
// manager and are freed with MemFreeEx.
#pragma once

#include <cstdint>

#include "platform/base/wintypes.h"

// C linkage keeps the exported names unmangled and rules out overloads. The attribute exports them
// even when the library is built with hidden visibility.
#define SEALTONE_API extern "C" __attribute__((visibility("default")))

using HANDLE = void*;
using HINSTANCE = void*;
using ALG_ID = uint32_t;
using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;
using HCERTSTORE = void*;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using FOURCC = DWORD;

// Only declared here: callers can hold the handles but not look inside, and the two pointer types
// cannot be mixed up, unlike the handles that are plain void*.
struct SEALTONE_CRYPTO;
struct SEALTONE_JOB;
using HCRYPTO = SEALTONE_CRYPTO*;
using HSEALTONEO = SEALTONE_JOB*;

// ---- constants --------------------------------------------------------------------------------------
constexpr DWORD SEALTONE_CRYPTO_VERSION = 0x100;
constexpr DWORD SEALTONE_JOB_VERSION = 0x101;

constexpr DWORD PROV_RSA_FULL = 1;
// CryptoAPI algorithm numbers are put together from a class, a type and an index: 0x6603 is 0x6000
// (data encryption) + 0x0600 (block cipher) + 3. The hash algorithms below have class 0x8000 and
// no type.
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
// Both RSA numbers have the type 0x0400 and differ only in class: 0x2000 for signatures, 0xA000
// for key exchange.
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;

constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_SILENT = 0x40;

// Numbers for the two key pairs of a container, not bits: they must not be joined.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
// A SIMPLEBLOB holds a session key encrypted with an exchange key; a PUBLICKEYBLOB holds a public
// key, unencrypted.
constexpr DWORD SIMPLEBLOB = 1;
constexpr DWORD PUBLICKEYBLOB = 6;

constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
// In CryptoAPI the high word of a find type names the comparison and the low word the part
// compared: 4 the issuer, 7 the subject. 0x20007 is therefore comparison 2 on the subject.
constexpr DWORD CERT_FIND_ISSUER_NAME = 0x20004;
constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x20007;
constexpr DWORD CERT_FIND_ISSUER_ATTR = 0x30004;
constexpr DWORD CERT_FIND_SUBJECT_ATTR = 0x30007;
constexpr DWORD CERT_FIND_PUBLIC_KEY = 0x60000;
constexpr DWORD CERT_FIND_ISSUER_STR_W = 0x80004;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = 0x80007;
constexpr DWORD CERT_FIND_SUBJECT_CERT = 0xB0000;

// Job flags (SealtoneoInit and the party setters) and process flags (SealtoneoProcess).
constexpr DWORD SEALTONEO_MACHINE = 2;
// Same value as SEALTONEO_SIGN, just as SEALTONEO_MACHINE equals SEALTONEO_DECRYPT. Job flags and
// process flags are separate sets and must not be passed for each other.
constexpr DWORD SEALTONEO_SILENT = 4;
// Distinct bits, so one value can carry more than one: ENCRYPT | SIGN is 1 | 4 = 5.
constexpr DWORD SEALTONEO_ENCRYPT = 1;
constexpr DWORD SEALTONEO_DECRYPT = 2;
constexpr DWORD SEALTONEO_SIGN = 4;
constexpr DWORD SEALTONEO_VERIFY = 8;

// ---- certificates -----------------------------------------------------------------------------------
struct CRYPT_DATA_BLOB {
  // Length in bytes. DER data can contain zero bytes, so the end cannot be found from the data.
  DWORD cbData;
  BYTE* pbData;
};

// Names, serial number and public key information in their DER encodings.
struct CERT_INFO {
  CRYPT_DATA_BLOB SerialNumber;
  CRYPT_DATA_BLOB Issuer;
  CRYPT_DATA_BLOB Subject;
  CRYPT_DATA_BLOB SubjectPublicKeyInfo;
};

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;  // X509_ASN_ENCODING | PKCS_7_ASN_ENCODING
  BYTE* pbCertEncoded;       // DER
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};

// ---- streams ----------------------------------------------------------------------------------------
// An I/O procedure gets the open stream's MMIOINFO (as its first argument) and one message; adwInfo holds
// the three information words the caller gave with the procedure. It keeps lDiskOffset current.
using LPMMIOPROC = LRESULT (*)(LPSTR lpmmioinfo, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// One of these lives as long as the open stream and is passed with each message. Stream in
// riff.cpp fills in the flags, the procedure and any information words before the open message, so
// the procedure can use them from the start. It may also keep its own state in adwInfo, as
// FileIoProc does with its descriptor.
struct MMIOINFO {
  DWORD dwFlags;  // MMIO_READ / MMIO_READWRITE, | MMIO_CREATE
  LPMMIOPROC pIOProc;
  LONG lDiskOffset;
  // 32 bits each, so a 64-bit pointer takes two of them, as in MemoryStream::Info.
  DWORD adwInfo[3];
};

// A short count is allowed, and Stream asks again for the rest. 0 means the end, which
// Stream::ReadAt takes as a failure because it wants every byte.
constexpr UINT MMIOM_READ = 0;   // lParam1 buffer, lParam2 count -> bytes read, -1 on error
// A short count is continued here too, but 0 for a request that is not empty makes Stream::WriteAt
// fail.
constexpr UINT MMIOM_WRITE = 1;  // lParam1 buffer, lParam2 count -> bytes written, -1 on error
// The result counts from the start whatever the origin, so offset 0 from SEEK_END gives the size.
// Stream::Seek fails unless the result equals the offset asked for.
constexpr UINT MMIOM_SEEK = 2;   // lParam1 offset, lParam2 SEEK_SET / SEEK_CUR / SEEK_END -> new offset, -1
// After a non-zero result Stream sends no close message, so a procedure that fails must release
// what it took.
constexpr UINT MMIOM_OPEN = 3;   // lParam1 the file name (UTF-8) or 0 -> 0, or an error number
constexpr UINT MMIOM_CLOSE = 4;  // -> 0, or an error number
// Zero, so it cannot be tested as a bit: read-only means that neither MMIO_READWRITE nor
// MMIO_CREATE is set.
constexpr DWORD MMIO_READ = 0x0;
constexpr DWORD MMIO_READWRITE = 0x2;
// The stream starts empty: FileIoProc truncates the file, MemoryStream clears its bytes. In both,
// this flag alone also permits writing.
constexpr DWORD MMIO_CREATE = 0x1000;

// ---- trace callbacks --------------------------------------------------------------------------------
using SEALTONE_TRACE_ISENABLED = BOOL (*)(DWORD context, LONG level, DWORD, DWORD);
using SEALTONE_TRACE_WRITE = int (*)(DWORD context, LONG level, const char* text, DWORD, DWORD);
using HTRACE = void*;

// ---- memory -----------------------------------------------------------------------------------------
SEALTONE_API HANDLE MemInit(DWORD reserved, HINSTANCE module);
SEALTONE_API int MemTerm(HANDLE heap);
SEALTONE_API void* MemAllocEx(HANDLE reserved, DWORD size, DWORD flags, const char* file, UINT line);
SEALTONE_API SIZE_T MemSize(HANDLE heap, void* rawBlock);
SEALTONE_API void* MemReAllocEx(HANDLE reserved, void* block, DWORD size, DWORD flags, const char* file, UINT line);
SEALTONE_API void* MemFreeEx(HANDLE reserved, void* block, const char* file, UINT line);

// ---- trace ------------------------------------------------------------------------------------------
SEALTONE_API HTRACE TraceInit(DWORD version, HINSTANCE module);
SEALTONE_API int TraceTerm(HTRACE ctx);
SEALTONE_API BOOL TraceLevelIsEnabled(HTRACE ctx, int level);
SEALTONE_API int TraceGetLevel(HTRACE ctx);
SEALTONE_API int TraceOutput(HTRACE ctx, int level, const char* text);
// Windows format semantics: in this narrow format %s is narrow text and %S wide (UTF-16) text.
SEALTONE_API int TracePrintf(HTRACE ctx, int level, const char* format, ...);
// Both callback types take a DWORD context first. A 64-bit pointer does not fit into it, so pass a
// number that the callbacks can look up.
SEALTONE_API int TraceSetCallback(HTRACE ctx, DWORD context, SEALTONE_TRACE_ISENABLED isEnabled,
                                  SEALTONE_TRACE_WRITE write, DWORD, DWORD);
SEALTONE_API int TraceSetLevel(HTRACE ctx, int level);

// ---- 8-bit strings ----------------------------------------------------------------------------------
SEALTONE_API char* StrItoA(int value, char* out, int radix);
// `out` needs up to 33 bytes, for 32 binary digits and the terminator.
SEALTONE_API char* StrLtoA(LONG value, char* out, int radix);
SEALTONE_API int StrAtoI(const char* text);
// Reads up to 32 characters, where StrAtoI reads 16.
SEALTONE_API LONG StrAtoL(const char* text);
SEALTONE_API char* StrDup(const char* text);
// Takes what StrDup returned; null gives -1.
SEALTONE_API int StrDupFree(char* copy);
SEALTONE_API char StrGetLastChr(const char* text);
SEALTONE_API char* StrSetLastChr(char* text, char c);
SEALTONE_API char* StrTrimChr(char* text, char c);
SEALTONE_API char* StrTrimChrLeading(char* text, char c);
SEALTONE_API char* StrTrimWhite(char* text);
SEALTONE_API char* StrTrimWhiteLeading(char* text);
SEALTONE_API char* StrTrimQuotes(char* text);
// The buffer needs one spare byte beyond its text and terminator; the same goes for StrChrCatLeft.
SEALTONE_API char* StrChrCat(char* text, char c);
SEALTONE_API char* StrChrCatLeft(char* text, char c);
// The buffer must have room for both texts and a terminator, and `text` must not lie inside it,
// because its contents move before `text` is copied.
SEALTONE_API char* StrInsert(char* buffer, const char* text);
// Writes n + 1 bytes, the last one the terminator.
SEALTONE_API char* StrSetN(char* buffer, char c, UINT n);
SEALTONE_API char* StrCpyXChr(char* destination, const char* source, char c);
// A buffer of columns + 1 bytes takes any row through StrGetRow uncut.
SEALTONE_API int StrGetRowColumnCount(const char* text, int* rows, int* columns);
// Rows count from 0. A longer row is cut to outSize - 1 bytes; a row that does not exist gives 0
// and leaves `out` as it was.
SEALTONE_API int StrGetRow(const char* text, int row, char* out, int outSize);
// `destination` needs length + 1 bytes; `source` needs no terminator.
SEALTONE_API char* StrClean(char* destination, const void* source, int length);

// ---- provider wrapper -------------------------------------------------------------------------------
SEALTONE_API HCRYPTO CryptoInit(DWORD version, HINSTANCE module, const WCHAR* container, const WCHAR* provider,
                                DWORD providerType, ALG_ID encryptAlg, ALG_ID hashAlg, int keyLength, DWORD flags);
SEALTONE_API int CryptoTerm(HCRYPTO h);
SEALTONE_API HCRYPTPROV CryptoGetProviderHandle(HCRYPTO h);
SEALTONE_API ALG_ID CryptoGetEncryptAlg(HCRYPTO h);
SEALTONE_API ALG_ID CryptoGetHashAlg(HCRYPTO h);
// bufferBytes counts bytes and not characters: a buffer of 64 WCHARs is 128 bytes.
SEALTONE_API int CryptoGetProviderName(HCRYPTO h, LONG index, WCHAR* buffer, UINT bufferBytes, DWORD* providerType);
SEALTONE_API int CryptoGetContainerName(HCRYPTO h, LONG index, WCHAR* buffer, UINT bufferBytes);

// A key handle from this group goes back through CryptDestroyKey, not MemFreeEx.
SEALTONE_API HCRYPTKEY CryptoGetExchangeKey(HCRYPTO h);
SEALTONE_API HCRYPTKEY CryptoGetSignatureKey(HCRYPTO h);
SEALTONE_API HCRYPTKEY CryptoGetSessionKeyFromRandom(HCRYPTO h);
SEALTONE_API HCRYPTKEY CryptoGetSessionKeyFromPassword(HCRYPTO h, const WCHAR* password);
SEALTONE_API int CryptoEncryptSessionKeyWithPublicKey(HCRYPTO h, HCRYPTKEY sessionKey, HCRYPTKEY publicKey,
                                                      BYTE** blob, DWORD* blobLength);
// The counterpart of CryptoEncryptSessionKeyWithPublicKey: the private key must belong to the
// public key that encrypted the blob.
SEALTONE_API HCRYPTKEY CryptoDecryptSessionKeyWithPrivateKey(HCRYPTO h, HCRYPTKEY privateKey, const BYTE* blob,
                                                             DWORD blobLength);
SEALTONE_API int CryptoCreatePublicKeyBlob(HCRYPTO h, HCRYPTKEY key, BYTE** blob, DWORD* blobLength);
SEALTONE_API HCRYPTKEY CryptoGetPublicKeyFromCertificate(HCRYPTO h, const CERT_CONTEXT* cert);
SEALTONE_API HCRYPTKEY CryptoGetPrivateKeyFromCertificate(HCRYPTO h, const CERT_CONTEXT* cert);

SEALTONE_API int CryptoEncryptDataWithSessionKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key,
                                                 BYTE** out, DWORD* outLength);
// Needs the session key the data was encrypted with, since a session key is symmetric. Take the
// length of the result from outLength, not from the input.
SEALTONE_API int CryptoDecryptDataWithSessionKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key,
                                                 BYTE** out, DWORD* outLength);
SEALTONE_API int CryptoCreateSignatureWithPrivateKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key,
                                                     BYTE** signature, DWORD* signatureLength);
// `data` must be the very bytes that were signed, and `key` the public half of the signing pair.
SEALTONE_API int CryptoVerifySignatureWithPublicKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key,
                                                    const BYTE* signature, DWORD signatureLength);

SEALTONE_API CERT_CONTEXT* CryptoGetCertificateFromBlob(HCRYPTO h, const BYTE* blob, UINT length, DWORD reserved);
SEALTONE_API CERT_CONTEXT* CryptoGetCertificateFromStore(HCRYPTO h, const WCHAR* store, DWORD findType,
                                                         const CERT_INFO* info, const WCHAR* subject,
                                                         DWORD storeFlags);

SEALTONE_API int CryptoDumpProviderTypes(int level, const WCHAR* title, DWORD);
SEALTONE_API int CryptoDumpProviders(int level, const WCHAR* title, DWORD);
SEALTONE_API int CryptoDumpCSP(HCRYPTPROV prov, int level, const WCHAR* title, DWORD);
// In CryptoAPI a PUBLICKEYBLOB is exported without an export key, while a SIMPLEBLOB needs one.
SEALTONE_API int CryptoDumpKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, int level, const WCHAR* title,
                               DWORD);
SEALTONE_API int CryptoDumpCert(const CERT_CONTEXT* cert, int level, const WCHAR* title, DWORD);
SEALTONE_API int CryptoDumpCertStore(HCERTSTORE store, int level, const WCHAR* title, DWORD);

// The platform's release calls for the keys and certificates this library hands out.
SEALTONE_API BOOL CryptDestroyKey(HCRYPTKEY key);
SEALTONE_API BOOL CertFreeCertificateContext(const CERT_CONTEXT* cert);

// ---- file queries -----------------------------------------------------------------------------------
SEALTONE_API int SealtoneoFileIsEncrypted(const WCHAR* path, LPMMIOPROC proc, const DWORD* info);
SEALTONE_API int SealtoneoFileIsSigned(const WCHAR* path, LPMMIOPROC proc, const DWORD* info);
SEALTONE_API int SealtoneoFileHasExpired(const WCHAR* path, LPMMIOPROC proc, const DWORD* info,
                                         const SYSTEMTIME* now);
// The id is raw bytes with a length, not text, so it may contain zeros.
SEALTONE_API int SealtoneoFileFindRecipient(const WCHAR* path, LPMMIOPROC proc, const DWORD* info, const BYTE* id,
                                            UINT idLength);

// ---- jobs -------------------------------------------------------------------------------------------
SEALTONE_API HSEALTONEO SealtoneoInit(DWORD version, HINSTANCE module, HCRYPTO context, DWORD flags);
SEALTONE_API int SealtoneoTerm(HSEALTONEO job);
SEALTONE_API int SealtoneoSetPassword(HSEALTONEO job, const WCHAR* password);
SEALTONE_API int SealtoneoSetSender(HSEALTONEO job, HCRYPTO context, const WCHAR* container, const BYTE* certificate,
                                   UINT certificateLength, const WCHAR* store, const WCHAR* subject, const BYTE* id,
                                   UINT idLength, DWORD flags);
SEALTONE_API int SealtoneoSetRecipient(HSEALTONEO job, HCRYPTO context, const WCHAR* container,
                                       const BYTE* certificate, UINT certificateLength, const WCHAR* store,
                                       const WCHAR* subject, const BYTE* id, UINT idLength, DWORD flags);
SEALTONE_API int SealtoneoSetExpirationTime(HSEALTONEO job, const SYSTEMTIME* time, LONG offsetSeconds,
                                            DWORD reserved);
SEALTONE_API int SealtoneoTraceSetCallback(DWORD reserved, DWORD callbackContext, SEALTONE_TRACE_ISENABLED isEnabled,
                                           SEALTONE_TRACE_WRITE write, DWORD, DWORD);
// Takes three files, each as a path or as a procedure with its information words. `flags` belongs
// to the process set: SEALTONEO_SILENT passed here would mean SEALTONEO_SIGN, since both are 4.
SEALTONE_API int SealtoneoProcess(HSEALTONEO job, const WCHAR* inPath, LPMMIOPROC inProc, const DWORD* inInfo,
                                  const WCHAR* outPath, LPMMIOPROC outProc, const DWORD* outInfo,
                                  const WCHAR* thirdPath, LPMMIOPROC thirdProc, const DWORD* thirdInfo, DWORD flags);
