// The null sender's reading, coverage-guided (libFuzzer): any text, its bytes taken as UTF-16 code
// units, is read without a read outside it (the sanitizers watch), and a text read as the null sender
// is kept as a text that reads back as the same null sender.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mailstore/delivery/zymal_draft.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  std::u16string display, again;
  bool quoted = false, quotedAgain = false;
  if (!zy::mal::NullSender(text, display, quoted)) return 0;
  const std::u16string kept = zy::mal::NullSenderText(display, quoted);
  if (!zy::mal::NullSender(kept, again, quotedAgain) || again != display) std::abort();
  return 0;
}
