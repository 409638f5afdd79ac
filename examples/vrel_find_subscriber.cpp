// libVrel.so: finds the subscribers whose alias matches a pattern (T-SQL LIKE: % any run of
// characters, _ one character, [a-c] or [^a-c] one of a set; no case), through the stored database
// login. Usage: vrel_find_subscriber [PATTERN]   (default %)
#include <cstdio>
#include <string_view>
#include <vector>

#include "diagnostics/logger/diag_file_tidy.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

constexpr const char* kUsage =
    "usage: vrel_find_subscriber [PATTERN]   (default %)\n"
    "Lists the subscribers whose alias matches the T-SQL LIKE pattern.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  const std::u16string pattern = zy::ToU16(argc > 1 ? argv[1] : "%");
  std::vector<CZyVrelSubscriber> found;
  HRESULT hr = CZyVrelDataAccess::FindSubscriberByAliasPattern(pattern, found);
  if (FAILED(hr)) {
    std::fprintf(stderr, "find failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  for (const CZyVrelSubscriber& s : found)
    std::printf("%s\t%s\n", zy::ToU8(s.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS)).c_str(),
                zy::ToU8(s.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME)).c_str());
  std::printf("%zu subscribers\n", found.size());
  return found.empty() ? 1 : 0;
}
