#include "diagnostics/result_codes.h"

#include <cstddef>

namespace {
#include "diagnostics/result_code_table.inc"
}  // namespace

extern "C" const char16_t* GetResultCodeLiteral(int32_t code) {
  // A jump over constant data: the severity and block pick a dense run of literals, the number
  // indexes it. No allocation, no lock, no search.
  const auto key = static_cast<uint32_t>(code);
  if (key == 0) return u"S_OK";
  if ((key & 0x7FFF0000u) != 0x00040000u) return nullptr;
  const ResultCodeSlot& slot = kResultCodeSlots[((key >> 31) << 8) | ((key >> 8) & 0xFFu)];
  const uint32_t index = (key & 0xFFu) - slot.first;
  return index < slot.count ? kResultCodeRuns[slot.offset + index] : nullptr;
}
