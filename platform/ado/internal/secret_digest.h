// The SHA-256 of material that holds a secret (a login's password), for keys that must not keep it.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "platform/base/secret.h"

namespace zy::ado {

// The digest of `material` (empty when it cannot be made); the material is wiped either way.
inline std::string Sha256OfSecret(std::string& material) {
  // Fetched once: looking the algorithm up for each digest costs more than the hash of a key.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const bool ok =
      EVP_Digest(material.data(), material.size(), digest, &n, sha256 != nullptr ? sha256 : EVP_sha256(), nullptr) == 1;
  SecureWipe(material.data(), material.size());
  return ok ? std::string(reinterpret_cast<const char*>(digest), n) : std::string();
}

}  // namespace zy::ado
