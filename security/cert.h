// Certificates and certificate stores of the platform. A system store ("MY", "CA", "ROOT", "SPC") is the
// folder <machine root>/crypto/certs/<scope>/<NAME>/ holding DER or PEM certificate files; any other store
// name is a file holding one or more certificates. A certificate whose private key lives in a key
// container has a companion file "<certificate file>.prov" with lines container=, keyspec= and machine=.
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
std::string CertNameText(const X509_NAME* name);

// nullptr and an error when the store cannot be opened.
CertStore* OpenStore(const std::string& name, DWORD storeFlags, DWORD& err);
// The first match, as a new context; nullptr and CRYPT_E_NOT_FOUND (or another error) otherwise.
CERT_CONTEXT* FindInStore(const CertStore& store, DWORD findType, const CERT_INFO* info, const std::u16string* subject,
                          DWORD& err);

}  // namespace zy::sealtone
