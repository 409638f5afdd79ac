// libZyMalKelp.so: logs in to one mailbox of the message store and out again. The credential text
// "acct:<account>;pw:<password>" is read from standard input, never from the command line.
// Usage: zymal_login MAILBOX-GUID [STORE]   (default store OrvaneMbxDb1 on this machine)
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "common/qevariant.h"
#include "diagnostics/logger/diag_file_tidy.h"
#include "mailstore/zymal_mailbox.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"

constexpr const char* kUsage =
    "usage: zymal_login MAILBOX-GUID [STORE] < credentials   (default store OrvaneMbxDb1)\n"
    "Logs in to the mailbox with the credential text \"acct:<account>;pw:<password>\" read from standard input.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string line;
  std::getline(std::cin, line);
  std::u16string credentials = zy::ToU16(line);
  zy::SecureWipe(line.data(), line.size());
  CQeVariant mailbox(zy::ToU16(argv[1]).c_str());
  const std::u16string store = zy::ToU16(argc > 2 ? argv[2] : "OrvaneMbxDb1");
  CZyMalMailboxHelper helper;
  HRESULT hr = helper.Login(credentials.c_str(), mailbox, u"localhost", store.c_str());
  zy::SecureWipe(credentials.data(), credentials.size() * sizeof(char16_t));
  std::printf("login: 0x%08X\n", static_cast<unsigned>(hr));
  if (FAILED(hr)) return 1;
  helper.Logout();
  return 0;
}
