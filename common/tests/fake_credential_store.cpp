// A stand-in credential store for the tests of the database login: it exports GetDbCredentials with
// the store's signature and rules (capacities in characters without the terminator, values cut to
// them, the lengths of the values handed back), and answers with what the test set through
// ZyTestSetDbCredentials; it counts its calls.
#include <string>

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

#define ZY_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::u16string g_user, g_password;
HRESULT g_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // nothing stored
int g_calls = 0;

void CopyCut(const std::u16string& value, WCHAR* buffer, DWORD capacity) {
  const size_t n = std::min<size_t>(value.size(), capacity);
  value.copy(buffer, n);
  buffer[n] = 0;
}
}  // namespace

// A NULL user stores nothing: the store then fails as without a stored login (or with `result`).
ZY_TEST_EXPORT void ZyTestSetDbCredentials(const WCHAR* user, const WCHAR* password, HRESULT result) {
  g_user = user ? user : u"";
  g_password = password ? password : u"";
  g_result = user ? result : (FAILED(result) ? result : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

ZY_TEST_EXPORT int ZyTestDbCredentialCalls() { return g_calls; }

ZY_TEST_EXPORT HRESULT GetDbCredentials(WCHAR* name, DWORD* nameLength, WCHAR* password, DWORD* passwordLength) {
  ++g_calls;
  if (nameLength == nullptr || passwordLength == nullptr) return E_INVALIDARG;
  if (name != nullptr && password != nullptr && (*nameLength == 0 || *passwordLength == 0)) return E_INVALIDARG;
  if (FAILED(g_result)) return g_result;
  if (name != nullptr && password != nullptr) {
    CopyCut(g_user, name, *nameLength);
    CopyCut(g_password, password, *passwordLength);
  }
  *nameLength = static_cast<DWORD>(g_user.size());
  *passwordLength = static_cast<DWORD>(g_password.size());
  return g_result;
}
