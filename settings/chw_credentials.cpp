#include "settings/chw_credentials.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/qemodule.h"
#include "platform/base/text.h"

namespace chw {
namespace {

using GetDbCredentialsFn = HRESULT (*)(char16_t*, DWORD*, char16_t*, DWORD*);

std::mutex g_lock;
void* g_library = nullptr;           // guarded by g_lock
GetDbCredentialsFn g_fetch = nullptr;  // guarded by g_lock

// Loaded once; a failed look-up forgets the library so that the next call loads it again.
HRESULT Entry(GetDbCredentialsFn& fetch) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fetch == nullptr) {
    if (g_library == nullptr) g_library = QeLoadModuleByName("WyEncrypt");
    if (g_library == nullptr) return HRESULT_FROM_WIN32(126);  // ERROR_MOD_NOT_FOUND
    g_fetch = reinterpret_cast<GetDbCredentialsFn>(dlsym(g_library, "GetDbCredentials"));
    if (g_fetch == nullptr) {
      dlclose(g_library);
      g_library = nullptr;
      return HRESULT_FROM_WIN32(127);  // ERROR_PROC_NOT_FOUND
    }
  }
  fetch = g_fetch;
  return S_OK;
}

bool ToAnsi(const char16_t* wide, char* out) {
  std::string narrow;
  if (!zy::Utf16ToUtf8(std::u16string_view(wide), narrow) || narrow.size() > 127) return false;
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  std::fill(narrow.begin(), narrow.end(), '\0');
  return true;
}

}  // namespace

HRESULT LoadDbCredentials(char16_t* user, char16_t* password) {
  GetDbCredentialsFn fetch = nullptr;
  HRESULT hr = Entry(fetch);
  if (FAILED(hr)) return hr;
  DWORD userLength = 127, passwordLength = 127;
  try {
    return fetch(user, &userLength, password, &passwordLength);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT LoadDbCredentialsAnsi(char* user, char* password) {
  char16_t wideUser[128] = {}, widePassword[128] = {};
  HRESULT hr = LoadDbCredentials(wideUser, widePassword);
  wideUser[127] = widePassword[127] = 0;
  if (SUCCEEDED(hr) && (!ToAnsi(wideUser, user) || !ToAnsi(widePassword, password))) hr = E_UNEXPECTED;
  std::memset(widePassword, 0, sizeof widePassword);
  return hr;
}

}  // namespace chw
