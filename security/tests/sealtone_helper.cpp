// A second process for the audio library's tests: "encrypt IN OUT" encrypts IN for the job's default
// recipient (the account's default key container under ZY_MACHINE_ROOT) into OUT. Exit code 0 on
// success.
#include <string>

#include "platform/base/text.h"
#include "security/sealtone.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "encrypt") return 2;
  static int self;
  HSEALTONEO job = SealtoneoInit(SEALTONE_JOB_VERSION, &self, nullptr, 0);
  if (job == nullptr) return 3;
  const std::u16string in = zy::ToU16(argv[2]), out = zy::ToU16(argv[3]);
  const int r = SealtoneoProcess(job, in.c_str(), nullptr, nullptr, out.c_str(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, SEALTONEO_ENCRYPT);
  SealtoneoTerm(job);
  return r == 0 ? 0 : 1;
}
