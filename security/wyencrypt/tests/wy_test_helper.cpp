// A second process for the credential store's tests.
//   churn ID ROUNDS  stores "userID_k"/"pwID_k" and reads the login back ROUNDS times; exits 1 when a
//                    read gives a name and a password of two different writes (or fails otherwise
//                    than by finding the login cleared by another process)
//   hold             takes the store's mutex, says "held" and waits to be killed
//   newkey           replaces the data key
//   get              reads the login; exits 0 when it could, 3 when the account was refused, else 1
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/os/sync.h"
#include "diagnostics/result_codes_named.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

// "user3_17" and "pw3_17" belong together: the same suffix.
bool Consistent(const std::u16string& name, const std::u16string& password) {
  return name.size() > 4 && password.size() > 2 && name.substr(4) == password.substr(2);
}

int Churn(const std::string& id, int rounds) {
  int failures = 0;
  for (int k = 0; k < rounds; ++k) {
    std::u16string suffix = zy::ToU16(id + "_" + std::to_string(k));
    std::u16string name = u"user" + suffix, pwd = u"pw" + suffix;
    HRESULT hr = SetDbCredentials(name.c_str(), pwd.c_str());
    if (FAILED(hr)) {
      std::fprintf(stderr, "set failed: 0x%08x\n", static_cast<unsigned>(hr));
      ++failures;
    }
    WCHAR n[128], p[128];
    DWORD nn = 127, pp = 127;
    hr = GetDbCredentials(n, &nn, p, &pp);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) continue;
    if (FAILED(hr) || !Consistent(std::u16string(n, nn), std::u16string(p, pp))) {
      std::fprintf(stderr, "read failed: 0x%08x\n", static_cast<unsigned>(hr));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

int Hold() {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\WyEncrypt_Mutex");
  if (!m || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "churn" && argc == 4) return Churn(argv[2], std::atoi(argv[3]));
  if (cmd == "hold" && argc == 2) return Hold();
  if (cmd == "get" && argc == 2) {
    WCHAR n[128], p[128];
    DWORD nn = 127, pp = 127;
    HRESULT hr = GetDbCredentials(n, &nn, p, &pp);
    return hr == S_OK ? 0 : hr == E_WYENCRYPT_BAD_ACCOUNT ? 3 : 1;
  }
  if (cmd == "newkey" && argc == 2) return GenerateSessionKey(TRUE) == S_OK ? 0 : 1;
  return 2;
}
