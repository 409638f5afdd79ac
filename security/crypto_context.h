// The provider context object behind HCRYPTO, shared by the wrapper's operations and its dumps.
#pragma once

#include <string>

#include "security/sealtone.h"

struct SEALTONE_CRYPTO {
  DWORD version;
  HINSTANCE module;
  HANDLE process;
  WCHAR* container;  // copy, or NULL for the default container
  WCHAR* provider;   // copy, or NULL for the type's default provider
  DWORD providerType;
  ALG_ID encryptAlg;
  ALG_ID hashAlg;
  DWORD keyLength;
  DWORD flags;
  HCRYPTPROV prov;
  BOOL ownsProv;
  HCRYPTPROV certProv;
  BOOL certProvFree;
  DWORD certKeySpec;
};

namespace zy::sealtone {

// The handle check of every operation: a context this library made and has not yet terminated.
SEALTONE_CRYPTO* CheckContext(HCRYPTO h);

std::string Narrow(const WCHAR* text);  // UTF-8; empty for NULL

}  // namespace zy::sealtone
