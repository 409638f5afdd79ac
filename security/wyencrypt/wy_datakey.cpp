// The machine's data key and the blob encryptions: a three-key triple-DES key kept as a 36-byte plain
// key blob, protected in "WyEncryptSessionKey"; CBC with a zero IV and PKCS #5 padding, no header.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/wy_base64.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wy_store.h"
#include "security/wyencrypt/wyencrypt.h"

namespace wy {
namespace {

constexpr HRESULT NTE_BAD_DATA = static_cast<HRESULT>(0x80090005u);
// 12 bytes of header and 24 of key.
constexpr DWORD kKeyBlobSize = 36;
constexpr DWORD kKeyBytes = 24;
constexpr DWORD kBlock = 8;
// Bounds what ImportKey allocates and reads before IsKeyBlob, which accepts exactly 36 bytes, has
// its say.
constexpr DWORD kMaxKeyFile = 64 * 1024;
constexpr DWORD kMaxPath = 255;

// The padding is never empty: 23 bytes give 24, but 24 give 32.
DWORD EncryptedSize(DWORD n) { return (n / kBlock + 1) * kBlock; }

// Turns an errno of the key file calls into the HRESULT the exports return; a value not listed
// becomes ERROR_GEN_FAILURE.
HRESULT Errno(int e) {
  return HRESULT_FROM_WIN32(e == ENOENT ? ERROR_FILE_NOT_FOUND
                            : e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED
                            : e == ENOSPC ? ERROR_DISK_FULL
                            : e == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                           : ERROR_GEN_FAILURE);
}

// The published plain key blob: type 8, version 2, reserved 0, algorithm 0x6603, length 24, key bytes.
bool IsKeyBlob(const BYTE* p, size_t n) {
  // Comparing the whole header checks type, version, algorithm and length in one go. The key bytes
  // themselves are not looked at, so wrong parity does not make a blob invalid.
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  return n == kKeyBlobSize && std::memcmp(p, head, sizeof head) == 0;
}

// The blob is replaced at once, before the random bytes are there, so after a failure it holds a
// header without a usable key and must be dropped.
HRESULT GenerateKeyBlob(SecureBytes& blob) {
  blob = SecureBytes(kKeyBlobSize);
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  std::memcpy(blob.data(), head, sizeof head);
  BYTE* key = blob.data() + sizeof head;
  if (RAND_bytes(key, kKeyBytes) != 1) {
    WY_TRACE(kAlways, u"CryptGenKey() failed; GetLastError() returned %s", HrText(E_FAIL).c_str());
    return E_FAIL;
  }
  for (DWORD i = 0; i < kKeyBytes; ++i) {  // DES keys carry odd parity in each byte's low bit
    // The low bit is cleared first, then set only when the other seven have an even number of
    // ones: 0x07 becomes 0x06 with two ones and ends as 0x07, while 0x03 becomes 0x02 with one and
    // stays so.
    BYTE b = key[i] & 0xFE;
    key[i] = b | ((__builtin_popcount(b) & 1) ? 0 : 1);
  }
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for *ppSessionKey", int(kKeyBlobSize));
  return S_OK;
}

// The unprotected key blob from the registry.
HRESULT GetSessionKeyFromRegistry(SecureBytes& blob) {
  CWyLockedBlob stored;
  // The registry holds the protected form; DecryptData below turns it into the plain 36-byte blob.
  // The layout is not checked here, so GetSessionKey does that before it uses the bytes.
  HRESULT hr = GetDataValueFromRegistry(kSessionKeyValue, stored);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bytes = stored.Bytes();
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for *ppSessionKey", int(bytes.size()));
  return DecryptData(static_cast<DWORD>(bytes.size()), bytes.data(), blob);
}

// The key as last read, masked with a pad of its own, and the store generation it was read at
// (behind the global lock). Reading and unprotecting the key costs far more than a password's
// encryption, so it is done again only when the store's key may have changed.
struct KeyCache {
  uint64_t generation = 0;
  // Also says that the cache is filled: the first call that makes the pad goes on to store the
  // masked key and its generation under the same lock.
  bool padReady = false;
  BYTE pad[kKeyBytes] = {};
  // key XOR pad, so the cache does not hold the key in clear; XOR with the same pad gives it back.
  BYTE masked[kKeyBytes] = {};
};
// Allocated once and not destroyed, so a thread still running while the process exits does not
// meet a dead cache.
KeyCache& Cached() {
  static auto* cache = new KeyCache;
  return *cache;
}

// The 24 key bytes of the stored key.
HRESULT GetSessionKey(SecureBytes& key) {
  // Held to the end of the function: the comparison, the registry read and the refill must be one
  // step, or another thread could see a new masked key beside an old generation.
  CQeAutoLock guard(&Global().lock, TRUE);
  KeyCache& c = Cached();
  // Taken before the registry is read. If the key changes in between, the cache is marked with the
  // older generation and the next call reads again; taken afterwards, it could mark an old key as
  // current.
  const uint64_t generation = StoreGeneration();
  // Sized before anything can fail, so a caller must go by the result and not by the size of
  // `key`.
  key = SecureBytes(kKeyBytes);
  if (c.padReady && c.generation == generation) {
    for (DWORD i = 0; i < kKeyBytes; ++i) key.data()[i] = c.masked[i] ^ c.pad[i];
    return S_OK;
  }
  SecureBytes blob;
  HRESULT hr = GetSessionKeyFromRegistry(blob);
  if (FAILED(hr)) return hr;
  // Unprotecting can succeed on a value that is no key; without this check the copy below could
  // read past a short blob.
  if (!IsKeyBlob(blob.data(), blob.size())) {
    WY_TRACE(kAlways, u"CryptImportKey() failed; GetLastError() returned %s", HrText(NTE_BAD_DATA).c_str());
    return NTE_BAD_DATA;
  }
  std::memcpy(key.data(), blob.data() + 12, kKeyBytes);
  // Made once and kept for later keys. When no random bytes are to be had, the key is still
  // returned, just not cached, and the next call goes to the registry again.
  if (!c.padReady) c.padReady = RAND_bytes(c.pad, kKeyBytes) == 1;
  if (c.padReady) {
    for (DWORD i = 0; i < kKeyBytes; ++i) c.masked[i] = key.data()[i] ^ c.pad[i];
    c.generation = generation;
  }
  return S_OK;
}

// The cipher, fetched from the provider once per process rather than by name on every call.
const EVP_CIPHER* TripleDes() {
  // A failed fetch is not repeated: the null pointer stays, and Cipher checks for it before using
  // it.
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  return fetched;
}

// One final block run of triple DES, CBC, zero IV, PKCS #5 padding.
HRESULT Cipher(bool encrypt, const SecureBytes& key, const BYTE* in, DWORD n, BYTE* out, DWORD& outSize) {
  // Encrypting and decrypting must share this IV because the output does not carry it.
  static const BYTE iv[kBlock] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return E_OUTOFMEMORY;
  int a = 0, b = 0;
  // The && chain stops at the first failing step, and the context is freed below either way. The
  // final step adds the padding when encrypting and verifies and removes it when decrypting, so
  // damaged data or a wrong key normally fails there.
  bool ok = TripleDes() && EVP_CipherInit_ex(ctx, TripleDes(), nullptr, key.data(), iv, encrypt) == 1 &&
            EVP_CipherUpdate(ctx, out, &a, in, static_cast<int>(n)) == 1 && EVP_CipherFinal_ex(ctx, out + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    WY_TRACE(kAlways, encrypt ? u"CryptEncrypt() failed; GetLastError() returned %s"
                           : u"CryptDecrypt() failed; GetLastError() returned %s",
          HrText(NTE_BAD_DATA).c_str());
    return NTE_BAD_DATA;
  }
  outSize = static_cast<DWORD>(a + b);
  return S_OK;
}

// Encrypts into pbOut, or only reports the size when pbOut is null. In both cases the key is
// loaded and the result audited, so a size query fails when there is no usable key.
HRESULT EncryptBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  if (!pbIn || cbIn == 0 || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  SecureBytes key;
  if (SUCCEEDED(hr)) hr = GetSessionKey(key);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Encrypting the input value");
    const DWORD size = EncryptedSize(cbIn);
    if (pbOut) {
      DWORD written = 0;
      hr = Cipher(true, key, pbIn, cbIn, pbOut, written);
    }
    // Set only on success, so a failed call leaves the caller's count as it was. The size follows
    // from cbIn alone and equals what the cipher wrote.
    if (SUCCEEDED(hr)) *pcbOut = size;
  }
  if (SUCCEEDED(hr)) AuditSuccess(2015);
  else AuditFailure(2016, hr);
  return hr;
}

// The text's characters as UTF-16LE bytes, without the terminator.
SecureBytes TextBytes(const WCHAR* text) {
  // Counts UTF-16 units, so a character outside the basic plane counts as two and takes four
  // bytes. An empty text gives no bytes, which the encryptions refuse.
  size_t n = std::char_traits<char16_t>::length(text);
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for pData", int(2 * n));
  SecureBytes bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    bytes.data()[2 * i] = static_cast<BYTE>(text[i]);
    bytes.data()[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return bytes;
}

HRESULT EncryptBase64(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  if (!pbIn || cbIn == 0 || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  // The encryption's size is known without asking, so the data is encrypted once.
  std::vector<BYTE> encrypted(EncryptedSize(cbIn));
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for pEncrypt", int(encrypted.size()));
  // Key, encryption and audit event all come from this exported call; what follows only turns the
  // bytes into text.
  hr = EncryptDataBlobBinary(pbIn, cbIn, encrypted.data(), &size);
  if (FAILED(hr)) return hr;
  WY_TRACE(kDetail, u"Getting the buffer size of the encrypted data as base64");
  // For 24 bytes of input: 32 encrypted, 44 characters plus CR LF make 46, and with the NUL
  // *pcbOut is 2 * 47 = 94 bytes.
  const size_t chars = Base64Chars(size);
  if (szOut) {
    WY_TRACE(kDetail, u"Encoding the encrypted data as base64");
    Base64Encode(encrypted.data(), size, szOut);
    szOut[chars] = 0;
  }
  *pcbOut = static_cast<DWORD>(2 * (chars + 1));
  return S_OK;
}

// Decrypts `n` bytes into the caller's buffer (which holds at least n); the text form adds a NUL.
HRESULT DecryptInto(const BYTE* in, DWORD n, BYTE* out, DWORD* pcbOut, bool text) {
  SecureBytes key;
  HRESULT hr = GetSessionKey(key);
  if (FAILED(hr)) return hr;
  WY_TRACE(kDetail, u"Decrypting the input value");
  // Room for one block more than the input, which the cipher may use while working; the caller's
  // buffer is written only after the padding has proved right.
  SecureBytes plain(n + kBlock);
  DWORD size = 0;
  hr = Cipher(false, key, in, n, plain.data(), size);
  if (FAILED(hr)) return hr;
  std::memcpy(out, plain.data(), size);
  // size / 2 * 2 rounds down to a whole character, so 5 plain bytes get their NUL at offset 4.
  if (text) std::memset(out + size / 2 * 2, 0, sizeof(WCHAR));  // size < n: the NUL fits in the buffer
  *pcbOut = size;
  return S_OK;
}

// The caller must give a buffer of cbIn bytes, since the plaintext's length is known only after
// decrypting; *pcbOut is not read as a capacity.
HRESULT Decrypt(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut, bool text) {
  if (!pbIn || cbIn == 0 || !pbOut || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) hr = DecryptInto(pbIn, cbIn, pbOut, pcbOut, text);
  if (SUCCEEDED(hr)) AuditSuccess(2018);
  else AuditFailure(2019, hr);
  return hr;
}

// Decodes, then decrypts. Failures of either step after the first Enter come together in `hr` and
// leave through the single audit at the end.
HRESULT DecryptBase64(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut, bool text) {
  if (!szBase64 || !pbOut || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Decoding the encrypted data from base64 to binary");
    size_t chars = std::char_traits<char16_t>::length(szBase64);
    WY_TRACE(kAlloc, text ? u"Allocating new BYTE[%d] for pData" : u"Allocating new BYTE[%d] for pEncrypt",
          int(2 * chars + 1));
    // At most three bytes for four characters; line ends and padding only make it less.
    std::vector<BYTE> decoded(chars * 3 / 4 + 1);
    size_t n = 0;
    if (!Base64Decode(szBase64, chars, decoded.data(), n)) {
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      WY_TRACE(kAlways, u"CryptStringToBinary(CRYPT_STRING_BASE64) failed: %s", HrText(hr).c_str());
    } else if (n == 0) {
      // Blank text is valid Base64 of nothing, yet no encryption is shorter than a block.
      hr = NTE_BAD_DATA;
    } else {
      hr = DecryptInto(decoded.data(), static_cast<DWORD>(n), pbOut, pcbOut, text);
    }
  }
  if (SUCCEEDED(hr)) AuditSuccess(2018);
  else AuditFailure(2019, hr);
  return hr;
}

// The key path as a file name; E_INVALIDARG unless it has 1 to 255 characters.
HRESULT KeyFilePath(const WCHAR* szFile, std::string& path) {
  if (!szFile) return E_INVALIDARG;
  size_t n = 0;
  while (n <= kMaxPath && szFile[n]) ++n;
  // The loop above stops at the 256th character, so a longer path is refused without being read to
  // its end. The limit counts UTF-16 units, not the bytes of the UTF-8 name.
  if (n == 0 || n > kMaxPath) return E_INVALIDARG;
  path = zy::ToU8(std::u16string_view(szFile, n));
  return S_OK;
}

// Answers S_OK with TRUE, S_FALSE with FALSE, or an error. S_FALSE passes SUCCEEDED, so a caller
// has to look at *exists as well.
HRESULT DoesSessionKeyExist(BOOL* exists) {
  *exists = FALSE;
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, &key);
  if (e == ERROR_SUCCESS) {
    BYTE buffer[260];
    DWORD size = sizeof buffer, type = 0;
    e = RegQueryValueExW(key, kSessionKeyValue, nullptr, &type, buffer, &size);
    // Only the value's presence matters, so the copy of it is wiped at once.
    OPENSSL_cleanse(buffer, sizeof buffer);
    RegCloseKey(key);
    // An empty value is neither a key nor a missing one; as an error it keeps Generate from going
    // on.
    if (e == ERROR_SUCCESS && size == 0) e = ERROR_INVALID_DATA;
  }
  // Covers both a missing value and a missing registry key: a machine on which nothing has been
  // stored yet.
  if (e == ERROR_FILE_NOT_FOUND) return S_FALSE;
  if (e != ERROR_SUCCESS) {
    WY_TRACE(kAlways, u"CZyRegistry::GetValue(%s) returned %s", kKeyPath, HrText(HRESULT_FROM_WIN32(e)).c_str());
    return E_WYENCRYPT_BAD_ACCOUNT;
  }
  *exists = TRUE;
  return S_OK;
}

// Protects the blob before it touches the registry, so a failure to protect leaves the stored key
// in place. The layout is not checked here; both callers pass a blob that is already well formed.
HRESULT StoreKeyBlob(const SecureBytes& blob) {
  std::vector<BYTE> protectedBlob;
  HRESULT hr = EncryptData(blob.data(), static_cast<DWORD>(blob.size()), protectedBlob);
  if (SUCCEEDED(hr))
    hr = SetDataValueInRegistry(kSessionKeyValue, static_cast<DWORD>(protectedBlob.size()), protectedBlob.data());
  return hr;
}

// Makes a new key and stores it. Replacing a key makes everything encrypted under the old one
// unreadable, which is why an existing key is kept unless `overwrite` is set.
HRESULT Generate(BOOL overwrite) {
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Checking if the session key exists.");
    BOOL exists = FALSE;
    hr = DoesSessionKeyExist(&exists);
    // With `overwrite` set an existing key is no obstacle, but an error from the check still stops
    // the call.
    if (SUCCEEDED(hr) && exists && !overwrite) hr = E_WYENCRYPT_KEY_EXISTS;
  }
  SecureBytes blob;
  if (SUCCEEDED(hr)) hr = GenerateKeyBlob(blob);
  if (SUCCEEDED(hr)) hr = StoreKeyBlob(blob);
  // Flattens any other success code to S_OK, which callers compare with.
  if (SUCCEEDED(hr)) hr = S_OK;
  if (SUCCEEDED(hr)) AuditSuccess(2000);
  else AuditFailure(2001, hr);
  return hr;
}

// Writes the unprotected 36-byte blob, the same form ImportKey accepts, so a key can be carried to
// another machine.
HRESULT ExportKey(const WCHAR* szFile) {
  std::string path;
  HRESULT hr = KeyFilePath(szFile, path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Enter(false)) || FAILED(hr = Enter(true))) return hr;
  SecureBytes blob;
  if (FAILED(hr = GetSessionKeyFromRegistry(blob))) return hr;
  // The key in clear: readable by its owner only.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    hr = Errno(errno);
    WY_TRACE(kAlways, u"CreateFile(%s) failed: %s", szFile, HrText(hr).c_str());
    return hr;
  }
  // The mode given to open counts only for a file it creates; one that already existed would keep
  // its wider permissions.
  fchmod(fd, 0600);
  ssize_t w = write(fd, blob.data(), blob.size());
  // Saved at once, because fsync below can change errno.
  int err = errno;
  if (w != static_cast<ssize_t>(blob.size()) || fsync(fd) != 0) {
    // Only a write that returned -1 has a meaningful errno here; a short write or a failed fsync
    // is reported as a write fault.
    hr = w < 0 ? Errno(err) : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    WY_TRACE(kAlways, u"WriteFile(%s) failed: %s", szFile, HrText(hr).c_str());
  }
  close(fd);
  return hr;
}

// Replaces the machine's key with the one in the file, without asking whether one exists. The
// stored key is left alone until the file has been read in full and recognised as a key blob.
HRESULT ImportKey(const WCHAR* szFile) {
  std::string path;
  HRESULT hr = KeyFilePath(szFile, path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Enter(false)) || FAILED(hr = Enter(true))) return hr;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    hr = Errno(errno);
    WY_TRACE(kAlways, u"CreateFile(%s) failed: %s", szFile, HrText(hr).c_str());
    return hr;
  }
  struct stat st {};
  SecureBytes blob;
  // The size is used for the allocation and the read, and only a regular file has one to rely on,
  // so directories and devices are refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxKeyFile) {
    hr = NTE_BAD_DATA;
  } else {
    WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for spData", int(st.st_size));
    blob = SecureBytes(static_cast<size_t>(st.st_size));
    ssize_t r = read(fd, blob.data(), blob.size());
    // A short read counts as a failure, for example when the file shrank after fstat.
    if (r != st.st_size) {
      hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
      WY_TRACE(kAlways, u"ReadFile(%s) failed: %s", szFile, HrText(hr).c_str());
    }
  }
  close(fd);
  // A file that is not a key would replace the machine's key with one nothing can use.
  if (SUCCEEDED(hr) && !IsKeyBlob(blob.data(), blob.size())) hr = NTE_BAD_DATA;
  if (SUCCEEDED(hr)) hr = StoreKeyBlob(blob);
  return hr;
}

}  // namespace
}  // namespace wy

using wy::Export;

// 2001 is the same event number Generate uses for its own failures.
HRESULT GenerateSessionKey(BOOL bOverwrite) {
  return Export(u"GenerateSessionKey", 2001, [&] { return wy::Generate(bOverwrite); });
}

HRESULT EncryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"EncryptDataBlobBinary", 2016, [&] { return wy::EncryptBinary(pbIn, cbIn, pbOut, pcbOut); });
}

// Arguments are checked before TextBytes, which needs a terminated text. The nested call to
// EncryptDataBlobBinary does the key work and the audit.
HRESULT EncryptDataBlobText(const WCHAR* szText, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"EncryptDataBlobText", 2016, [&]() -> HRESULT {
    if (!szText || !pcbOut) return E_INVALIDARG;
    if (HRESULT hr = wy::Enter(false); FAILED(hr)) return hr;
    wy::SecureBytes bytes = wy::TextBytes(szText);
    return EncryptDataBlobBinary(bytes.data(), static_cast<DWORD>(bytes.size()), pbOut, pcbOut);
  });
}

HRESULT EncryptBinaryBase64(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"EncryptBinaryBase64", 2016, [&] { return wy::EncryptBase64(pbIn, cbIn, szOut, pcbOut); });
}

// Calls EncryptBase64 directly, and that in turn goes through EncryptDataBlobBinary, so the audit
// event is written there.
HRESULT EncryptTextBase64(const WCHAR* szText, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"EncryptTextBase64", 2016, [&]() -> HRESULT {
    if (!szText || !pcbOut) return E_INVALIDARG;
    if (HRESULT hr = wy::Enter(false); FAILED(hr)) return hr;
    wy::SecureBytes bytes = wy::TextBytes(szText);
    return wy::EncryptBase64(bytes.data(), static_cast<DWORD>(bytes.size()), szOut, pcbOut);
  });
}

HRESULT DecryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"DecryptDataBlobBinary", 2019, [&] { return wy::Decrypt(pbIn, cbIn, pbOut, pcbOut, false); });
}

// cbIn and the returned count are bytes, though szOut is wide characters; a buffer of cbIn bytes
// also holds the NUL.
HRESULT DecryptDataBlobText(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"DecryptDataBlobText", 2019,
                [&] { return wy::Decrypt(pbIn, cbIn, reinterpret_cast<BYTE*>(szOut), pcbOut, true); });
}

// szOut needs as many bytes as the text decodes to, which is a little more than the plaintext.
HRESULT DecryptTextBase64(const WCHAR* szBase64, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"DecryptTextBase64", 2019,
                [&] { return wy::DecryptBase64(szBase64, reinterpret_cast<BYTE*>(szOut), pcbOut, true); });
}

HRESULT DecryptBinaryBase64(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"DecryptBinaryBase64", 2019, [&] { return wy::DecryptBase64(szBase64, pbOut, pcbOut, false); });
}

// Not to be confused with wy::GetSessionKey, which hands the key bytes to the ciphers: this one
// writes the key to a file.
HRESULT GetSessionKey(const WCHAR* szFile) {
  return Export(u"GetSessionKey", 2004, [&] { return wy::ExportKey(szFile); });
}

// Data encrypted under the previous key can no longer be decrypted after this succeeds, unless the
// file holds that same key.
HRESULT SetSessionKey(const WCHAR* szFile) {
  return Export(u"SetSessionKey", 2007, [&] { return wy::ImportKey(szFile); });
}

// Forwards unchanged, so checks and audit events are those of EncryptBinaryBase64.
HRESULT EncryptBinaryBase64Vb(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return EncryptBinaryBase64(pbIn, cbIn, szOut, pcbOut);
}

HRESULT DecryptBinaryBase64Vb(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut) {
  return DecryptBinaryBase64(szBase64, pbOut, pcbOut);
}
