// libSettara.so: reads one value of the settings tree, as a number or as text.
// Usage: settara_value [NAME]   (default System.Conversations.ImapAccessTimeout)
#include <cstdio>
#include <string>
#include <string_view>

#include "common/qestring.h"
#include "diagnostics/logger/diag_file_tidy.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"
#include "settings/settara.h"

constexpr const char* kUsage =
    "usage: settara_value [NAME]   (default System.Conversations.ImapAccessTimeout)\n"
    "Prints one value of the settings tree of the machine root ZY_MACHINE_ROOT names.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Without a machine root every call of the library fails without a word: say so before any is made.
  std::string root, why;
  if (!zy::TryMachineRootFolder(root, &why)) {
    std::fprintf(stderr, "settara_value: %s\n", why.c_str());
    return 1;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  const std::u16string name = zy::ToU16(argc > 1 ? argv[1] : "System.Conversations.ImapAccessTimeout");
  CSettara settings;
  LONG number = 0;
  HRESULT hr = settings.GetValue(name.c_str(), &number);
  if (SUCCEEDED(hr)) {
    std::printf("%s = %d\n", zy::ToU8(name).c_str(), static_cast<int>(number));
    return 0;
  }
  CQeString text;
  hr = settings.GetValue(name.c_str(), text);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: 0x%08X\n", zy::ToU8(name).c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s = %s\n", zy::ToU8(name).c_str(), zy::ToU8(text.GetSafeText()).c_str());
  return 0;
}
