/*
 * Keeps RSA key pairs in container folders on disk, makes triple-DES keys in memory, and uses
 * OpenSSL to wrap, encrypt, sign and hash with them. A caller opens a container with
 * AcquireContext, gets a key pair from it with GetUserKey or GetOrGenUserKey, and passes the
 * resulting Key to the blob, cipher or signature functions, which work on the Key alone and never
 * touch the disk. Handles are resolved through two process-wide live sets, while changes to the
 * folders are ordered between processes by a lock file in each scope.
 */
#include "security/capi.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/base/secret.h"
#include "platform/crypto/openssl_owners.h"
#include "platform/os/machine_root.h"
#include "platform/os/publish_file.h"
#include "security/local_file.h"
#include "security/util.h"

namespace zy::sealtone {
namespace {

namespace fs = std::filesystem;

// The order is visible through ProviderAt, and kDefaultProvider is a position in this table, so a
// row inserted above the second one changes the default.
constexpr ProviderInfo kProviders[] = {
    {"Zy Base Cryptographic Provider v1.0", PROV_RSA_FULL},
    {"Zy Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL},
    {"Zy Strong Cryptographic Provider", PROV_RSA_FULL},
};
constexpr size_t kDefaultProvider = 1;
// Three 8-byte DES keys with their parity bits, so a key length asked for in flags is 192 bits,
// not 168.
constexpr size_t k3DesKeyBytes = 24;
// Put32 writes the low byte first, so this value lands in the blob as 52 53 41 31, the letters R,
// S, A, 1 in reading order.
constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
constexpr uint8_t kBlobVersion = 2;

LiveSet<Key> g_keys;
LiveSet<Provider> g_providers;

// Two lowercase digits per byte, high half first: "My" becomes "4d79". The result holds no dot, so
// a container folder can't collide with ".lock" or a ".new-" folder. The unsigned loop variable
// keeps bytes above 0x7F from giving a negative index.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The scope's folder inside the machine root.
std::string ScopeFolder(bool machine) {
  return "crypto/keys/" + (machine ? std::string("machine") : "user-" + std::to_string(geteuid()));
}

// An empty result means no machine root was found. AcquireContext turns that into NTE_FAIL, and
// EnumContainers then sees an empty list.
std::string ScopeDir(bool machine) {
  std::string root;
  if (!TryMachineRoot(root)) return {};
  return root + "/" + ScopeFolder(machine);
}

constexpr size_t kMaxKeyFile = 64 * 1024;

// Published over the target (platform/os/publish_file.h): a reader sees the old file or the new one,
// and writers never share a staging file. Callers hold the scope's lock.
bool WriteFile0600(const std::string& path, const std::string& bytes) { return PublishFile(path, bytes).ok(); }

// A failed read and an empty file both give an empty string, so the result can't tell them apart.
std::string ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(path, kMaxKeyFile, bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

// A rename survives a power loss only once the folder holding it is synced. This is best effort:
// the change is already visible to running processes, so a failure here isn't reported.
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// An exclusive lock on the scope's lock file. Containers and their key pairs are made and removed only
// under it, each after looking again whether another process or thread made it first: so processes
// that start at once on a new machine make each container and key pair once, and all use the one on
// disk.
class ScopeLock {
 public:
  explicit ScopeLock(const std::string& scope) {
    // The scope folder has to exist, because open creates only the file in it. Each ScopeLock
    // opens the file itself, and flock belongs to the open file, so two threads of one process
    // exclude each other just as two processes do.
    fd_ = ::open((scope + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      // A signal can interrupt the wait, which is then started again. Any other error sets fd_ to
      // -1, which ends the loop and makes held() false, so callers must test held() before
      // changing the folder.
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
    }
  }
  // A copy would close the same descriptor twice and drop the lock while the other object still
  // relies on it.
  ScopeLock(const ScopeLock&) = delete;
  ScopeLock& operator=(const ScopeLock&) = delete;
  ~ScopeLock() {
    // Closing the descriptor releases the lock. The file itself stays: if it were deleted, a
    // waiter could get the lock on the old file while a newcomer locks a new one under the same
    // name.
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A container folder is the scope path plus a hex name without slashes, so cutting at the last
// slash gives the scope: ".../user-1000/4d79" becomes ".../user-1000".
std::string ParentOf(const std::string& dir) { return dir.substr(0, dir.rfind('/')); }

// Every value but AT_SIGNATURE maps to the key-exchange file, so the callers reject unknown kinds
// before they get here.
const char* KeyFile(DWORD spec) { return spec == AT_SIGNATURE ? "/sig.pem" : "/keyx.pem"; }
ALG_ID RsaAlg(DWORD spec) { return spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX; }

// The returned objects belong to OpenSSL and aren't freed. HashData, SignHash and VerifyHash turn
// nullptr into NTE_BAD_ALGID.
const EVP_MD* Digest(ALG_ID hashAlg) {
  switch (hashAlg) {
    case CALG_SHA1: return EVP_sha1();
    case CALG_MD5: return EVP_md5();
    case CALG_SHA_256: return EVP_sha256();
    default: return nullptr;
  }
}

// DES keeps a parity bit in the lowest bit of each byte, set so that the byte has an odd number of
// ones. 0x03 has one 1 above the lowest bit and becomes 0x02; 0x06 has two and becomes 0x07.
void SetOddParity(std::vector<uint8_t>& key) {
  for (uint8_t& b : key) {
    int ones = 0;
    for (int i = 1; i < 8; ++i) ones += (b >> i) & 1;
    b = static_cast<uint8_t>((b & 0xFE) | ((ones & 1) ? 0 : 1));
  }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads four bytes without a length check, so the caller checks the size first. The casts come
// before the shifts because a byte of 0x80 or more, shifted by 24 as a plain int, would overflow.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Writes eight bytes and puts the algorithm at offset 4, where ImportSimpleBlob reads it back.
void PutBlobHeader(std::vector<uint8_t>& b, uint8_t type, ALG_ID alg) {
  b.push_back(type);
  b.push_back(kBlobVersion);
  b.push_back(0);
  b.push_back(0);
  Put32(b, alg);
}

// For RSA this is the modulus length in whole bytes, which is also the length of a ciphertext and
// of a signature: 256 for a 2048-bit key.
size_t RsaBytes(EVP_PKEY* pkey) { return static_cast<size_t>(EVP_PKEY_get_size(pkey)); }

using PkeyCtx = zy::OsslPtr<EVP_PKEY_CTX>;
using CipherCtx = zy::OsslPtr<EVP_CIPHER_CTX>;

// PKCS#1 v1.5 decryption that fails on bad padding instead of answering with made-up bytes.
bool NoImplicitRejection(EVP_PKEY_CTX* ctx) {
#ifdef OSSL_PKEY_PARAM_IMPLICIT_REJECTION
  // With implicit rejection on, OpenSSL reports success and returns random-looking bytes when the
  // padding is wrong. Off, the decryption call fails, and ImportSimpleBlob can answer
  // NTE_BAD_DATA. The context must already be set up for decryption when this is called.
  unsigned int off = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_IMPLICIT_REJECTION, &off), OSSL_PARAM_END};
  return EVP_PKEY_CTX_set_params(ctx, params) == 1;
#else
  (void)ctx;
  return true;
#endif
}

// Generation, derivation, import and Cipher all ask here, and they use k3DesKeyBytes for whatever
// passes. Another algorithm would need its own key length in each of them.
bool SymmetricAlg(ALG_ID alg) { return alg == CALG_3DES; }

DWORD Permissions(DWORD flags) {
  // Takes the full set from a default Key, so the list of bits stays in one place: 0x3F with
  // CRYPT_EXPORTABLE, 0x3B without. The flag (0x1) and the permission bit CRYPT_EXPORT (0x4) are
  // different values.
  const DWORD all = Key().permissions;
  return (flags & CRYPT_EXPORTABLE) ? all : all & ~CRYPT_EXPORT;
}

// A container's key pair, taking over `pkey`.
Key* PairKey(EVP_PKEY* pkey, DWORD spec, DWORD flags) {
  // The new Key frees `pkey` in its destructor, so a caller that holds it in an owner has to
  // release it, as GetOrGenUserKey does.
  auto* key = new Key;
  key->alg = RsaAlg(spec);
  key->permissions = Permissions(flags);
  key->pkey = pkey;
  key->hasPrivate = true;
  return key;
}

}  // namespace

// A Key owns one reference to pkey, so Keys are passed by pointer or reference: a copy would
// release the same reference twice. The secret is wiped here, before the vector gives its memory
// back.
Key::~Key() {
  if (pkey) EVP_PKEY_free(pkey);
  zy::SecureWipe(secret.data(), secret.size());
}

HCRYPTKEY KeyHandle(Key* key) { return g_keys.Issue(key); }
Key* KeyFromHandle(HCRYPTKEY handle) { return g_keys.From(handle); }
bool DestroyKey(HCRYPTKEY handle) { return g_keys.Destroy(handle); }
HCRYPTPROV ProviderHandle(Provider* prov) { return g_providers.Issue(prov); }
Provider* ProviderFromHandle(HCRYPTPROV handle) { return g_providers.From(handle); }
bool ReleaseProvider(HCRYPTPROV handle) { return g_providers.Destroy(handle); }

// Valid indexes are 0 to 2. The nullptr past the end is what tells an enumerating caller to stop.
const ProviderInfo* ProviderAt(DWORD index) {
  return index < std::size(kProviders) ? &kProviders[index] : nullptr;
}

const char* DefaultProviderName(DWORD type) {
  return type == PROV_RSA_FULL ? kProviders[kDefaultProvider].name : nullptr;
}

const char* ProviderTypeName(DWORD type) {
  return type == PROV_RSA_FULL ? "RSA Full (Signature and Key Exchange)" : nullptr;
}

// The account's name; getpwuid_r, since jobs of several threads look it up at once.
std::string DefaultContainerName() {
  passwd pw{}, *found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested. The
  // name points into buf and is copied into the returned string before buf goes away.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return "default";
}

// Without CRYPT_NEWKEYSET or CRYPT_DELETEKEYSET this only opens a container, taking no lock and
// creating nothing. After a successful delete it returns 0 and leaves *out null, so callers can't
// take 0 alone as having a provider.
DWORD AcquireContext(const std::string* container, const std::string* provider, DWORD type, DWORD flags,
                     Provider** out) {
  *out = nullptr;
  // Has to come before the default name is looked up: DefaultProviderName returns nullptr for
  // other types, and a std::string can't be built from that.
  if (type != PROV_RSA_FULL) return NTE_PROV_TYPE_NOT_DEF;
  std::string provName = provider ? *provider : DefaultProviderName(type);
  const auto known = std::find_if(std::begin(kProviders), std::end(kProviders),
                                  [&](const ProviderInfo& p) { return provName == p.name; });
  if (known == std::end(kProviders)) return NTE_KEYSET_NOT_DEF;
  if (known->type != type) return NTE_PROV_TYPE_NOT_DEF;
  const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
  const std::string scope = ScopeDir(machine);
  if (scope.empty()) return NTE_FAIL;
  const std::string name = container ? *container : DefaultContainerName();
  // The hex of an empty name is empty too, so dir would be the scope folder itself, and a delete
  // would take every container in it.
  if (name.empty()) return NTE_BAD_KEYSET;
  const std::string dir = scope + "/" + Hex(name);
  std::error_code ec;
  if (flags & (CRYPT_DELETEKEYSET | CRYPT_NEWKEYSET)) {
    try {
      // The lock file lives in the scope folder, so this has to come before ScopeLock.
      EnsureMachineDir(ScopeFolder(machine));  // never the root itself
    } catch (const MachineRootError&) {
      return NTE_FAIL;
    }
    ScopeLock lock(scope);
    if (ec || !lock.held()) return NTE_FAIL;
    // Looked up under the lock, which is held until return, so the answer still holds when the
    // folder is removed or renamed into place below.
    const bool exists = fs::is_directory(dir, ec);
    // Delete wins when both flags are set. Deleting a missing container is an error, and a removal
    // that fails partway may already have taken some files.
    if (flags & CRYPT_DELETEKEYSET) {
      if (!exists) return NTE_BAD_KEYSET;
      fs::remove_all(dir, ec);
      return ec ? NTE_FAIL : 0;
    }
    if (exists) return NTE_EXISTS;
    // Made whole under a hidden name, then renamed into place.
    std::string tmp = scope + "/.new-XXXXXX";
    // mkdtemp fills in the X's and makes the folder for this user alone. The leading dot hides a
    // folder left by a crash from EnumContainers, and the shared parent keeps the rename within
    // one folder, where it happens in a single step.
    if (::mkdtemp(tmp.data()) == nullptr) return NTE_FAIL;
    // The name file has to be there before the rename, since EnumContainers takes names from it
    // and doesn't decode the folder's hex.
    if (!WriteFile0600(tmp + "/name", name) || std::rename(tmp.c_str(), dir.c_str()) != 0) {
      fs::remove_all(tmp, ec);
      return NTE_FAIL;
    }
    SyncDir(scope);
  } else if (!fs::is_directory(dir, ec)) {
    return NTE_BAD_KEYSET;
  }
  auto* p = new Provider;
  p->name = provName;
  p->type = type;
  p->container = name;
  p->machine = machine;
  p->dir = dir;
  *out = p;
  return 0;
}

// Lists the scope afresh on each call and takes no lock, so containers made or deleted between
// calls shift the indexes. On ERROR_NO_MORE_ITEMS_ `name` is left unchanged.
DWORD EnumContainers(const Provider& prov, DWORD index, std::string& name) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ScopeDir(prov.machine), ec)) {
    if (entry.path().filename().string().front() != '.' && entry.is_directory(ec))
      names.push_back(ReadAll(entry.path().string() + "/name"));
  }
  // Directory order is unspecified; without sorting, the same index could mean different
  // containers on successive calls.
  std::sort(names.begin(), names.end());
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS_;
  name = names[index];
  return 0;
}

// Reads the file on each call and returns a separate Key that the caller owns.
DWORD GetUserKey(const Provider& prov, DWORD spec, Key** out) {
  *out = nullptr;
  if (spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE) return NTE_BAD_KEY;
  std::vector<uint8_t> pem;
  // The split matters to GetOrGenUserKey, which makes a new pair only on NTE_NO_KEY: a file that
  // exists but can't be read must not be replaced. errno has to be tested before another call can
  // change it.
  if (!ReadRegularFile(prov.dir + KeyFile(spec), kMaxKeyFile, pem)) return errno == ENOENT ? NTE_NO_KEY : NTE_BAD_KEYSET;
  // The BIO reads from `pem` in place and doesn't copy it, so the buffer is wiped only after
  // parsing.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  zy::SecureWipe(pem.data(), pem.size());
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    // pkey can be null here, which EVP_PKEY_free accepts.
    EVP_PKEY_free(pkey);
    return NTE_BAD_KEYSET;
  }
  *out = PairKey(pkey, spec, CRYPT_EXPORTABLE);
  return 0;
}

DWORD GetOrGenUserKey(const Provider& prov, DWORD spec, DWORD flags, Key** out) {
  *out = nullptr;
  if (spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE) return NTE_BAD_ALGID;
  DWORD err = GetUserKey(prov, spec, out);
  // Success and every error other than a missing key end here. An existing pair is returned as it
  // is, even if the flags ask for another length.
  if (err != NTE_NO_KEY) return err;
  // The high 16 bits give the length: 0x10000000 asks for 4096 bits, and zero there means
  // kDefaultRsaBits. Multiples of 8 make the modulus fill whole bytes, so the bit length that
  // ExportPublicKeyBlob writes is exact.
  const unsigned bits = (flags >> 16) ? (flags >> 16) : kDefaultRsaBits;
  if (bits < 1024 || bits > 16384 || bits % 8 != 0) return NTE_BAD_FLAGS;
  ScopeLock lock(ParentOf(prov.dir));
  if (!lock.held()) return NTE_FAIL;
  // Another process or thread may have made the pair while this one waited for the lock.
  if ((err = GetUserKey(prov, spec, out)) != NTE_NO_KEY) return err;
  std::error_code ec;
  if (!fs::is_directory(prov.dir, ec)) return NTE_BAD_KEYSET;  // deleted meanwhile
  zy::OsslPtr<EVP_PKEY> pkey(EVP_RSA_gen(bits));
  if (!pkey) return NTE_FAIL;
  zy::OsslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  // Points into memory that the BIO still owns, so the BIO has to outlive the write below.
  char* data = nullptr;
  long len = 0;
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      (len = BIO_get_mem_data(bio.get(), &data)) <= 0 ||
      !WriteFile0600(prov.dir + KeyFile(spec), std::string(data, static_cast<size_t>(len))))
    return NTE_FAIL;
  SyncDir(prov.dir);
  *out = PairKey(pkey.release(), spec, flags);
  return 0;
}

DWORD GenSessionKey(ALG_ID alg, DWORD flags, Key** out) {
  *out = nullptr;
  if (!SymmetricAlg(alg)) return NTE_BAD_ALGID;
  const DWORD bits = flags >> 16;
  // Zero means the default length. The only other value accepted is 192, which is 0x00C00000 in
  // flags.
  if (bits != 0 && bits != k3DesKeyBytes * 8) return NTE_BAD_FLAGS;
  auto key = std::make_unique<Key>();
  key->alg = alg;
  key->permissions = Permissions(flags);
  key->secret.resize(k3DesKeyBytes);
  if (RAND_bytes(key->secret.data(), static_cast<int>(key->secret.size())) != 1) return NTE_FAIL;
  // Comes after the random fill because it rewrites the lowest bit of each byte; the other 168
  // bits stay random.
  SetOddParity(key->secret);
  *out = key.release();
  return 0;
}

DWORD HashData(ALG_ID hashAlg, const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  const EVP_MD* md = Digest(hashAlg);
  if (md == nullptr) return NTE_BAD_ALGID;
  out.resize(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  // With no input `data` may be null, so a valid address is passed instead, and the result is the
  // hash of the empty message.
  static const uint8_t empty = 0;
  if (EVP_Digest(n ? data : &empty, n, out.data(), &len, md, nullptr) != 1) return NTE_FAIL;
  out.resize(len);
  return 0;
}

// The platform's derivation: the first n bytes of the hash, or, when the hash is too short for the key
// and not of the SHA-2 family, of H(hash ^ 0x36..) || H(hash ^ 0x5C..) over 64-byte buffers.
DWORD DeriveKey(ALG_ID alg, ALG_ID hashAlg, const std::vector<uint8_t>& hash, DWORD flags, Key** out) {
  *out = nullptr;
  if (!SymmetricAlg(alg)) return NTE_BAD_ALGID;
  const DWORD bits = flags >> 16;
  if (bits != 0 && bits != k3DesKeyBytes * 8) return NTE_BAD_FLAGS;
  std::vector<uint8_t> material = hash;
  // A 32-byte SHA-256 hash is long enough and its first 24 bytes are used. MD5 with 16 bytes and
  // SHA-1 with 20 are too short and are stretched here.
  if (material.size() < k3DesKeyBytes) {
    if (hash.size() > 64) return NTE_BAD_LEN;
    std::vector<uint8_t> inner(64, 0x36), outer(64, 0x5C), h1, h2;
    // Only the first hash.size() bytes change: with SHA-1, 20 bytes are mixed and the other 44
    // keep the fill value. Unlike HMAC, the second hash doesn't take in the first.
    for (size_t i = 0; i < hash.size(); ++i) {
      inner[i] ^= hash[i];
      outer[i] ^= hash[i];
    }
    if (DWORD err = HashData(hashAlg, inner.data(), inner.size(), h1)) return err;
    if (DWORD err = HashData(hashAlg, outer.data(), outer.size(), h2)) return err;
    material = h1;
    // For SHA-1 the key is all 20 bytes of h1 and the first 4 of h2; for MD5 it is 16 and 8.
    material.insert(material.end(), h2.begin(), h2.end());
  }
  auto key = std::make_unique<Key>();
  key->alg = alg;
  key->permissions = Permissions(flags);
  key->secret.assign(material.begin(), material.begin() + k3DesKeyBytes);
  SetOddParity(key->secret);
  *out = key.release();
  return 0;
}

// Adds its own reference, so the caller still frees the one it holds. hasPrivate stays false, so
// SignHash and ImportSimpleBlob refuse this Key even if pkey contains the private half.
Key* PublicKey(EVP_PKEY* pkey, ALG_ID alg) {
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || !EVP_PKEY_up_ref(pkey)) return nullptr;
  auto* key = new Key;
  key->alg = alg;
  key->pkey = pkey;
  return key;
}

DWORD ExportSimpleBlob(const Key& session, const Key& wrapKey, std::vector<uint8_t>& blob) {
  if (session.secret.empty() || wrapKey.pkey == nullptr) return NTE_BAD_KEY;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, wrapKey.pkey, nullptr));
  size_t n = 0;
  // The encrypt call with a null output only asks for the needed size, which goes into n.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, session.secret.data(), session.secret.size()) != 1)
    return NTE_BAD_KEY;
  std::vector<uint8_t> wrapped(n);
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &n, session.secret.data(), session.secret.size()) != 1)
    return NTE_FAIL;
  wrapped.resize(n);
  std::reverse(wrapped.begin(), wrapped.end());
  // The caller's blob is first touched here, after the steps that can return an error. With a
  // 2048-bit wrapping key the result is 8 bytes of header, 4 of algorithm and 256 of wrapped key,
  // 268 in all.
  blob.clear();
  PutBlobHeader(blob, SIMPLEBLOB, session.alg);
  Put32(blob, CALG_RSA_KEYX);
  blob.insert(blob.end(), wrapped.begin(), wrapped.end());
  return 0;
}

DWORD ImportSimpleBlob(const Key& unwrapKey, const uint8_t* blob, size_t n, Key** out) {
  *out = nullptr;
  if (unwrapKey.pkey == nullptr || !unwrapKey.hasPrivate) return NTE_BAD_KEY;
  const size_t modulus = RsaBytes(unwrapKey.pkey);
  // The length must match exactly and is tested before the fixed offsets are read. It also ties
  // the blob to a key of this size: 268 bytes for a 2048-bit key.
  if (blob == nullptr || n != 12 + modulus) return NTE_BAD_DATA;
  const ALG_ID alg = Get32(blob + 4);
  if (blob[0] != SIMPLEBLOB || blob[1] != kBlobVersion || !SymmetricAlg(alg) || Get32(blob + 8) != CALG_RSA_KEYX)
    return NTE_BAD_TYPE;
  std::vector<uint8_t> wrapped(blob + 12, blob + n);
  std::reverse(wrapped.begin(), wrapped.end());
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, unwrapKey.pkey, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 || !NoImplicitRejection(ctx.get()))
    return NTE_FAIL;
  // PKCS#1 v1.5 padding takes at least 11 bytes, so the plaintext always fits in a buffer of the
  // modulus size.
  std::vector<uint8_t> plain(modulus);
  size_t len = plain.size();
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, wrapped.data(), wrapped.size()) != 1) return NTE_BAD_DATA;
  // A wrong key that happens to pass the padding check still has to give a key of the right size.
  if (len != k3DesKeyBytes) {
    zy::SecureWipe(plain.data(), plain.size());
    return NTE_BAD_DATA;
  }
  // Permissions stay at Key's defaults, export included, and the parity bits are kept as they
  // came.
  auto key = std::make_unique<Key>();
  key->alg = alg;
  key->secret.assign(plain.begin(), plain.begin() + static_cast<long>(len));
  zy::SecureWipe(plain.data(), plain.size());
  *out = key.release();
  return 0;
}

DWORD ExportPublicKeyBlob(const Key& key, std::vector<uint8_t>& blob) {
  if (key.pkey == nullptr) return NTE_BAD_KEY;
  BIGNUM* rawN = nullptr;
  BIGNUM* rawE = nullptr;
  const bool got = EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_N, &rawN) == 1 &&
                   EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_E, &rawE) == 1;
  // The owners take both numbers before `got` is tested, so the first is freed even when fetching
  // the second failed.
  const zy::OsslPtr<BIGNUM> n(rawN), e(rawE);
  // The blob has 32 bits for the exponent, so a larger one is refused, not cut short. The usual
  // 65537 needs 17.
  if (!got || BN_num_bits(e.get()) > 32) return NTE_BAD_KEY;
  const size_t bytes = RsaBytes(key.pkey);
  std::vector<uint8_t> modulus(bytes);
  // Writes little-endian and fills up with zeros to the full length, so no reversal is needed
  // here.
  BN_bn2lebinpad(n.get(), modulus.data(), static_cast<int>(bytes));
  const uint32_t exponent = static_cast<uint32_t>(BN_get_word(e.get()));
  blob.clear();
  PutBlobHeader(blob, PUBLICKEYBLOB, key.alg);
  Put32(blob, kRsa1Magic);
  Put32(blob, static_cast<uint32_t>(bytes * 8));
  Put32(blob, exponent);
  blob.insert(blob.end(), modulus.begin(), modulus.end());
  return 0;
}

// Padding always adds 1 to 8 bytes, so 0 and 7 bytes both become 8, and 8 become 16. Zero means
// the key has no symmetric secret.
size_t EncryptedSize(const Key& key, size_t n) { return key.secret.empty() ? 0 : (n / 8 + 1) * 8; }

namespace {
// Handles a whole message in one call, with a fresh context each time. When encrypting, `out`
// needs room for EncryptedSize(key, n) bytes.
DWORD Cipher(const Key& key, bool encrypt, const uint8_t* in, size_t n, uint8_t* out, size_t& outLen) {
  if (!SymmetricAlg(key.alg) || key.secret.size() != k3DesKeyBytes) return NTE_BAD_KEY;
  // OpenSSL takes the length as an int; the margin of 16 leaves room for the padding block.
  if (n > static_cast<size_t>(INT32_MAX) - 16) return NTE_BAD_LEN;
  // Both directions use this vector and it isn't stored with the data, so changing it would garble
  // the first 8 bytes of everything encrypted before.
  static const uint8_t iv[8] = {0};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int a = 0, b = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.secret.data(), iv, encrypt ? 1 : 0) != 1)
    return NTE_FAIL;
  // Empty input skips the update, but encryption still writes a full padding block in the final
  // step. On decryption bad padding shows only in that step, when `out` may already hold data;
  // outLen is set only on success.
  if ((n && EVP_CipherUpdate(ctx.get(), out, &a, in, static_cast<int>(n)) != 1) ||
      EVP_CipherFinal_ex(ctx.get(), out + a, &b) != 1)
    return NTE_BAD_DATA;
  outLen = static_cast<size_t>(a) + static_cast<size_t>(b);
  return 0;
}
}  // namespace

DWORD EncryptFinal(const Key& key, const uint8_t* in, size_t n, uint8_t* out, size_t& outLen) {
  return Cipher(key, true, in, n, out, outLen);
}

DWORD DecryptFinal(const Key& key, const uint8_t* in, size_t n, uint8_t* out, size_t& outLen) {
  // Padded output is never empty and always whole blocks, so lengths such as 0 or 12 can't be
  // valid.
  if (n == 0 || n % 8 != 0) return NTE_BAD_DATA;
  return Cipher(key, false, in, n, out, outLen);
}

size_t SignatureSize(const Key& key) { return key.pkey ? RsaBytes(key.pkey) : 0; }

DWORD SignHash(const Key& key, ALG_ID hashAlg, const std::vector<uint8_t>& hash, std::vector<uint8_t>& sig) {
  const EVP_MD* md = Digest(hashAlg);
  if (md == nullptr) return NTE_BAD_ALGID;
  if (key.pkey == nullptr || !key.hasPrivate) return NTE_BAD_KEY;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr));
  size_t n = RsaBytes(key.pkey);
  sig.assign(n, 0);
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig.data(), &n, hash.data(), hash.size()) != 1)
    return NTE_FAIL;
  sig.resize(n);
  std::reverse(sig.begin(), sig.end());
  return 0;
}

// Needs only the public half, so a Key from PublicKey works.
DWORD VerifyHash(const Key& key, ALG_ID hashAlg, const std::vector<uint8_t>& hash, const uint8_t* sig, size_t n) {
  const EVP_MD* md = Digest(hashAlg);
  if (md == nullptr) return NTE_BAD_ALGID;
  if (key.pkey == nullptr) return NTE_BAD_KEY;
  if (sig == nullptr || n != RsaBytes(key.pkey)) return NTE_BAD_SIGNATURE;
  std::vector<uint8_t> be(sig, sig + n);
  std::reverse(be.begin(), be.end());
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return NTE_FAIL;
  // A mismatch and an OpenSSL error both come back as NTE_BAD_SIGNATURE; only a result of exactly
  // 1 counts as valid.
  return EVP_PKEY_verify(ctx.get(), be.data(), be.size(), hash.data(), hash.size()) == 1 ? 0 : NTE_BAD_SIGNATURE;
}

}  // namespace zy::sealtone
