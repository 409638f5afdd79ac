// libJov.so: the messaging library's configuration from the settings tree, and a subscriber of the
// directory as a message address. Usage: jov_address [ALIAS-PATTERN]   (default %)
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "diagnostics/logger/diag_file_tidy.h"
#include "messaging/zyjovaddress.h"
#include "messaging/zyjovconfig.h"
#include "platform/base/text.h"

constexpr const char* kUsage =
    "usage: jov_address [ALIAS-PATTERN]   (default %)\n"
    "Prints the first matching subscriber as a message address, of the machine root ZY_MACHINE_ROOT names.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Without a machine root every call of the libraries fails without a word: say so before any is made.
  if (std::getenv("ZY_MACHINE_ROOT") == nullptr || *std::getenv("ZY_MACHINE_ROOT") == '\0') {
    std::fputs("jov_address: ZY_MACHINE_ROOT is not set: no machine root to read the directory from\n", stderr);
    return 2;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  std::printf("IMAP access time-out: %d\n", static_cast<int>(config.GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT)));
  std::vector<CZyVrelSubscriber> found;
  if (FAILED(CZyVrelDataAccess::FindSubscriberByAliasPattern(zy::ToU16(argc > 1 ? argv[1] : "%"), found)) || found.empty())
    return 1;
  CZyJovAddress address(found.front());
  std::u16string text;
  address.ToString(text);
  std::printf("%s\n", zy::ToU8(text).c_str());
  return 0;
}
