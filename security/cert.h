// Certificates and certificate stores of the platform. A system store ("MY", "CA", "ROOT", "SPC") is the
// folder <machine root>/crypto/certs/<scope>/<NAME>/ holding DER or PEM certificate files; any other store
// name is a file holding one or more certificates. A certificate's stored properties are in a companion
// file "<certificate file>.prov", one name=value line each: its key's provider information (container=,
// provider=, keyspec=, machine=; only with a container does the certificate have a private key),
// friendlyname= and pvkfile=. A context whose private key was acquired holds that key's spec (its key
// context) for as long as it lives.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "security/sealtone.h"

namespace zy::sealtone {

struct KeyProvInfo {
  std::string container;
  std::string provider;  // empty: the type's default
  DWORD keySpec = AT_KEYEXCHANGE;
  bool machine = false;
};

struct CertStore {
  std::string localizedName;
  std::vector<CERT_CONTEXT*> certs;
  CertStore();
  ~CertStore();
};
CertStore* StoreFromHandle(HCERTSTORE store);  // nullptr unless a live store of ours

// A new certificate context from DER, PEM or PKCS #7 bytes; nullptr when they hold no certificate.
CERT_CONTEXT* CertFromBytes(const uint8_t* bytes, size_t n);
bool CertFree(const CERT_CONTEXT* cert);
X509* CertX509(const CERT_CONTEXT* cert);  // nullptr for a context that is not a live one of ours
bool CertKeyProv(const CERT_CONTEXT* cert, KeyProvInfo& info);
// The stored texts (empty when absent) and the key context of a live context of ours.
struct CertProperties {
  std::string friendlyName;
  std::string pvkFile;
  bool hasKeyContext = false;
  DWORD keyContextSpec = 0;
};
bool CertGetProperties(const CERT_CONTEXT* cert, CertProperties& properties);
// The context now holds a private key of this spec.
void CertSetKeyContext(const CERT_CONTEXT* cert, DWORD keySpec);
std::string CertNameText(const X509_NAME* name);

// nullptr and an error when the store cannot be opened.
CertStore* OpenStore(const std::string& name, DWORD storeFlags, DWORD& err);
// The first match, as a new context; nullptr and CRYPT_E_NOT_FOUND (or another error) otherwise.
CERT_CONTEXT* FindInStore(const CertStore& store, DWORD findType, const CERT_INFO* info, const std::u16string* subject,
                          DWORD& err);

}  // namespace zy::sealtone
