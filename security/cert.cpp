/*
 * Parses X.509 certificates from DER, PKCS#7 or PEM bytes and hands them out as CERT_CONTEXT
 * pointers, each the front part of a larger private object. OpenStore loads a system store's
 * folder or a single file into a CertStore, and FindInStore returns a separate copy of the first
 * match, which outlives the store. Wrap enters each context in a process-wide live set, CertFree
 * takes it out, and the accessors look a pointer up there before reading through it. Key container
 * details and other properties come from a ".prov" text file beside the certificate file.
 */
#include "security/cert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/base/text.h"
#include "platform/crypto/openssl_owners.h"
#include "platform/os/machine_root.h"
#include "security/capi.h"
#include "security/local_file.h"
#include "security/util.h"

namespace zy::sealtone {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kEncoding = 0x00010001;  // X509_ASN_ENCODING | PKCS_7_ASN_ENCODING
constexpr size_t kMaxCertFile = 1 << 20;

// ctx and info hold raw pointers into the vectors of the same object, so it must not be copied,
// and the vectors must not change after Wrap. CertFree, not a destructor, releases x.
struct CertImpl {
  CERT_CONTEXT ctx{};  // first: a CERT_CONTEXT* is a CertImpl*
  CERT_INFO info{};
  std::vector<uint8_t> der, serial, issuer, subject, spki;
  X509* x = nullptr;
  KeyProvInfo prov;
  bool hasProv = false;
  CertProperties properties;
};

LiveSet<CERT_CONTEXT> g_certs;
LiveSet<CertStore> g_stores;

// Only the address is looked up, so a freed or foreign pointer gives nullptr without being read.
CertImpl* Impl(const CERT_CONTEXT* cert) {
  return g_certs.Has(cert) ? reinterpret_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(cert)) : nullptr;
}

template <typename T, typename F>
std::vector<uint8_t> Der(T* obj, F encode) {
  // Given a null pointer, the i2d functions allocate the buffer themselves and store its address
  // here. A negative length means failure and gives an empty vector.
  unsigned char* p = nullptr;
  const int n = encode(obj, &p);
  const zy::OsslBytes owned(p);
  std::vector<uint8_t> out;
  if (n > 0) out.assign(p, p + n);
  return out;
}

CRYPT_DATA_BLOB Blob(std::vector<uint8_t>& v) { return CRYPT_DATA_BLOB{static_cast<DWORD>(v.size()), v.data()}; }

// Takes over the caller's reference to x; CertFree gives it back.
CERT_CONTEXT* Wrap(X509* x) {
  auto* c = new CertImpl;
  c->x = x;
  c->der = Der(x, i2d_X509);
  c->issuer = Der(X509_get_issuer_name(x), i2d_X509_NAME);
  c->subject = Der(X509_get_subject_name(x), i2d_X509_NAME);
  c->spki = Der(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  c->serial.assign(serial->data, serial->data + serial->length);
  // The blobs are made only after the vectors are filled, because filling can move their storage.
  c->info.SerialNumber = Blob(c->serial);
  c->info.Issuer = Blob(c->issuer);
  c->info.Subject = Blob(c->subject);
  c->info.SubjectPublicKeyInfo = Blob(c->spki);
  c->ctx.dwCertEncodingType = kEncoding;
  c->ctx.pbCertEncoded = c->der.data();
  c->ctx.cbCertEncoded = static_cast<DWORD>(c->der.size());
  c->ctx.pCertInfo = &c->info;
  g_certs.Add(&c->ctx);
  return &c->ctx;
}

// Tries DER, then PKCS#7, then PEM, and stops at the first format that parses. The caller owns one
// reference to each certificate returned, and an empty list means none was found.
std::vector<X509*> ParseCerts(const uint8_t* bytes, size_t n) {
  std::vector<X509*> out;
  if (bytes == nullptr || n == 0 || n > static_cast<size_t>(INT32_MAX)) return out;
  const unsigned char* p = bytes;
  if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(n)); x != nullptr) {
    out.push_back(x);
    return out;
  }
  p = bytes;
  if (const zy::OsslPtr<PKCS7> owned{d2i_PKCS7(nullptr, &p, static_cast<long>(n))}) {
    PKCS7* p7 = owned.get();
    // `d` is a union, so the type has to be tested before d.sign is read. A PKCS#7 of another type
    // gives an empty list and isn't tried as PEM.
    if (PKCS7_type_is_signed(p7) && p7->d.sign != nullptr && p7->d.sign->cert != nullptr) {
      for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
        X509* x = sk_X509_value(p7->d.sign->cert, i);
        // The list belongs to p7, which is freed at the end of this block, so each certificate
        // needs a reference of its own.
        if (X509_up_ref(x)) out.push_back(x);
      }
    }
    return out;
  }
  const zy::OsslPtr<BIO> bio(BIO_new_mem_buf(bytes, static_cast<int>(n)));
  while (bio) {
    X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    // Reached at the end of the text or at a block that doesn't parse; the certificates read
    // before it are kept.
    if (x == nullptr) break;
    out.push_back(x);
  }
  // The failed attempts above leave entries in the thread's error queue, which later code could
  // take for its own.
  ERR_clear_error();
  return out;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  return ReadRegularFile(path, kMaxCertFile, out);
}

void ReadProv(const std::string& path, CertImpl& c) {
  std::vector<uint8_t> bytes;
  // Having no such file is normal and leaves the defaults, with hasProv false.
  if (!ReadRegularFile(path, kMaxCertFile, bytes)) return;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so a value may contain more of them. Nothing is trimmed, keys are
    // case-sensitive, unknown keys are ignored and the last duplicate wins. A keyspec of "2" means
    // the signature key, anything else the key-exchange key.
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "container") c.prov.container = v;
    else if (k == "provider") c.prov.provider = v;
    else if (k == "keyspec") c.prov.keySpec = v == "2" ? AT_SIGNATURE : AT_KEYEXCHANGE;
    else if (k == "machine") c.prov.machine = v == "1";
    else if (k == "friendlyname") c.properties.friendlyName = v;
    else if (k == "pvkfile") c.properties.pvkFile = v;
  }
  // Provider or keyspec without a container doesn't count as key information, though friendlyname
  // and pvkfile are still kept.
  c.hasProv = !c.prov.container.empty();
}

// Works byte by byte, so in the C locale only a to z change and other UTF-8 letters have to match
// exactly. The unsigned cast is needed because toupper isn't defined for negative values.
std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

bool Same(const CRYPT_DATA_BLOB& blob, const std::vector<uint8_t>& v) {
  // Lengths are compared first, so memcmp stays within both buffers. A null pbData with a matching
  // nonzero length counts as different.
  return blob.cbData == v.size() && (v.empty() || (blob.pbData && std::memcmp(blob.pbData, v.data(), v.size()) == 0));
}

// The first relative distinguished name of an X.500 text with semicolons between its parts: "CN=Alice; O=Zy".
bool FirstAttribute(const std::u16string& text, int& nid, std::string& value) {
  std::string s = ToU8(text);
  // For "CN=Alice; O=Zy" this leaves "CN=Alice", which gives the id of commonName and the value
  // "Alice". Without a semicolon the whole text is kept.
  s = s.substr(0, s.find(';'));
  const size_t eq = s.find('=');
  if (eq == std::string::npos) return false;
  auto trim = [](std::string t) {
    const size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  std::string type = trim(s.substr(0, eq));
  value = trim(s.substr(eq + 1));
  // The size test keeps a single quote mark from being taken as both the opening and the closing
  // one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // OpenSSL knows these two under other names. OBJ_txt2nid is case-sensitive, so other types must
  // be spelled its way: "CN" is found, "cn" isn't.
  if (Upper(type) == "E") type = "emailAddress";
  if (Upper(type) == "S") type = "ST";
  nid = OBJ_txt2nid(type.c_str());
  return nid != NID_undef;
}

bool NameHasAttribute(const X509_NAME* name, int nid, const std::string& value) {
  // A name can hold the same attribute several times, such as two OU entries, so the search goes
  // on from the last index until it turns negative. The value has to match in full, including
  // case.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    const zy::OsslBytes owned(utf8);
    if (n >= 0 && std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) == value) return true;
  }
  return false;
}

// False with err still 0 means this certificate doesn't match and the search goes on. A nonzero
// err means the query itself can't be used, and FindInStore stops.
bool Matches(const CertImpl& c, DWORD findType, const CERT_INFO* info, const std::u16string* subject, DWORD& err) {
  switch (findType) {
    case CERT_FIND_ISSUER_NAME: return info && Same(info->Issuer, c.issuer);
    case CERT_FIND_SUBJECT_NAME: return info && Same(info->Subject, c.subject);
    case CERT_FIND_PUBLIC_KEY: return info && Same(info->SubjectPublicKeyInfo, c.spki);
    // Issuer and serial number together identify one certificate.
    case CERT_FIND_SUBJECT_CERT: return info && Same(info->Issuer, c.issuer) && Same(info->SerialNumber, c.serial);
    case CERT_FIND_ISSUER_ATTR:
    case CERT_FIND_SUBJECT_ATTR: {
      int nid;
      std::string value;
      if (!subject || !FirstAttribute(*subject, nid, value)) {
        err = ERROR_INVALID_PARAMETER_;
        return false;
      }
      return NameHasAttribute(findType == CERT_FIND_ISSUER_ATTR ? X509_get_issuer_name(c.x)
                                                                : X509_get_subject_name(c.x),
                              nid, value);
    }
    case CERT_FIND_ISSUER_STR_W:
    case CERT_FIND_SUBJECT_STR_W: {
      if (!subject) return false;
      const std::string name = Upper(CertNameText(findType == CERT_FIND_ISSUER_STR_W ? X509_get_issuer_name(c.x)
                                                                                     : X509_get_subject_name(c.x)));
      // Matches any part of the name and ignores ASCII case: "alice" finds "CN=Alice, O=Zy". An
      // empty text matches every certificate.
      return name.find(Upper(ToU8(*subject))) != std::string::npos;
    }
    default:
      err = NTE_BAD_FLAGS;
      return false;
  }
}

// The copy shares the X509 through a new reference but has its own buffers and properties, so
// CertSetKeyContext on it leaves the store's entry alone. The pointer isn't looked up here, so it
// has to be live.
CERT_CONTEXT* Duplicate(const CERT_CONTEXT* cert) {
  const CertImpl* src = reinterpret_cast<const CertImpl*>(cert);
  if (!X509_up_ref(src->x)) return nullptr;
  CERT_CONTEXT* copy = Wrap(src->x);
  auto* impl = reinterpret_cast<CertImpl*>(copy);
  impl->prov = src->prov;
  impl->hasProv = src->hasProv;
  impl->properties = src->properties;
  return copy;
}

}  // namespace

CertStore::CertStore() { g_stores.Add(this); }

CertStore* StoreFromHandle(HCERTSTORE store) {
  auto* s = static_cast<CertStore*>(store);
  return g_stores.Has(s) ? s : nullptr;
}

CertStore::~CertStore() {
  // Removed first, so the handle stops resolving before the certificates go.
  g_stores.Remove(this);
  for (CERT_CONTEXT* c : certs) CertFree(c);
}

std::string CertNameText(const X509_NAME* name) {
  std::string out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    const zy::OsslBytes owned(utf8);
    if (!out.empty()) out += ", ";
    // E-mail addresses get "E", types unknown to OpenSSL "?", and the rest their short name, as in
    // "CN=Alice, O=Zy". Values aren't quoted, so a comma inside one looks like a separator and the
    // text can't be split back reliably.
    out += nid == NID_pkcs9_emailAddress ? "E" : nid == NID_undef ? "?" : OBJ_nid2sn(nid);
    out += "=";
    if (n >= 0) out.append(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  }
  return out;
}

CERT_CONTEXT* CertFromBytes(const uint8_t* bytes, size_t n) {
  std::vector<X509*> certs = ParseCerts(bytes, n);
  if (certs.empty()) return nullptr;
  // Only the first certificate is kept; the others' references are dropped here. In a PKCS#7
  // bundle the first need not be the signer's.
  for (size_t i = 1; i < certs.size(); ++i) X509_free(certs[i]);
  return Wrap(certs[0]);
}

bool CertFree(const CERT_CONTEXT* cert) {
  if (cert == nullptr) return true;
  // Leaving the set comes before the memory is touched, so freeing the same pointer again returns
  // false and does no harm. Null counts as success.
  if (!g_certs.Remove(cert)) return false;
  auto* impl = reinterpret_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(cert));
  X509_free(impl->x);
  delete impl;
  return true;
}

X509* CertX509(const CERT_CONTEXT* cert) {
  CertImpl* impl = Impl(cert);
  return impl ? impl->x : nullptr;
}

bool CertKeyProv(const CERT_CONTEXT* cert, KeyProvInfo& info) {
  CertImpl* impl = Impl(cert);
  if (impl == nullptr || !impl->hasProv) return false;
  info = impl->prov;
  return true;
}

bool CertGetProperties(const CERT_CONTEXT* cert, CertProperties& properties) {
  CertImpl* impl = Impl(cert);
  if (impl == nullptr) return false;
  properties = impl->properties;
  return true;
}

// Changes this context in memory only, not the ".prov" file. A pointer that isn't live is ignored.
void CertSetKeyContext(const CERT_CONTEXT* cert, DWORD keySpec) {
  if (CertImpl* impl = Impl(cert)) {
    impl->properties.hasKeyContext = true;
    impl->properties.keyContextSpec = keySpec;
  }
}

CertStore* OpenStore(const std::string& name, DWORD storeFlags, DWORD& err) {
  const std::string upper = Upper(name);
  auto store = std::make_unique<CertStore>();
  auto add = [&](const std::string& file) {
    std::vector<uint8_t> bytes;
    // An unreadable file is skipped without an error, so a store can open with fewer certificates
    // or none.
    if (!ReadFile(file, bytes)) return;
    for (X509* x : ParseCerts(bytes.data(), bytes.size())) {
      CERT_CONTEXT* c = Wrap(x);
      // Every certificate from one file gets the properties of that file's single ".prov".
      ReadProv(file + ".prov", *reinterpret_cast<CertImpl*>(c));
      store->certs.push_back(c);
    }
  };
  // These four names, in any case, mean system stores; any other name is taken as a file path.
  if (upper == "MY" || upper == "CA" || upper == "ROOT" || upper == "SPC") {
    std::string root;
    if (!TryMachineRoot(root)) {
      err = ERROR_FILE_NOT_FOUND_;
      return nullptr;
    }
    const bool machine = (storeFlags & CERT_SYSTEM_STORE_LOCAL_MACHINE) != 0;
    const std::string dir = root + "/crypto/certs/" +
                            (machine ? std::string("machine") : "user-" + std::to_string(geteuid())) + "/" + upper;
    store->localizedName = upper;
    std::vector<std::string> files;
    std::error_code ec;
    // A missing folder just gives an empty store. ".prov" files are left out here because `add`
    // reads them along with their certificate.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string p = entry.path().string();
      if (entry.is_regular_file(ec) && entry.path().extension() != ".prov" && entry.path().extension() != ".tmp")
        files.push_back(p);
    }
    // FindInStore returns the first match, so a fixed order makes its answer repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) add(f);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(name, ec)) {
      err = ERROR_FILE_NOT_FOUND_;
      return nullptr;
    }
    add(name);
  }
  return store.release();
}

CERT_CONTEXT* FindInStore(const CertStore& store, DWORD findType, const CERT_INFO* info, const std::u16string* subject,
                          DWORD& err) {
  // Stands unless a match or a query error replaces it, so an empty store reports not found for
  // every query.
  err = CRYPT_E_NOT_FOUND;
  for (const CERT_CONTEXT* c : store.certs) {
    DWORD matchErr = 0;
    if (Matches(*reinterpret_cast<const CertImpl*>(c), findType, info, subject, matchErr)) {
      err = 0;
      // The caller owns this copy and frees it with CertFree. The search starts at the front each
      // time, so the same query finds the same certificate again.
      return Duplicate(c);
    }
    if (matchErr) {
      err = matchErr;
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace zy::sealtone
