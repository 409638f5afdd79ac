// The database login from the credential store: "WyEncrypt" is loaded by name from this module's
// folder and its "GetDbCredentials" called with 127-character counts. A missing library or entry
// point is a normal case: the result is the system error as a result code, and the caller goes on
// without a login.
#pragma once

#include "platform/base/hresult.h"

namespace chw {

// Wide buffers of 128 characters each.
HRESULT LoadDbCredentials(char16_t* user, char16_t* password);
// The same login as ANSI text into 128-byte buffers; E_UNEXPECTED when a text does not convert or fit.
HRESULT LoadDbCredentialsAnsi(char* user, char* password);

}  // namespace chw
