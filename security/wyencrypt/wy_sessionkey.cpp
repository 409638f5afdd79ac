// The machine's data key: its creation, its key file and its reading for the blob encryptions.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wy_sessionkey.h"
#include "security/wyencrypt/wy_store.h"
#include "security/wyencrypt/wyencrypt.h"


namespace wy {
namespace {

constexpr DWORD kKeyBlobSize = 36;
constexpr DWORD kMaxKeyFile = 64 * 1024;
constexpr DWORD kMaxPath = 255;

HRESULT Errno(int e) {
  return HRESULT_FROM_WIN32(e == ENOENT ? ERROR_FILE_NOT_FOUND
                            : e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED
                            : e == ENOSPC ? ERROR_DISK_FULL
                            : e == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                           : ERROR_GEN_FAILURE);
}

// The published plain key blob: type 8, version 2, reserved 0, algorithm 0x6603, length 24, key bytes.
bool IsKeyBlob(const BYTE* p, size_t n) {
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  return n == kKeyBlobSize && std::memcmp(p, head, sizeof head) == 0;
}

HRESULT GenerateKeyBlob(zy::SecretBytes& blob) {
  blob = zy::SecretBytes(kKeyBlobSize);
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  std::memcpy(blob.data(), head, sizeof head);
  BYTE* key = blob.data() + sizeof head;
  if (RAND_bytes(key, kKeyBytes) != 1) {
    WY_TRACE(kAlways, u"CryptGenKey() failed; GetLastError() returned %s", HrText(E_FAIL).c_str());
    return E_FAIL;
  }
  for (DWORD i = 0; i < kKeyBytes; ++i) {  // DES keys carry odd parity in each byte's low bit
    BYTE b = key[i] & 0xFE;
    key[i] = b | ((__builtin_popcount(b) & 1) ? 0 : 1);
  }
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for *ppSessionKey", int(kKeyBlobSize));
  return S_OK;
}

// The unprotected key blob from the registry.
HRESULT GetSessionKeyFromRegistry(zy::SecretBytes& blob) {
  CWyLockedBlob stored;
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
  bool padReady = false;
  BYTE pad[kKeyBytes] = {};
  BYTE masked[kKeyBytes] = {};
};
KeyCache& Cached() {
  static auto* cache = new KeyCache;
  return *cache;
}

}  // namespace

HRESULT LoadSessionKey(zy::SecretBytes& key) {
  CQeAutoLock guard(&Global().lock, TRUE);
  KeyCache& c = Cached();
  const uint64_t generation = StoreGeneration();
  key = zy::SecretBytes(kKeyBytes);
  if (c.padReady && c.generation == generation) {
    for (DWORD i = 0; i < kKeyBytes; ++i) key.data()[i] = c.masked[i] ^ c.pad[i];
    return S_OK;
  }
  zy::SecretBytes blob;
  HRESULT hr = GetSessionKeyFromRegistry(blob);
  if (FAILED(hr)) return hr;
  if (!IsKeyBlob(blob.data(), blob.size())) {
    WY_TRACE(kAlways, u"CryptImportKey() failed; GetLastError() returned %s", HrText(NTE_BAD_DATA).c_str());
    return NTE_BAD_DATA;
  }
  std::memcpy(key.data(), blob.data() + 12, kKeyBytes);
  if (!c.padReady) c.padReady = RAND_bytes(c.pad, kKeyBytes) == 1;
  if (c.padReady) {
    for (DWORD i = 0; i < kKeyBytes; ++i) c.masked[i] = key.data()[i] ^ c.pad[i];
    c.generation = generation;
  }
  return S_OK;
}

namespace {

// The key path as a file name; E_INVALIDARG unless it has 1 to 255 characters.
HRESULT KeyFilePath(const WCHAR* szFile, std::string& path) {
  if (!szFile) return E_INVALIDARG;
  size_t n = 0;
  while (n <= kMaxPath && szFile[n]) ++n;
  if (n == 0 || n > kMaxPath) return E_INVALIDARG;
  path = zy::ToU8(std::u16string_view(szFile, n));
  return S_OK;
}

HRESULT DoesSessionKeyExist(BOOL* exists) {
  *exists = FALSE;
  zy::UniqueKey key;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, key.put());
  if (e == ERROR_SUCCESS) {
    BYTE buffer[260];
    DWORD size = sizeof buffer, type = 0;
    e = RegQueryValueExW(key.get(), kSessionKeyValue, nullptr, &type, buffer, &size);
    zy::SecureWipe(buffer, sizeof buffer);
    key.reset();
    if (e == ERROR_SUCCESS && size == 0) e = ERROR_INVALID_DATA;
  }
  if (e == ERROR_FILE_NOT_FOUND) return S_FALSE;
  if (e != ERROR_SUCCESS) {
    WY_TRACE(kAlways, u"CZyRegistry::GetValue(%s) returned %s", kKeyPath, HrText(HRESULT_FROM_WIN32(e)).c_str());
    return E_WYENCRYPT_BAD_ACCOUNT;
  }
  *exists = TRUE;
  return S_OK;
}

HRESULT StoreKeyBlob(const zy::SecretBytes& blob) {
  std::vector<BYTE> protectedBlob;
  HRESULT hr = EncryptData(blob.data(), static_cast<DWORD>(blob.size()), protectedBlob);
  if (SUCCEEDED(hr))
    hr = SetDataValueInRegistry(kSessionKeyValue, static_cast<DWORD>(protectedBlob.size()), protectedBlob.data());
  return hr;
}

HRESULT Generate(BOOL overwrite) {
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Checking if the session key exists.");
    BOOL exists = FALSE;
    hr = DoesSessionKeyExist(&exists);
    if (SUCCEEDED(hr) && exists && !overwrite) hr = E_WYENCRYPT_KEY_EXISTS;
  }
  zy::SecretBytes blob;
  if (SUCCEEDED(hr)) hr = GenerateKeyBlob(blob);
  if (SUCCEEDED(hr)) hr = StoreKeyBlob(blob);
  if (SUCCEEDED(hr)) hr = S_OK;
  if (SUCCEEDED(hr)) AuditSuccess(2000);
  else AuditFailure(2001, hr);
  return hr;
}

HRESULT ExportKey(const WCHAR* szFile) {
  std::string path;
  HRESULT hr = KeyFilePath(szFile, path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Enter(false)) || FAILED(hr = Enter(true))) return hr;
  zy::SecretBytes blob;
  if (FAILED(hr = GetSessionKeyFromRegistry(blob))) return hr;
  // The key in clear: readable by its owner only.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    hr = Errno(errno);
    WY_TRACE(kAlways, u"CreateFile(%s) failed: %s", szFile, HrText(hr).c_str());
    return hr;
  }
  fchmod(fd, 0600);
  ssize_t w = write(fd, blob.data(), blob.size());
  int err = errno;
  if (w != static_cast<ssize_t>(blob.size()) || fsync(fd) != 0) {
    hr = w < 0 ? Errno(err) : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    WY_TRACE(kAlways, u"WriteFile(%s) failed: %s", szFile, HrText(hr).c_str());
  }
  close(fd);
  return hr;
}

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
  zy::SecretBytes blob;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxKeyFile) {
    hr = NTE_BAD_DATA;
  } else {
    WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for spData", int(st.st_size));
    blob = zy::SecretBytes(static_cast<size_t>(st.st_size));
    ssize_t r = read(fd, blob.data(), blob.size());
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

HRESULT GenerateSessionKey(BOOL bOverwrite) {
  return Export(u"GenerateSessionKey", 2001, [&] { return wy::Generate(bOverwrite); });
}

HRESULT GetSessionKey(const WCHAR* szFile) {
  return Export(u"GetSessionKey", 2004, [&] { return wy::ExportKey(szFile); });
}

HRESULT SetSessionKey(const WCHAR* szFile) {
  return Export(u"SetSessionKey", 2007, [&] { return wy::ImportKey(szFile); });
}

