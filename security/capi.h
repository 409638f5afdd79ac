// The platform's crypto provider, built on OpenSSL 3: key containers, RSA key pairs, triple-DES data
// keys, hashes, and the published byte layouts of SIMPLEBLOB, PUBLICKEYBLOB and signatures (all
// little-endian, so RSA outputs are stored byte-reversed).
//
// Key containers are folders under <machine root>/crypto/keys/<scope>/, one per container, named by the
// hex of the container's name so no name can leave the folder; a container holds the PKCS#8 PEM files of
// its key-exchange and signature key pairs (mode 0600), written through a temporary file of its own
// and a rename. Containers and key pairs are made under an exclusive lock on the scope's ".lock" file,
// after looking again whether they exist: processes and threads that start at once on a new machine
// root make each once and all use the one on disk.
// Every call returns 0 or the platform's error code.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "security/sealtone.h"

namespace zy::sealtone {

constexpr DWORD NTE_BAD_UID = 0x80090001;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_LEN = 0x80090004;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_FAIL = 0x80090020;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD ERROR_FILE_NOT_FOUND_ = 2;
constexpr DWORD ERROR_INVALID_PARAMETER_ = 87;
constexpr DWORD ERROR_MORE_DATA_ = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS_ = 259;

constexpr DWORD CRYPT_EXPORTABLE = 0x1;
constexpr DWORD kDefaultRsaBits = 2048;

// The providers this platform offers, in enumeration order; all of type PROV_RSA_FULL.
struct ProviderInfo {
  const char* name;
  DWORD type;
};
const ProviderInfo* ProviderAt(DWORD index);
const char* DefaultProviderName(DWORD type);
const char* ProviderTypeName(DWORD type);

struct Provider {
  std::string name;       // provider name
  DWORD type = 0;
  std::string container;  // container name (UTF-8)
  bool machine = false;
  std::string dir;        // the container's folder
};

// KP_PERMISSIONS bits.
constexpr DWORD CRYPT_ENCRYPT = 0x1, CRYPT_DECRYPT = 0x2, CRYPT_EXPORT = 0x4, CRYPT_READ = 0x8, CRYPT_WRITE = 0x10,
                CRYPT_MAC = 0x20, CRYPT_EXPORT_KEY = 0x40, CRYPT_IMPORT_KEY = 0x80;

struct Key {
  ALG_ID alg = 0;
  // What the key may be used for: everything but wrapping other keys, and export when it was made
  // exportable (every key this library makes is).
  DWORD permissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_EXPORT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;
  std::vector<uint8_t> secret;  // symmetric keys
  EVP_PKEY* pkey = nullptr;     // RSA keys
  bool hasPrivate = false;
  ~Key();
};

// Handles: keys are handed out as HCRYPTKEY and checked against the live set before use.
HCRYPTKEY KeyHandle(Key* key);
Key* KeyFromHandle(HCRYPTKEY handle);
bool DestroyKey(HCRYPTKEY handle);
HCRYPTPROV ProviderHandle(Provider* prov);
Provider* ProviderFromHandle(HCRYPTPROV handle);
bool ReleaseProvider(HCRYPTPROV handle);

std::string DefaultContainerName();

// flags: CRYPT_NEWKEYSET creates, CRYPT_DELETEKEYSET deletes (no provider is returned then),
// CRYPT_MACHINE_KEYSET picks the machine's containers.
DWORD AcquireContext(const std::string* container, const std::string* provider, DWORD type, DWORD flags,
                     Provider** out);
DWORD EnumContainers(const Provider& prov, DWORD index, std::string& name);

DWORD GetUserKey(const Provider& prov, DWORD spec, Key** out);
// The container's key pair of the kind, made (exportable; key length in the flags' high word) when
// it has none.
DWORD GetOrGenUserKey(const Provider& prov, DWORD spec, DWORD flags, Key** out);
DWORD GenSessionKey(ALG_ID alg, DWORD flags, Key** out);
DWORD HashData(ALG_ID hashAlg, const uint8_t* data, size_t n, std::vector<uint8_t>& out);
DWORD DeriveKey(ALG_ID alg, ALG_ID hashAlg, const std::vector<uint8_t>& hash, DWORD flags, Key** out);
Key* PublicKey(EVP_PKEY* pkey, ALG_ID alg);  // takes a reference

DWORD ExportSimpleBlob(const Key& session, const Key& wrapKey, std::vector<uint8_t>& blob);
DWORD ImportSimpleBlob(const Key& unwrapKey, const uint8_t* blob, size_t n, Key** out);
DWORD ExportPublicKeyBlob(const Key& key, std::vector<uint8_t>& blob);

size_t EncryptedSize(const Key& key, size_t n);
DWORD EncryptFinal(const Key& key, const uint8_t* in, size_t n, uint8_t* out, size_t& outLen);
DWORD DecryptFinal(const Key& key, const uint8_t* in, size_t n, uint8_t* out, size_t& outLen);

size_t SignatureSize(const Key& key);
DWORD SignHash(const Key& key, ALG_ID hashAlg, const std::vector<uint8_t>& hash, std::vector<uint8_t>& sig);
DWORD VerifyHash(const Key& key, ALG_ID hashAlg, const std::vector<uint8_t>& hash, const uint8_t* sig, size_t n);

}  // namespace zy::sealtone
