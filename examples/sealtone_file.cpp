// libSealtone.so: whether audio files are signed or encrypted for their recipients.
// Usage: sealtone_file FILE...
#include <cstdio>
#include <string_view>

#include "platform/base/text.h"
#include "security/sealtone.h"

constexpr const char* kUsage =
    "usage: sealtone_file FILE...\n"
    "Tells for each audio file whether it is signed and whether it is encrypted.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Without a file the usage goes to stderr with status 2; --help prints it to stdout with 0.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::u16string path = zy::ToU16(argv[i]);
    // Only a result of exactly 1 counts as yes. Any other value prints as "not", and the exit
    // status stays 0 either way.
    std::printf("%s\t%s\t%s\n", argv[i], SealtoneoFileIsSigned(path.c_str(), nullptr, nullptr) == 1 ? "signed" : "not signed",
                SealtoneoFileIsEncrypted(path.c_str(), nullptr, nullptr) == 1 ? "encrypted" : "not encrypted");
  }
  return 0;
}
