/*
 * Reads the stored database login as wide text and narrows user and password into the caller's two
 * buffers.
 */
#include "settings/chw_credentials.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/zydbhelper.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"

namespace chw {
namespace {

// Limits the text to 127 bytes because the terminator takes the 128th; on false, out is untouched.
bool ToAnsi(const char16_t* wide, char* out) {
  std::string narrow;
  if (!zy::Utf16ToUtf8(std::u16string_view(wide), narrow) || narrow.size() > 127) return false;
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  zy::SecureWipe(narrow.data(), narrow.size());
  return true;
}

}  // namespace

HRESULT LoadDbCredentialsAnsi(char* user, char* password) {
  char16_t wideUser[128] = {}, widePassword[128] = {};
  HRESULT hr = LoadDbCredentials(wideUser, widePassword);
  // The user is written before the password is tried, so the buffers count only on success.
  if (SUCCEEDED(hr) && (!ToAnsi(wideUser, user) || !ToAnsi(widePassword, password))) hr = E_UNEXPECTED;
  zy::SecureWipe(widePassword, sizeof widePassword);
  return hr;
}

}  // namespace chw
