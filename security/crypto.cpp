// The provider wrapper: provider contexts, keys, data, signatures and certificates behind HCRYPTO.
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "security/capi.h"
#include "security/cert.h"
#include "security/crypto_context.h"
#include "security/local_file.h"
#include "security/util.h"

using namespace zy::sealtone;

namespace {

// Implements the HCRYPTO operations on top of the provider, key and certificate helpers.
// CryptoInit builds a context and acquires its provider; later calls take that handle, and those
// that work on keys or data also take key handles. The context supplies the algorithms and key
// length, while the keys and buffers passed in supply the material, so keys from one call feed the
// next. The context dies in CryptoTerm, but key handles, buffers and certificates handed out
// belong to the caller and are released separately. Failures are traced, then returned as -1, 0 or
// nullptr.
constexpr size_t kMaxCertFile = 1 << 20;
// Every flag bit except CRYPT_DELETEKEYSET. CryptoTerm acts on that bit, so a temporary context
// that kept it would delete the default container when it ends.
constexpr DWORD kTempFlagsMask = ~CRYPT_DELETEKEYSET;

// The contexts that are alive now: CryptoInit adds, CryptoTerm removes and CheckContext looks up.
LiveSet<SEALTONE_CRYPTO> g_contexts;

// The copy includes the terminator, so "abc" takes four WCHARs. It comes from ST_ALLOC and must go
// back through ST_FREE, as CryptoTerm does; nullptr means the allocation failed.
WCHAR* CopyWide(const std::u16string& text) {
  auto* copy = static_cast<WCHAR*>(ST_ALLOC((text.size() + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

// "#<decimal>", as the selectors of CryptoInit write a number.
bool ParseIndex(const WCHAR* text, long& n) {
  // Skips the first character unseen: callers have already found it to be '#'.
  std::string digits = Narrow(text + 1);
  // The ten characters include a minus sign, so "#-2" passes with two and a bare "#" fails as
  // empty.
  if (digits.empty() || digits.size() > 10) return false;
  size_t used = 0;
  try {
    n = std::stol(digits, &used);
  } catch (...) {
    return false;
  }
  // stol stops at the first character it can't use, so "#12x" gives used = 2 against a size of 3
  // and is refused.
  return used == digits.size();
}

// Copies text into a caller's buffer of `bytes` bytes, terminator included; never past its end.
int PutWide(const std::string& text, WCHAR* buffer, UINT bytes) {
  const std::u16string wide = zy::ToU16(text);
  // The size is in bytes, not characters: "MY" with its terminator needs 6, and a buffer of 5 is
  // refused without being written to.
  if (buffer == nullptr || (wide.size() + 1) * sizeof(WCHAR) > bytes) {
    ST_CALLERR("buffer", ERROR_MORE_DATA_);
    return -1;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return 0;
}

// Passes a null context through, so callers can nest CheckContext inside it and test one result
// for both a dead context and a missing provider.
Provider* Prov(SEALTONE_CRYPTO* c) { return c ? ProviderFromHandle(c->prov) : nullptr; }

// Hands a new key to the caller, with its dump.
HCRYPTKEY Issue(Key* key, const char16_t* title) {
  const HCRYPTKEY handle = KeyHandle(key);
  // The dump's result is ignored: tracing trouble must not cost the caller a good key.
  CryptoDumpKey(handle, 0, PUBLICKEYBLOB, 5, title, 0);
  return handle;
}

// Common path of the exchange and signature key getters; spec picks which of the container's two
// keys is wanted. The caller owns the returned handle and ends it with CryptDestroyKey.
HCRYPTKEY UserKey(HCRYPTO h, DWORD spec, const char16_t* title) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  Provider* p = Prov(c);
  if (p == nullptr) {
    ST_POS();
    return 0;
  }
  Key* key = nullptr;
  if (DWORD err = GetOrGenUserKey(*p, spec, CRYPT_EXPORTABLE, &key)) {
    ST_CALLERR(spec == AT_SIGNATURE ? "CryptGetUserKey(AT_SIGNATURE)" : "CryptGetUserKey(AT_KEYEXCHANGE)", err);
    return 0;
  }
  return Issue(key, title);
}

// A blob handed out through an optional pointer: with a NULL pointer only its size.
int HandOut(const std::vector<uint8_t>& bytes, BYTE** out, DWORD* outLength) {
  // Set before the pointer test and the allocation, so a caller can ask for the size first. It is
  // therefore also set when the allocation then fails.
  if (outLength) *outLength = static_cast<DWORD>(bytes.size());
  if (out == nullptr) return 0;
  auto* buf = static_cast<BYTE*>(ST_ALLOC(bytes.size()));
  if (buf == nullptr) {
    ST_POS();
    return -1;
  }
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  *out = buf;
  return 0;
}

}  // namespace

namespace zy::sealtone {

// The pointer is looked up, not followed, so a handle that was already terminated can be refused
// without reading its freed memory.
SEALTONE_CRYPTO* CheckContext(HCRYPTO h) { return g_contexts.Has(h) ? h : nullptr; }

std::string Narrow(const WCHAR* text) { return text ? zy::ToU8(std::u16string_view(text)) : std::string(); }

}  // namespace zy::sealtone

// Provider and container may each be a name, NULL for the default, or a selector. Provider "#-2"
// means the default RSA provider and "#0" upward an entry of the provider list; "#-1" is refused.
// Container "#-1" means the default container's own name and "#0" upward an entry of the
// provider's container list. The provider is settled first because the container lookup runs
// against it.
HCRYPTO CryptoInit(DWORD version, HINSTANCE module, const WCHAR* container, const WCHAR* provider, DWORD providerType,
                   ALG_ID encryptAlg, ALG_ID hashAlg, int keyLength, DWORD flags) {
  if (version != SEALTONE_CRYPTO_VERSION || module == nullptr) {
    ST_POS();
    return nullptr;
  }
  auto* c = static_cast<SEALTONE_CRYPTO*>(ST_ALLOC(sizeof(SEALTONE_CRYPTO)));
  if (c == nullptr) {
    ST_POS();
    return nullptr;
  }
  // Registered before anything can fail, because fail() cleans up through CryptoTerm, which
  // refuses unregistered contexts. Fields not set below, such as prov, certProv and container,
  // rely on the allocation being zero-filled: CryptoTerm tests them to see what there is to
  // release.
  g_contexts.Add(c);
  c->version = SEALTONE_CRYPTO_VERSION;
  c->module = module;
  c->process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  // Defaults that stay in force when the matching argument is 0. They are set before the selectors
  // are read, as the container lookup already uses providerType.
  c->providerType = PROV_RSA_FULL;
  c->encryptAlg = CALG_3DES;
  c->hashAlg = CALG_SHA1;
  c->flags = flags;
  auto fail = [&]() -> HCRYPTO {
    ST_POS();
    CryptoTerm(c);
    return nullptr;
  };

  if (provider != nullptr && provider[0] == u'#') {
    long n = 0;
    if (!ParseIndex(provider, n) || n == -1 || n < -2) return fail();
    const char* name = nullptr;
    DWORD type = PROV_RSA_FULL;
    if (n == -2) {
      name = DefaultProviderName(PROV_RSA_FULL);
    } else if (const ProviderInfo* info = ProviderAt(static_cast<DWORD>(n)); info != nullptr) {
      name = info->name;
      type = info->type;
    }
    // An index past the end of the provider list leaves name null and fails here, as does a failed
    // copy.
    if (name == nullptr || (c->provider = CopyWide(zy::ToU16(name))) == nullptr) return fail();
    // A selected provider brings its own type, which replaces the one the caller passed.
    providerType = type;
  } else if (provider != nullptr && (c->provider = CopyWide(provider)) == nullptr) {
    return fail();
  }
  // Must come before the container lookup, which opens its temporary context with this type.
  if (providerType != 0) c->providerType = providerType;

  if (container != nullptr && container[0] == u'#') {
    long n = 0;
    if (!ParseIndex(container, n) || n < -1) return fail();
    // The lookup context never deletes a container, whatever the caller's flags say.
    HCRYPTO temp = CryptoInit(SEALTONE_CRYPTO_VERSION, reinterpret_cast<HINSTANCE>(&CryptoInit), nullptr,
                              c->provider, c->providerType, 0, 0, 0, flags & kTempFlagsMask);
    WCHAR name[1024];
    // The nested call passes a NULL container, so the recursion stops after one level. The buffer
    // size is given in bytes, as PutWide expects.
    const int got = temp ? CryptoGetContainerName(temp, n, name, sizeof(name)) : -1;
    // Ended before the result is judged, so the temporary context is released on success and
    // failure alike.
    if (temp) CryptoTerm(temp);
    if (got != 0 || (c->container = CopyWide(name)) == nullptr) return fail();
  } else if (container != nullptr && (c->container = CopyWide(container)) == nullptr) {
    return fail();
  }
  if (encryptAlg != 0) c->encryptAlg = encryptAlg;
  if (hashAlg != 0) c->hashAlg = hashAlg;
  if (keyLength != 0) c->keyLength = static_cast<DWORD>(keyLength);

  const std::string cont = Narrow(c->container), prov = Narrow(c->provider);
  // A null pointer and an empty string are different requests: null says no name was given. The
  // strings are locals of this function because the pointers are used by up to three calls below.
  const std::string* contArg = c->container ? &cont : nullptr;
  const std::string* provArg = c->provider ? &prov : nullptr;
  Provider* p = nullptr;
  // First tries to open what exists, so CRYPT_NEWKEYSET here means "create if missing" and an
  // existing container is no error. CRYPT_DELETEKEYSET is held back because in an acquire call it
  // asks for deletion; CryptoTerm applies it at the end of the context's life.
  DWORD err = AcquireContext(contArg, provArg, c->providerType, flags & ~(CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET), &p);
  if ((err == NTE_BAD_KEYSET || err == NTE_KEYSET_NOT_DEF) && (flags & CRYPT_NEWKEYSET)) {
    err = AcquireContext(contArg, provArg, c->providerType, flags & ~CRYPT_DELETEKEYSET, &p);
    // Made by another process or thread in between: that one is the container to use.
    if (err == NTE_EXISTS)
      err = AcquireContext(contArg, provArg, c->providerType, flags & ~(CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET), &p);
  }
  if (err) {
    ST_CALLERR("CryptAcquireContext", err);
    return fail();
  }
  c->prov = ProviderHandle(p);
  c->ownsProv = TRUE;
  CryptoDumpCSP(c->prov, 4, u"CryptoInit:", 0);
  return c;
}

// Releases the certificate's provider, then the context's own, then deletes the container if
// asked, and last frees the context. A failing step doesn't stop the later ones: the result
// becomes -1, but the handle is dead either way.
int CryptoTerm(HCRYPTO h) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  if (c == nullptr) {
    ST_POS();
    return -1;
  }
  bool ok = true;
  if (c->certProv && c->certProvFree) ok = ReleaseProvider(c->certProv) && ok;
  if (c->prov) {
    const Provider* p = ProviderFromHandle(c->prov);
    // Copied before the release, which may end the object p points to; afterwards p is only
    // compared with null. Taking the provider's own names also gives the real container when the
    // context was opened with NULL.
    const std::string cont = p ? p->container : std::string(), prov = p ? p->name : std::string();
    // The call stands left of && so that it runs even when an earlier step has failed.
    ok = ReleaseProvider(c->prov) && ok;
    if (p && (c->flags & CRYPT_DELETEKEYSET)) {
      Provider* none = nullptr;
      // CRYPT_NEWKEYSET is dropped because the stored flags may hold both bits, and this call is
      // to delete, not create.
      const DWORD err = AcquireContext(&cont, &prov, c->providerType, c->flags & ~CRYPT_NEWKEYSET, &none);
      if (err) ST_CALLERR("CryptAcquireContext(CRYPT_DELETEKEYSET)", err);
      ok = err == 0 && ok;
    }
  }
  if (c->container) ST_FREE(c->container);
  if (c->provider) ST_FREE(c->provider);
  // Taken out of the set before the memory is freed, so CheckContext doesn't accept a pointer to
  // freed memory.
  g_contexts.Remove(c);
  ST_FREE(c);
  if (!ok) ST_POS();
  return ok ? 0 : -1;
}

// The handle stays the context's property and is released by CryptoTerm, so it must not be used
// after that. A dead context gives 0 with no trace.
HCRYPTPROV CryptoGetProviderHandle(HCRYPTO h) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  return c ? c->prov : 0;
}

ALG_ID CryptoGetEncryptAlg(HCRYPTO h) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  return c ? c->encryptAlg : 0;
}

ALG_ID CryptoGetHashAlg(HCRYPTO h) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  return c ? c->hashAlg : 0;
}

// Index -1 names the context's own provider, -2 the default for the context's type, and 0 upward
// an entry of the provider list. A caller can list them by counting up until the call fails.
int CryptoGetProviderName(HCRYPTO h, LONG index, WCHAR* buffer, UINT bufferBytes, DWORD* providerType) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  if (c == nullptr) {
    ST_POS();
    return -1;
  }
  std::string name;
  DWORD type = c->providerType;
  if (index == -1) {
    Provider* p = Prov(c);
    if (p == nullptr) return ST_POS(), -1;
    name = p->name;
  } else if (index == -2) {
    const char* d = DefaultProviderName(c->providerType);
    if (d == nullptr) return ST_CALLERR("CryptGetDefaultProvider", NTE_PROV_TYPE_NOT_DEF), -1;
    name = d;
  } else if (const ProviderInfo* info = index >= 0 ? ProviderAt(static_cast<DWORD>(index)) : nullptr; info) {
    name = info->name;
    type = info->type;
  } else {
    // Reached past the end of the list and also for indexes below -2, which are kept from the cast
    // to DWORD, where they would become huge positive numbers.
    ST_CALLERR("CryptEnumProviders", ERROR_NO_MORE_ITEMS_);
    return -1;
  }
  // The type is written only once the name has fitted, so a failed call leaves both outputs
  // untouched.
  if (PutWide(name, buffer, bufferBytes) != 0) return -1;
  if (providerType) *providerType = type;
  return 0;
}

// Index -1 gives the open container's name and 0 upward an entry of the provider's list.
// CryptoInit resolves its container selectors through this method, so the meaning of the indexes
// must stay in step with it.
int CryptoGetContainerName(HCRYPTO h, LONG index, WCHAR* buffer, UINT bufferBytes) {
  Provider* p = Prov(CheckContext(h));
  if (p == nullptr || index < -1) {
    ST_POS();
    return -1;
  }
  std::string name = p->container;
  if (index >= 0) {
    if (DWORD err = EnumContainers(*p, static_cast<DWORD>(index), name)) {
      ST_CALLERR("CryptGetProvParam(PP_ENUMCONTAINERS)", err);
      return -1;
    }
  }
  return PutWide(name, buffer, bufferBytes);
}

HCRYPTKEY CryptoGetExchangeKey(HCRYPTO h) { return UserKey(h, AT_KEYEXCHANGE, u"ExchangeKey:"); }

HCRYPTKEY CryptoGetSignatureKey(HCRYPTO h) { return UserKey(h, AT_SIGNATURE, u"SignatureKey:"); }

HCRYPTKEY CryptoGetSessionKeyFromRandom(HCRYPTO h) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  if (c == nullptr) return ST_POS(), 0;
  Key* key = nullptr;
  // The high 16 bits carry the key length in bits and the low ones the flags: 168 gives 0x00A80001
  // with CRYPT_EXPORTABLE. Length 0 leaves the choice to the algorithm's default.
  if (DWORD err = GenSessionKey(c->encryptAlg, c->keyLength << 16 | CRYPT_EXPORTABLE, &key)) {
    ST_CALLERR("CryptGenKey", err);
    return 0;
  }
  return Issue(key, u"SessionKey:");
}

// Only the first L bytes of the UTF-16LE password are hashed, L being its length in characters: files
// protected with a password depend on exactly this.
HCRYPTKEY CryptoGetSessionKeyFromPassword(HCRYPTO h, const WCHAR* password) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  if (c == nullptr || password == nullptr) return ST_POS(), 0;
  const std::u16string_view text(password);
  std::vector<uint8_t> le;
  le.reserve(text.size() * 2);
  for (char16_t ch : text) {
    // Split by hand, low byte first, so the hashed bytes don't depend on the machine's byte order.
    le.push_back(static_cast<uint8_t>(ch));
    le.push_back(static_cast<uint8_t>(ch >> 8));
  }
  std::vector<uint8_t> hash;
  Key* key = nullptr;
  // The length passed is text.size(), not le.size(): for "ab" the buffer is 61 00 62 00 and the
  // hash covers 61 00.
  DWORD err = HashData(c->hashAlg, le.data(), text.size(), hash);
  if (err == 0) err = DeriveKey(c->encryptAlg, c->hashAlg, hash, c->keyLength << 16 | CRYPT_EXPORTABLE, &key);
  std::fill(le.begin(), le.end(), 0);
  if (err) {
    ST_CALLERR("CryptDeriveKey", err);
    return 0;
  }
  return Issue(key, u"SessionKey:");
}

int CryptoEncryptSessionKeyWithPublicKey(HCRYPTO h, HCRYPTKEY sessionKey, HCRYPTKEY publicKey, BYTE** blob,
                                         DWORD* blobLength) {
  Key* session = KeyFromHandle(sessionKey);
  Key* pub = KeyFromHandle(publicKey);
  if (CheckContext(h) == nullptr || session == nullptr || pub == nullptr) return ST_POS(), -1;
  std::vector<uint8_t> bytes;
  // The export runs in full even when the caller only wants the size. The context is checked but
  // lends nothing: both keys come from the arguments.
  if (DWORD err = ExportSimpleBlob(*session, *pub, bytes)) {
    ST_CALLERR("CryptExportKey(SIMPLEBLOB)", err);
    return -1;
  }
  return HandOut(bytes, blob, blobLength);
}

HCRYPTKEY CryptoDecryptSessionKeyWithPrivateKey(HCRYPTO h, HCRYPTKEY privateKey, const BYTE* blob, DWORD blobLength) {
  Key* priv = KeyFromHandle(privateKey);
  if (CheckContext(h) == nullptr || priv == nullptr || blob == nullptr) return ST_POS(), 0;
  Key* key = nullptr;
  if (DWORD err = ImportSimpleBlob(*priv, blob, blobLength, &key)) {
    ST_CALLERR("CryptImportKey(SIMPLEBLOB)", err);
    return 0;
  }
  // Handed out without going through Issue, so no key dump is written for it.
  return KeyHandle(key);
}

int CryptoCreatePublicKeyBlob(HCRYPTO h, HCRYPTKEY key, BYTE** blob, DWORD* blobLength) {
  Key* k = KeyFromHandle(key);
  if (CheckContext(h) == nullptr || k == nullptr) return ST_POS(), -1;
  std::vector<uint8_t> bytes;
  if (DWORD err = ExportPublicKeyBlob(*k, bytes)) {
    ST_CALLERR("CryptExportKey(PUBLICKEYBLOB)", err);
    return -1;
  }
  return HandOut(bytes, blob, blobLength);
}

HCRYPTKEY CryptoGetPublicKeyFromCertificate(HCRYPTO h, const CERT_CONTEXT* cert) {
  X509* x = CertX509(cert);
  if (CheckContext(h) == nullptr || x == nullptr) return ST_POS(), 0;
  // X509_get0_pubkey lends the certificate's key without passing ownership, so there is nothing to
  // free here.
  Key* key = PublicKey(X509_get0_pubkey(x), CALG_RSA_KEYX);
  if (key == nullptr) {
    ST_CALLERR("CryptImportPublicKeyInfo", NTE_BAD_KEY);
    return 0;
  }
  return Issue(key, u"PublicKey:");
}

// Follows the certificate's stored provider information to a container, opens it and takes the key
// of the stored spec. The container is opened in a provider separate from the context's own, which
// the context then keeps.
HCRYPTKEY CryptoGetPrivateKeyFromCertificate(HCRYPTO h, const CERT_CONTEXT* cert) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  X509* x = CertX509(cert);
  KeyProvInfo info;
  if (c == nullptr || x == nullptr) return ST_POS(), 0;
  // Fails when the certificate has no container recorded, which means it has no private key.
  if (!CertKeyProv(cert, info)) {
    ST_CALLERR("CryptAcquireCertificatePrivateKey", CRYPT_E_NOT_FOUND);
    return 0;
  }
  Provider* p = nullptr;
  // An empty provider name becomes a null pointer, asking for the type's default.
  DWORD err = AcquireContext(&info.container, info.provider.empty() ? nullptr : &info.provider, PROV_RSA_FULL,
                             info.machine ? CRYPT_MACHINE_KEYSET : 0, &p);
  Key* key = nullptr;
  if (err == 0) err = GetUserKey(*p, info.keySpec, &key);
  // The container's key must be the certificate's own.
  if (err == 0 && EVP_PKEY_eq(key->pkey, X509_get0_pubkey(x)) != 1) err = NTE_BAD_KEY;
  if (err) {
    // No handles have been made yet, so the objects are deleted directly. Both pointers start as
    // null, which makes this right whichever step failed.
    delete key;
    delete p;
    ST_CALLERR("CryptAcquireCertificatePrivateKey", err);
    return 0;
  }
  // Done only after the new key has passed its checks, so a failed call keeps the earlier
  // certificate's provider. The context holds one such provider at a time.
  if (c->certProv && c->certProvFree) ReleaseProvider(c->certProv);
  c->certProv = ProviderHandle(p);
  c->certProvFree = TRUE;
  c->certKeySpec = info.keySpec;
  // Records the spec on the certificate, which is what later makes its dump show a key context.
  CertSetKeyContext(cert, info.keySpec);
  return Issue(key, u"PrivateKey:");
}

int CryptoEncryptDataWithSessionKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key, BYTE** out,
                                    DWORD* outLength) {
  Key* k = KeyFromHandle(key);
  if (CheckContext(h) == nullptr || (data == nullptr && length != 0) || k == nullptr) return ST_POS(), -1;
  const size_t size = EncryptedSize(*k, length);
  // Size 0 means the key can't encrypt. The upper bound matters because padding can push a length
  // near 4 GiB beyond what a DWORD holds.
  if (size == 0 || size > UINT32_MAX) return ST_CALLERR("CryptEncrypt", NTE_BAD_KEY), -1;
  if (outLength) *outLength = static_cast<DWORD>(size);
  if (out == nullptr) return 0;
  // Every byte is written by the cipher: no zero fill.
  auto* buf = static_cast<BYTE*>(MemAllocEx(nullptr, static_cast<DWORD>(size), 1, __FILE__, __LINE__));
  if (buf == nullptr) return ST_POS(), -1;
  size_t written = 0;
  const DWORD err = EncryptFinal(*k, data, length, buf, written);
  // The caller has already been given size as the length, so a different count is treated as a
  // failure rather than returned.
  if (err || written != size) {
    ST_FREE(buf);
    ST_CALLERR("CryptEncrypt", err ? err : NTE_BAD_LEN);
    return -1;
  }
  *out = buf;
  return 0;
}

int CryptoDecryptDataWithSessionKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key, BYTE** out,
                                    DWORD* outLength) {
  Key* k = KeyFromHandle(key);
  // Unlike encryption there is no size query: out is required, since the plain length is known
  // only after decrypting.
  if (CheckContext(h) == nullptr || data == nullptr || k == nullptr || out == nullptr) return ST_POS(), -1;
  // Sized by the ciphertext, which the plaintext doesn't exceed. Empty input still gets one byte,
  // so a null result can only mean failure.
  auto* buf = static_cast<BYTE*>(ST_ALLOC(length ? length : 1));
  if (buf == nullptr) return ST_POS(), -1;
  size_t written = 0;
  if (DWORD err = DecryptFinal(*k, data, length, buf, written)) {
    ST_FREE(buf);
    ST_CALLERR("CryptDecrypt", err);
    return -1;
  }
  *out = buf;
  // The real length, which can be less than the size of the buffer.
  if (outLength) *outLength = static_cast<DWORD>(written);
  return 0;
}

// Signs with the key given (the job passes its sender's: the container's signature key, or the private
// key of the sender's certificate), because a signature is checked against the signer's public key
// below and must be made with its pair.
int CryptoCreateSignatureWithPrivateKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key, BYTE** signature,
                                        DWORD* signatureLength) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  Key* k = KeyFromHandle(key);
  if (c == nullptr || (data == nullptr && length != 0) || k == nullptr) return ST_POS(), -1;
  // Size query: answered from the key alone, without hashing the data.
  if (signature == nullptr) {
    const size_t n = SignatureSize(*k);
    if (n == 0) return ST_CALLERR("CryptSignHash", NTE_BAD_KEY), -1;
    if (signatureLength) *signatureLength = static_cast<DWORD>(n);
    return 0;
  }
  std::vector<uint8_t> hash, sig;
  DWORD err = HashData(c->hashAlg, data, length, hash);
  // The same algorithm goes to hashing and signing, as the signature must match the digest it was
  // made from.
  if (err == 0) err = SignHash(*k, c->hashAlg, hash, sig);
  if (err) {
    ST_CALLERR("CryptSignHash", err);
    return -1;
  }
  return HandOut(sig, signature, signatureLength);
}

// A real check of the signature with the public key given: it accepts the signer's signature whoever
// checks it, and nothing made with another key.
int CryptoVerifySignatureWithPublicKey(HCRYPTO h, const BYTE* data, DWORD length, HCRYPTKEY key, const BYTE* signature,
                                       DWORD signatureLength) {
  SEALTONE_CRYPTO* c = CheckContext(h);
  Key* k = KeyFromHandle(key);
  if (c == nullptr || (data == nullptr && length != 0) || k == nullptr || signature == nullptr) return ST_POS(), -1;
  std::vector<uint8_t> hash;
  // The hash is made again with this context's algorithm, so it must be the signer's: a SHA-1
  // signature fails in a context set to SHA-256.
  DWORD err = HashData(c->hashAlg, data, length, hash);
  if (err == 0) err = VerifyHash(*k, c->hashAlg, hash, signature, signatureLength);
  if (err) {
    ST_CALLERR("CryptVerifySignature", err);
    // A wrong signature and a bad argument both return -1, so callers must take 0 alone as
    // verified.
    return -1;
  }
  return 0;
}

// With length 0 the blob is the NUL-terminated wide path of a certificate file.
CERT_CONTEXT* CryptoGetCertificateFromBlob(HCRYPTO h, const BYTE* blob, UINT length, DWORD) {
  if (CheckContext(h) == nullptr || blob == nullptr) return ST_POS(), nullptr;
  std::vector<uint8_t> file;
  if (length == 0) {
    std::u16string path;
    // Reads byte pairs, low byte first, so the blob needs no alignment. There is no length to stop
    // at: the caller must supply the 00 00 pair that ends the path.
    for (const BYTE* p = blob;; p += 2) {
      const char16_t ch = static_cast<char16_t>(p[0] | p[1] << 8);
      if (ch == 0) break;
      path += ch;
    }
    if (!ReadRegularFile(zy::ToU8(path), kMaxCertFile, file)) return ST_CALLERR("CreateFile", ERROR_FILE_NOT_FOUND_), nullptr;
    if (file.empty()) return ST_CALLERR("ReadFile", ERROR_INVALID_PARAMETER_), nullptr;
    // From here both input forms share one path. The file's bytes live until the function returns,
    // long enough for the parse below.
    blob = file.data();
    length = static_cast<UINT>(file.size());
  }
  CERT_CONTEXT* cert = CertFromBytes(blob, length);
  if (cert == nullptr) {
    ST_CALLERR("CryptQueryObject", CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  CryptoDumpCert(cert, 4, u"CryptoGetCertificateFromBlob:", 0);
  return cert;
}

CERT_CONTEXT* CryptoGetCertificateFromStore(HCRYPTO h, const WCHAR* store, DWORD findType, const CERT_INFO* info,
                                            const WCHAR* subject, DWORD storeFlags) {
  if (CheckContext(h) == nullptr) return ST_POS(), nullptr;
  DWORD err = 0;
  // Without a store name the personal store "MY" is searched. The store closes on every return,
  // which is fine for the result because FindInStore gives a new context.
  std::unique_ptr<CertStore> s(OpenStore(store ? Narrow(store) : "MY", storeFlags, err));
  if (!s) {
    ST_CALLERR("CertOpenStore", err);
    return nullptr;
  }
  CryptoDumpCertStore(s.get(), 5, u"CryptoGetCertificateFromStore:", 0);
  const std::u16string subjectText = subject ? std::u16string(subject) : std::u16string();
  // A NULL subject and an empty one are passed on as different things: no text, or a text of
  // length zero.
  CERT_CONTEXT* cert = FindInStore(*s, findType, info, subject ? &subjectText : nullptr, err);
  if (cert == nullptr) {
    ST_CALLERR("CertFindCertificateInStore", err);
    return nullptr;
  }
  CryptoDumpCert(cert, 4, u"CryptoGetCertificateFromStore:", 0);
  return cert;
}

BOOL CryptDestroyKey(HCRYPTKEY key) { return DestroyKey(key) ? TRUE : FALSE; }

// Releases certificates returned by the two getters above.
BOOL CertFreeCertificateContext(const CERT_CONTEXT* cert) { return CertFree(cert) ? TRUE : FALSE; }
