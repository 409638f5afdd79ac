// The stream I/O procedure that the audio encryption library reads and writes recordings through:
// an mmio I/O procedure over our IStream. The three information words of a call name the stream:
// its address in words 0 and 1 (low, high), then 0. The stream must outlive every call it is given to;
// the procedure neither adds nor releases references.
#pragma once

#include "platform/base/stream.h"
#include "security/sealtone.h"

namespace zy::jov {

struct StreamIoContext {
  explicit StreamIoContext(IStream* stream);
  const DWORD* Info() const { return words; }
  DWORD words[3];
};

LRESULT StreamIoProc(LPSTR info, UINT message, LPARAM param1, LPARAM param2);

}  // namespace zy::jov
