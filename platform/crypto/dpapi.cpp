// Data protection under the machine key; the promises are in dpapi.h.
#include "platform/crypto/dpapi.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/base/secret.h"
#include "platform/crypto/openssl_owners.h"
#include "platform/os/machine_root.h"
#include "platform/os/publish_file.h"
#include "platform/os/security.h"

namespace zy {
namespace {

constexpr size_t kKeySize = 32;
// Only the first 8 bytes of the digest made by KeyId are kept in a blob.
constexpr size_t kIdSize = 8;
constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Stored after the magic; CryptUnprotectData refuses any other value, so a change of layout or key
// derivation needs a new one.
constexpr BYTE kVersion = 1;
constexpr char kMagic[4] = {'Z', 'Y', 'D', 'P'};
// magic, version, flags, key id, salt, nonce, description length
constexpr size_t kFixedHead = 4 + 1 + 4 + kIdSize + kSaltSize + kNonceSize + 4;
// Checked on both sides, so a blob with a longer description is neither written nor accepted.
constexpr DWORD kMaxDescription = 1u << 16;  // characters


// read may return fewer bytes than asked for, so it is repeated until `n` are in. The end of the
// file before that is a failure.
bool ReadAll(int fd, BYTE* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads the key file: exactly 32 bytes, else NTE_BAD_KEY. ERROR_FILE_NOT_FOUND when there is none.
DWORD ReadKeyFile(const std::string& path, zy::SecretBytes& key) {
  // A symbolic link in place of the key file is not followed and gives NTE_BAD_KEY. Only a missing
  // file may be reported as such, because LoadMachineKey answers that by making a new key.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : NTE_BAD_KEY;
  struct stat st {};
  // Type and size are taken from the open descriptor, so they belong to the file that is then
  // read. `key` must already have room for kKeySize bytes.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize) &&
            ReadAll(fd, key.data(), kKeySize);
  close(fd);
  return ok ? ERROR_SUCCESS : NTE_BAD_KEY;
}

// Makes a key and links it into place (mode 0600) unless another process got there first: then the
// caller reads that one. A folder sync that fails leaves a key that is there all the same.
DWORD CreateKeyFile(const std::string& path) {
  zy::SecretBytes fresh(kKeySize);
  if (RAND_bytes(fresh.data(), kKeySize) != 1) return NTE_BAD_KEY;
  PublishOptions once;
  // An existing key must not be replaced: blobs made under it could no longer be opened.
  once.placing = Placing::kNewOnly;
  once.syncFolder = true;
  const PublishResult r = PublishFile(path, fresh.data(), kKeySize, once);
  const bool taken = r.step == PublishStep::kPlace && r.sysError == EEXIST;
  return r.ok() || taken || r.step == PublishStep::kSyncFolder ? ERROR_SUCCESS : r.error;
}

// Reads the key, and creates it only if there is none. The file is read again after creation
// rather than using the fresh bytes, so processes that start together end up with the same key,
// whichever placed its file first.
DWORD LoadMachineKey(zy::SecretBytes& key) {
  std::string dir;
  try {
    dir = EnsureMachineDir("crypto");
  } catch (const MachineRootError&) {
    return ERROR_PATH_NOT_FOUND;
  }
  chmod(dir.c_str(), 0700);
  std::string path = dir + "/machine.key";
  DWORD e = ReadKeyFile(path, key);
  if (e != ERROR_FILE_NOT_FOUND) return e;
  if ((e = CreateKeyFile(path)) != ERROR_SUCCESS) return e;
  return ReadKeyFile(path, key);
}

// The machine key's public name: lets a blob of another root fail as such, not as damage.
void KeyId(const zy::SecretBytes& key, BYTE id[kIdSize]) {
  static const char label[] = "zy machine key id";
  zy::SecretBytes in(key.data(), key.size());
  // The label makes this digest differ from a plain hash of the key; its terminating NUL is left
  // out. Changing it would make existing blobs look foreign.
  in.append(reinterpret_cast<const BYTE*>(label), sizeof label - 1);
  BYTE digest[32];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), digest, &n, EVP_sha256(), nullptr);
  std::memcpy(id, digest, kIdSize);
}

// Gives each salt its own key through HKDF-SHA256. The same machine key and salt lead to the same
// result, which is how CryptUnprotectData gets the key back from the salt in the blob.
bool DeriveBlobKey(const zy::SecretBytes& machine, const BYTE* salt, zy::SecretBytes& out) {
  OsslPtr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  OsslPtr<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  static char digest[] = "SHA256";
  // Part of the derivation: with another text, blobs already written would no longer decrypt.
  static char info[] = "zy data protection v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(machine.data()), kKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<BYTE*>(salt), kSaltSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
      OSSL_PARAM_construct_end()};
  return EVP_KDF_derive(ctx.get(), out.data(), kKeySize, params) == 1;
}

// Least significant byte first on any machine: 0x01020304 is stored as 04 03 02 01. GetU32 reads
// the same order.
void PutU32(std::vector<BYTE>& v, DWORD x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(x >> (8 * i)));
}
DWORD GetU32(const BYTE* p) {
  return p[0] | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

// The authenticated data: the blob's header, then the entropy with its length.
std::vector<BYTE> Aad(const BYTE* head, size_t headSize, const DATA_BLOB* entropy) {
  std::vector<BYTE> aad(head, head + headSize);
  // Absent and empty entropy both count as length 0 and so are interchangeable. The length is
  // added in either case, and other entropy on decryption makes the tag check fail.
  DWORD n = entropy && entropy->pbData ? entropy->cbData : 0;
  PutU32(aad, n);
  if (n) aad.insert(aad.end(), entropy->pbData, entropy->pbData + n);
  return aad;
}

// AES-256-GCM one shot; `tag` is written on encryption and checked on decryption.
bool Gcm(bool encrypt, const zy::SecretBytes& key, const BYTE* nonce, const std::vector<BYTE>& aad, const BYTE* in,
         size_t n, BYTE* out, BYTE* tag) {
  OsslPtr<EVP_CIPHER_CTX> owned(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* ctx = owned.get();
  if (!ctx) return false;
  int len = 0;
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce, then the
  // authenticated data (no output buffer), and last the text. Empty text skips the final update.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, encrypt) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (n == 0 || EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1);
  // On decryption the expected tag must be set before the final call, as that is where it is
  // compared.
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  BYTE scratch[16];
  ok = ok && EVP_CipherFinal_ex(ctx, scratch, &len) == 1;
  // The tag exists only once the final call is done.
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  return ok;
}

// Lets callers set the last error and return in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace zy

// Builds header, ciphertext and tag in one LocalAlloc block, which the caller frees with
// LocalFree. With no description and 10 bytes of data that is 49 + 4 + 10 + 16 = 79 bytes. `out`
// is written only on success.
BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, void*, CRYPTPROTECT_PROMPTSTRUCT*,
                      DWORD flags, DATA_BLOB* out) {
  using namespace zy;
  // The size limit keeps the length within the int that Gcm casts it to, and the total within a
  // DWORD.
  if (!in || !out || (in->cbData && !in->pbData) || in->cbData > 0x7FFFFFF0u) return Fail(ERROR_INVALID_PARAMETER);
  size_t descChars = description ? std::char_traits<char16_t>::length(description) : 0;
  if (descChars > kMaxDescription) return Fail(ERROR_INVALID_PARAMETER);
  zy::SecretBytes machine(kKeySize);
  if (DWORD e = LoadMachineKey(machine)) return Fail(e);

  // The order and widths here must match the offsets that CryptUnprotectData computes. The whole
  // header is authenticated, so a change to the flags or the description is noticed on decryption.
  std::vector<BYTE> head(kMagic, kMagic + 4);
  head.push_back(kVersion);
  PutU32(head, flags);
  BYTE id[kIdSize], salt[kSaltSize], nonce[kNonceSize];
  KeyId(machine, id);
  // New for each call, so the same data protected twice gives different blobs.
  if (RAND_bytes(salt, kSaltSize) != 1 || RAND_bytes(nonce, kNonceSize) != 1) return Fail(NTE_BAD_KEY);
  head.insert(head.end(), id, id + kIdSize);
  head.insert(head.end(), salt, salt + kSaltSize);
  head.insert(head.end(), nonce, nonce + kNonceSize);
  PutU32(head, static_cast<DWORD>(descChars));
  // Two bytes per unit, low byte first, without a terminator; the count before it marks the end.
  for (size_t i = 0; i < descChars; ++i) {
    head.push_back(static_cast<BYTE>(description[i]));
    head.push_back(static_cast<BYTE>(description[i] >> 8));
  }
  PutU32(head, in->cbData);

  zy::SecretBytes key(kKeySize);
  if (!DeriveBlobKey(machine, salt, key)) return Fail(NTE_BAD_KEY);
  size_t total = head.size() + in->cbData + kTagSize;
  auto* blob = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (!blob) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(blob, head.data(), head.size());
  BYTE* cipher = blob + head.size();
  if (!Gcm(true, key, nonce, Aad(head.data(), head.size(), entropy), in->pbData, in->cbData, cipher,
           cipher + in->cbData)) {
    LocalFree(blob);
    return Fail(NTE_BAD_KEY);
  }
  out->cbData = static_cast<DWORD>(total);
  out->pbData = blob;
  return TRUE;
}

// Checks the layout, then the key id, then decrypts. `out` and `description` are set only when
// everything has succeeded; both blocks come from LocalAlloc and are the caller's to free.
BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void*, CRYPTPROTECT_PROMPTSTRUCT*,
                        DWORD, DATA_BLOB* out) {
  using namespace zy;
  if (!in || !out || (in->cbData && !in->pbData)) return Fail(ERROR_INVALID_PARAMETER);
  const BYTE* p = in->pbData;
  const size_t size = in->cbData;
  // Every length is checked against what is left before it is followed.
  if (size < kFixedHead + 4 + kTagSize || std::memcmp(p, kMagic, 4) != 0 || p[4] != kVersion)
    return Fail(ERROR_INVALID_DATA);
  // Skips magic (4), version (1) and flags (4).
  const BYTE* id = p + 9;
  const BYTE* salt = id + kIdSize;
  const BYTE* nonce = salt + kSaltSize;
  DWORD descChars = GetU32(nonce + kNonceSize);
  // The subtraction cannot wrap, as the size was found to be at least kFixedHead + 20 above.
  if (descChars > kMaxDescription || size - kFixedHead < size_t(descChars) * 2 + 4 + kTagSize)
    return Fail(ERROR_INVALID_DATA);
  const BYTE* desc = p + kFixedHead;
  // Includes the 4 bytes of the ciphertext length, like the header in CryptProtectData; the
  // authenticated bytes must be the same on both sides.
  const size_t headSize = kFixedHead + size_t(descChars) * 2 + 4;
  DWORD cipherSize = GetU32(desc + size_t(descChars) * 2);
  // An exact match, so extra bytes at the end are refused as well as missing ones.
  if (size - headSize != size_t(cipherSize) + kTagSize) return Fail(ERROR_INVALID_DATA);

  zy::SecretBytes machine(kKeySize);
  if (DWORD e = LoadMachineKey(machine)) return Fail(e);
  BYTE ours[kIdSize];
  KeyId(machine, ours);
  // Tested before decrypting, so a blob made under another machine key gets its own error code
  // instead of ERROR_INVALID_DATA.
  if (std::memcmp(ours, id, kIdSize) != 0) return Fail(NTE_BAD_KEY_STATE);
  zy::SecretBytes key(kKeySize);
  if (!DeriveBlobKey(machine, salt, key)) return Fail(NTE_BAD_KEY);

  // At least one byte, so that empty data still yields a block of its own.
  auto* plain = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, cipherSize ? cipherSize : 1));
  if (!plain) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  BYTE tag[kTagSize];
  std::memcpy(tag, p + headSize + cipherSize, kTagSize);
  if (!Gcm(false, key, nonce, Aad(p, headSize, entropy), p + headSize, cipherSize, plain, tag)) {
    // Gcm writes the text before the tag is checked, so a failed check leaves unverified plaintext
    // here to be wiped.
    zy::SecureWipe(plain, cipherSize);
    LocalFree(plain);
    return Fail(ERROR_INVALID_DATA);
  }
  // Copied only now that the tag, which covers the description too, has been verified.
  if (description) {
    auto* d = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, (size_t(descChars) + 1) * sizeof(WCHAR)));
    if (!d) {
      zy::SecureWipe(plain, cipherSize);
      LocalFree(plain);
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // The bytes are joined by hand because `desc` may lie at an odd address: it starts 49 bytes
    // into the blob.
    for (DWORD i = 0; i < descChars; ++i) d[i] = static_cast<WCHAR>(desc[2 * i] | (desc[2 * i + 1] << 8));
    d[descChars] = 0;
    *description = d;
  }
  out->cbData = cipherSize;
  out->pbData = plain;
  return TRUE;
}
