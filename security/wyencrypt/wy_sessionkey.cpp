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
#include "platform/os/os_errors.h"
#include "platform/os/os_owners.h"
#include "platform/os/publish_file.h"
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

HRESULT Errno(int e) { return zy::HResultFromErrno(e); }

// The published plain key blob: type 8, version 2, reserved 0, algorithm 0x6603, length 24, key bytes.
bool IsKeyBlob(const BYTE* p, size_t n) {
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  return n == kKeyBlobSize && std::memcmp(p, head, sizeof head) == 0;
}

// A key that triple DES would weaken: a third that is one of DES's weak or semi-weak keys (24 zero
// bytes among them), or two thirds alike (E-D-E with equal neighbours cancels to one DES; equal outer
// thirds leave two keys of the three). Parity bits are not part of a DES key.
bool IsWeakKey(const BYTE* key) {
  static const BYTE kWeak[16][8] = {
      {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
      {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
      {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
      {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
      {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
      {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
      {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
      {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
  };
  auto same = [](const BYTE* a, const BYTE* b) {
    for (int i = 0; i < 8; ++i)
      if ((a[i] & 0xFE) != (b[i] & 0xFE)) return false;
    return true;
  };
  for (int third = 0; third < 3; ++third)
    for (const BYTE* weak : kWeak)
      if (same(key + 8 * third, weak)) return true;
  return same(key, key + 8) || same(key + 8, key + 16) || same(key, key + 16);
}

HRESULT GenerateKeyBlob(zy::SecretBytes& blob) {
  blob = zy::SecretBytes(kKeyBlobSize);
  static const BYTE head[12] = {8, 2, 0, 0, 0x03, 0x66, 0, 0, kKeyBytes, 0, 0, 0};
  std::memcpy(blob.data(), head, sizeof head);
  BYTE* key = blob.data() + sizeof head;
  do {
    if (RAND_bytes(key, kKeyBytes) != 1) {
      WY_TRACE(kAlways, u"CryptGenKey() failed; GetLastError() returned %s", HrText(E_FAIL).c_str());
      return E_FAIL;
    }
    for (DWORD i = 0; i < kKeyBytes; ++i) {  // DES keys carry odd parity in each byte's low bit
      BYTE b = key[i] & 0xFE;
      key[i] = b | ((__builtin_popcount(b) & 1) ? 0 : 1);
    }
  } while (IsWeakKey(key));
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for *ppSessionKey", int(kKeyBlobSize));
  return S_OK;
}

// The unprotected key blob from the registry.
HRESULT GetSessionKeyFromRegistry(zy::SecretBytes& blob) {
  return Internal(u"_GetSessionKeyFromRegistry", [&] {
    CWyLockedBlob stored;
    HRESULT hr = GetDataValueFromRegistry(kSessionKeyValue, stored);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> bytes = stored.Bytes();
    WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for *ppSessionKey", int(bytes.size()));
    return DecryptData(static_cast<DWORD>(bytes.size()), bytes.data(), blob);
  });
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

HRESULT LoadKey(zy::SecretBytes& key) {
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
  hr = Internal(u"_ImportSessionKey", [&] {
    if (!IsKeyBlob(blob.data(), blob.size())) {
      WY_TRACE(kAlways, u"CryptImportKey() failed; GetLastError() returned %s", HrText(NTE_BAD_DATA).c_str());
      return NTE_BAD_DATA;
    }
    std::memcpy(key.data(), blob.data() + 12, kKeyBytes);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  if (!c.padReady) c.padReady = RAND_bytes(c.pad, kKeyBytes) == 1;
  if (c.padReady) {
    for (DWORD i = 0; i < kKeyBytes; ++i) c.masked[i] = key.data()[i] ^ c.pad[i];
    c.generation = generation;
  }
  return S_OK;
}

}  // namespace

HRESULT LoadSessionKey(zy::SecretBytes& key) {
  return Internal(u"_GetSessionKey", [&] { return LoadKey(key); });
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

HRESULT KeyExists(BOOL* exists) {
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

HRESULT DoesSessionKeyExist(BOOL* exists) {
  return Internal(u"_DoesSessionKeyExist", [&] { return KeyExists(exists); });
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
  if (SUCCEEDED(hr)) hr = Internal(u"_GenerateSessionKey", [&] { return GenerateKeyBlob(blob); });
  if (SUCCEEDED(hr)) hr = StoreKeyBlob(blob);
  if (SUCCEEDED(hr)) hr = S_OK;
  if (SUCCEEDED(hr)) AuditSuccess(2000);
  else AuditFailure(2001, hr);
  return hr;
}

// The key in clear goes to a new file only (platform/os/publish_file.h): written whole under a
// staging name of its own, then linked to the name, which fails when anything (a file, a link, a
// dangling link) already has it. An existing file is never overwritten. The codes are those a read
// of the file answers with (Errno), as they have always been.
HRESULT WriteNewKeyFile(const std::string& path, const WCHAR* szFile, const zy::SecretBytes& blob) {
  zy::PublishOptions once;
  once.placing = zy::Placing::kNewOnly;
  once.syncFolder = true;
  const zy::PublishResult r = zy::PublishFile(path, blob.data(), blob.size(), once);
  if (r.ok() || r.step == zy::PublishStep::kSyncFolder) return S_OK;  // the file is there whole
  const HRESULT hr = r.sysError != 0 ? Errno(r.sysError) : r.hr();
  const bool writing = r.step == zy::PublishStep::kWrite || r.step == zy::PublishStep::kSync;
  WY_TRACE(kAlways, writing ? u"WriteFile(%s) failed: %s" : u"CreateFile(%s) failed: %s", szFile, HrText(hr).c_str());
  return hr;
}

HRESULT ExportKey(const WCHAR* szFile) {
  std::string path;
  HRESULT hr = KeyFilePath(szFile, path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Enter(false)) || FAILED(hr = Enter(true))) return hr;
  zy::SecretBytes blob;
  if (FAILED(hr = GetSessionKeyFromRegistry(blob))) return hr;
  return WriteNewKeyFile(path, szFile, blob);
}

HRESULT ImportKey(const WCHAR* szFile) {
  std::string path;
  HRESULT hr = KeyFilePath(szFile, path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Enter(false)) || FAILED(hr = Enter(true))) return hr;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never waits on a FIFO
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
  // A file that is not a key would replace the machine's key with one nothing can use; a weak key
  // would make every blob of the machine as easy to open as single DES, or easier.
  if (SUCCEEDED(hr) && !IsKeyBlob(blob.data(), blob.size())) hr = NTE_BAD_DATA;
  if (SUCCEEDED(hr) && IsWeakKey(blob.data() + 12)) {
    WY_TRACE(kAlways, u"CryptImportKey() failed; GetLastError() returned %s", HrText(NTE_BAD_KEY).c_str());
    hr = NTE_BAD_KEY;
  }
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

