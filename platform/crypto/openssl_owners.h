// Owners of the OpenSSL objects the libraries use, each freed exactly once with its own free call:
// zy::OsslPtr<EVP_PKEY> and so on. A BIGNUM is freed with BN_clear_free, as it may hold a private
// value. Bytes OpenSSL allocated for the caller (i2d_*, ASN1_STRING_to_UTF8) go into an OsslBytes.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace zy {

template <class T>
struct OsslFree;  // one free call per object type; a type without one does not compile

#define ZY_OSSL_FREE(T, call) \
  template <>                 \
  struct OsslFree<T> {        \
    void operator()(T* p) const noexcept { call(p); } \
  };
ZY_OSSL_FREE(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free)
ZY_OSSL_FREE(EVP_MD_CTX, EVP_MD_CTX_free)
ZY_OSSL_FREE(EVP_PKEY, EVP_PKEY_free)
ZY_OSSL_FREE(EVP_PKEY_CTX, EVP_PKEY_CTX_free)
ZY_OSSL_FREE(EVP_KDF, EVP_KDF_free)
ZY_OSSL_FREE(EVP_KDF_CTX, EVP_KDF_CTX_free)
ZY_OSSL_FREE(BIO, BIO_free)
ZY_OSSL_FREE(BIGNUM, BN_clear_free)
ZY_OSSL_FREE(BN_CTX, BN_CTX_free)
ZY_OSSL_FREE(X509, X509_free)
ZY_OSSL_FREE(PKCS7, PKCS7_free)
#undef ZY_OSSL_FREE

template <class T>
using OsslPtr = std::unique_ptr<T, OsslFree<T>>;

struct OsslFreeBytes {
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};
using OsslBytes = std::unique_ptr<unsigned char, OsslFreeBytes>;

}  // namespace zy
