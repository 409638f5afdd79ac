/*
 * Exercises the owning pointers for OpenSSL objects, relying on the sanitizers to report a leak or
 * a double free when they go out of scope.
 */
#include "platform/crypto/openssl_owners.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<zy::OsslPtr<EVP_PKEY>>);

// Under ASan and LeakSanitizer: each object freed once, by its own free call.
TEST(OpensslOwners, EachObjectFreedByItsOwnCall) {
  zy::OsslPtr<EVP_CIPHER_CTX> cipher(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(cipher);
  zy::OsslPtr<EVP_PKEY> key(EVP_RSA_gen(1024));
  ASSERT_TRUE(key);
  zy::OsslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  ASSERT_TRUE(ctx);
  zy::OsslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  zy::OsslPtr<BIGNUM> n(BN_new());
  ASSERT_TRUE(BN_set_word(n.get(), 65537));
  // Starting from null makes i2d_PublicKey allocate the buffer itself, which is why it must be
  // released with OPENSSL_free through OsslBytes.
  unsigned char* der = nullptr;
  const int len = i2d_PublicKey(key.get(), &der);
  zy::OsslBytes owned(der);
  EXPECT_GT(len, 0);
  // Moving empties the source, so the key still has a single owner.
  zy::OsslPtr<EVP_PKEY> moved(std::move(key));
  EXPECT_FALSE(key);
}

}  // namespace
