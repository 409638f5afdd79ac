// libSealtone.so: whether audio files are signed or encrypted for their recipients.
// Usage: sealtone_file FILE...
#include <cstdio>

#include "platform/base/text.h"
#include "security/sealtone.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sealtone_file FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::u16string path = zy::ToU16(argv[i]);
    std::printf("%s\t%s\t%s\n", argv[i], SealtoneoFileIsSigned(path.c_str(), nullptr, nullptr) == 1 ? "signed" : "not signed",
                SealtoneoFileIsEncrypted(path.c_str(), nullptr, nullptr) == 1 ? "encrypted" : "not encrypted");
  }
  return 0;
}
