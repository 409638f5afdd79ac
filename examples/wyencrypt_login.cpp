// libWyEncrypt.so: reads the stored database login, as the other libraries do, and shows its name
// (never its password). The account must be root or named in "AllowedAccounts".
#include <cstdio>
#include <string_view>

#include "diagnostics/logger/diag_file_tidy.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"

constexpr const char* kUsage =
    "usage: wyencrypt_login\n"
    "Shows the name of the stored database login (never its password).\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  WCHAR name[128] = {}, password[128] = {};
  DWORD nameLength = 127, passwordLength = 127;
  HRESULT hr = GetDbCredentials(name, &nameLength, password, &passwordLength);
  zy::SecureWipe(password, sizeof password);
  if (FAILED(hr)) {
    std::fprintf(stderr, "no stored login: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("login %s (password of %u characters)\n", zy::ToU8(name).c_str(), static_cast<unsigned>(passwordLength));
  return 0;
}
