// Diagnostic dumps of providers, keys, certificates and stores; each writes only when its level is on.
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "security/capi.h"
#include "security/cert.h"
#include "security/util.h"

using namespace zy::sealtone;

namespace {

// Writes readable dumps of provider lists, a provider, a key, a certificate or a store to the
// trace. Each dump first asks whether its level is on and returns 0 if not, before it looks at the
// handle, so a bad handle gives -1 only while tracing is enabled. Handles are then resolved to the
// library's objects and their fields printed section by section. The store dump calls the
// certificate dump for each entry. The objects are only read, so a dump can be placed after any
// operation.
const char* AlgName(ALG_ID alg) {
  switch (alg) {
    case CALG_RSA_SIGN: return "CALG_RSA_SIGN ";
    case CALG_RSA_KEYX: return "CALG_RSA_KEYX ";
    case CALG_3DES: return "CALG_3DES ";
    case CALG_SHA1: return "CALG_SHA1 ";
    case CALG_MD5: return "CALG_MD5 ";
    case CALG_SHA_256: return "CALG_SHA_256 ";
    default: return "";
  }
}

// The names of a key's permission bits, in the order the dump lists them, each followed by a blank.
std::string PermissionNames(DWORD permissions) {
  // The order here is the order of the output. A bit without an entry adds no name, but still
  // shows in the hexadecimal value the key dump prints beside the names.
  static const std::pair<DWORD, const char*> kNames[] = {
      {CRYPT_ENCRYPT, "ENCRYPT "}, {CRYPT_DECRYPT, "DECRYPT "}, {CRYPT_EXPORT, "EXPORT "},         {CRYPT_READ, "READ "},
      {CRYPT_WRITE, "WRITE "},     {CRYPT_MAC, "MAC "},         {CRYPT_IMPORT_KEY, "IMPORT_KEY "}, {CRYPT_EXPORT_KEY, "EXPORT_KEY "}};
  std::string text;
  for (const auto& [bit, name] : kNames)
    if (permissions & bit) text += name;
  return text;
}

}  // namespace

int CryptoDumpProviderTypes(int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  TracePrintf(nullptr, level,
              "%S\n---Cryptographic Service Provider Types---\n\nIndex Type   Type Name\n"
              "--------------------------------------------------\n",
              title ? title : u"");
  // A single row is printed because PROV_RSA_FULL is the one type listed here; another type would
  // need its own row.
  TracePrintf(nullptr, level, "%3ld %5ld    %s\n", 0, PROV_RSA_FULL, ProviderTypeName(PROV_RSA_FULL));
  return 0;
}

int CryptoDumpProviders(int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  TracePrintf(nullptr, level,
              "%S\n---Cryptographic Service Providers---\n\nIndex Type  Provider Name\n"
              "--------------------------------------------------\n",
              title ? title : u"");
  // The list has no count: the loop ends at the first index for which ProviderAt gives null.
  for (DWORD i = 0; const ProviderInfo* p = ProviderAt(i); ++i) {
    // This platform has one default per type, the same for the machine and the user.
    const bool isDefault = std::string(p->name) == DefaultProviderName(p->type);
    TracePrintf(nullptr, level, "%3ld %4ld%s   %s\n", i, p->type, isDefault ? "*" : " ", p->name);
  }
  // The legend explains three marks, but the rows above use just "*", since machine and user share
  // one default.
  TracePrintf(nullptr, level, "\n* default provider (+ local machine, x current user, * both)\n\n");
  return 0;
}

int CryptoDumpCSP(HCRYPTPROV prov, int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  Provider* p = ProviderFromHandle(prov);
  if (p == nullptr) return ST_POS(), -1;
  TracePrintf(nullptr, level, "%S\n---Cryptographic Service Provider---\n\n", title ? title : u"");
  TracePrintf(nullptr, level, "PP_NAME:\t%s\n", p->name.c_str());
  TracePrintf(nullptr, level, "PP_VERSION:\t%d.%d\n", 2, 0);
  TracePrintf(nullptr, level, "PP_PROVTYPE:\t%ld\n", p->type);
  // Both specs are printed for every provider, whatever keys the container holds. The value is 1 |
  // 2, shown as 0x00000003. The version and algorithm lines around it are fixed text as well.
  TracePrintf(nullptr, level, "PP_KEYSPEC:\t0x%08X ( %s%s)\n", AT_KEYEXCHANGE | AT_SIGNATURE, "AT_SIGNATURE ",
              "AT_KEYEXCHANGE ");
  TracePrintf(nullptr, level, "PP_ENUMALGS:\t%s, %s, %s, %s, %s, %s, \n", "CALG_3DES", "CALG_SHA1", "CALG_MD5",
              "CALG_SHA_256", "CALG_RSA_SIGN", "CALG_RSA_KEYX");
  TracePrintf(nullptr, level, "PP_CONTAINER:\t%s\n", p->container.c_str());
  // Containers have no second, unique name here, so the same text appears twice.
  TracePrintf(nullptr, level, "PP_UNIQUE_CONTAINER:\t%s\n", p->container.c_str());
  TracePrintf(nullptr, level, "PP_ENUMCONTAINERS:\n");
  std::string name;
  // Any nonzero result ends the list, so an error looks the same as reaching the last container.
  for (DWORD i = 0; EnumContainers(*p, i, name) == 0; ++i) TracePrintf(nullptr, level, "\t\t%s\n", name.c_str());
  return 0;
}

// The unnamed parameters, a second key and flags, are ignored.
int CryptoDumpKey(HCRYPTKEY key, HCRYPTKEY, DWORD blobType, int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  Key* k = KeyFromHandle(key);
  if (k == nullptr) return ST_POS(), -1;
  TracePrintf(nullptr, level, "%S\n---------- Key ---------\n\n", title ? title : u"");
  TracePrintf(nullptr, level, "KP_ALGID:\n    0x%08X ( %s)\n\n", k->alg, AlgName(k->alg));
  // An RSA key reports the size of its modulus and a session key the size of its secret: 24 bytes
  // give 192.
  const long bits = k->pkey ? EVP_PKEY_get_bits(k->pkey) : static_cast<long>(k->secret.size() * 8);
  TracePrintf(nullptr, level, "KP_KEYLEN:\n    %ld\n\n", bits);
  TracePrintf(nullptr, level, "KP_PERMISSIONS:\n    0x%08X ( %s)\n\n", k->permissions,
              PermissionNames(k->permissions).c_str());
  std::vector<uint8_t> blob;
  // A session key has no pkey and so prints no blob. This keeps its secret out of the trace, where
  // only its length appears; for an RSA key just the public half is exported.
  if (blobType == PUBLICKEYBLOB && k->pkey != nullptr && ExportPublicKeyBlob(*k, blob) == 0) {
    std::string text;
    char cell[16];
    for (size_t i = 0; i < blob.size(); ++i) {
      // Starts a new row every 16 bytes with the offset in hex: byte 16 opens the row "0010". That
      // prefix takes 9 characters and a terminator, which fits cell.
      if (i % 16 == 0) {
        std::snprintf(cell, sizeof(cell), "\n%04X    ", static_cast<unsigned>(i));
        text += cell;
      }
      std::snprintf(cell, sizeof(cell), "%02X ", blob[i]);
      text += cell;
    }
    TracePrintf(nullptr, level, "%s\n\n", text.c_str());
  }
  return 0;
}

int CryptoDumpCert(const CERT_CONTEXT* cert, int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  X509* x = CertX509(cert);
  if (x == nullptr) return ST_POS(), -1;
  TracePrintf(nullptr, level, "%S\n-------------Certificate-------------\n\n", title ? title : u"");
  TracePrintf(nullptr, level, "Subject:\n%s\n\n", CertNameText(X509_get_subject_name(x)).c_str());
  KeyProvInfo info;
  // Printed only for a certificate with a key container. The provider may show as empty, meaning
  // the type's default.
  if (CertKeyProv(cert, info)) {
    TracePrintf(nullptr, level,
                "CRYPT_KEY_PROV_INFO:\n    pwszContainerName=%s\n    pwszProvName=%s\n    dwProvType=%ld\n"
                "    dwFlags=%ld\n    cProvParam=%ld\n    dwKeySpec=%ld\n\n",
                info.container.c_str(), info.provider.c_str(), PROV_RSA_FULL, info.machine ? CRYPT_MACHINE_KEYSET : 0,
                0, info.keySpec);
  }
  CertProperties properties;
  if (CertGetProperties(cert, properties)) {
    // True once a private key has been acquired through this context, so dumps of one certificate
    // can differ before and after that call.
    if (properties.hasKeyContext)
      TracePrintf(nullptr, level, "CERT_KEY_CONTEXT:\n    dwKeySpec=%ld\n\n", static_cast<int32_t>(properties.keyContextSpec));
    if (!properties.friendlyName.empty())
      TracePrintf(nullptr, level, "CERT_FRIENDLY_NAME:\n    %s\n\n", properties.friendlyName.c_str());
    if (!properties.pvkFile.empty())
      TracePrintf(nullptr, level, "CERT_PVK_FILE:\n    %s\n\n", properties.pvkFile.c_str());
  }
  return 0;
}

int CryptoDumpCertStore(HCERTSTORE store, int level, const WCHAR* title, DWORD) {
  if (!TraceLevelIsEnabled(nullptr, level)) return 0;
  CertStore* s = StoreFromHandle(store);
  if (s == nullptr) return ST_POS(), -1;
  TracePrintf(nullptr, level, "%S\n----------Certificate Store---------\n\n", title ? title : u"");
  if (!s->localizedName.empty())
    TracePrintf(nullptr, level, "CERT_STORE_LOCALIZED_NAME:\n    %s\n\n", s->localizedName.c_str());
  int n = 0;
  for (const CERT_CONTEXT* c : s->certs) {
    char num[16];
    // Entries count from 1. The longest int with its colon and terminator takes 12 characters,
    // within the 16 of num.
    std::snprintf(num, sizeof(num), "%d:", ++n);
    // Widens one character at a time, which is correct because digits and a colon are plain ASCII.
    std::u16string wide(num, num + std::strlen(num));
    // The number serves as the certificate's title. The result is ignored, so one entry that can't
    // be dumped doesn't cut the list short.
    CryptoDumpCert(c, level, wide.c_str(), 0);
  }
  return 0;
}
