// The database login from the credential store as ANSI text, through the foundation library's
// LoadDbCredentials (the store loaded by name from this module's folder). A missing store is a
// normal case: its code is returned, and the caller goes on without a login.
#pragma once

#include "platform/base/hresult.h"

namespace chw {

// Into 128-byte buffers; E_UNEXPECTED when a text does not convert or fit.
HRESULT LoadDbCredentialsAnsi(char* user, char* password);

}  // namespace chw
