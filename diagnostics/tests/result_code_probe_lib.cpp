// A library deliverable in miniature that has the result-code library beside it in its folder.
#include "common/qehresult.h"

extern "C" __attribute__((visibility("default"))) int QeProbeFormatHResult(HRESULT code, WCHAR* out, int size) {
  CQeAutoBstr text = FormatHResult(code);
  const int length = static_cast<int>(SysStringLen(text.Get()));
  int n = 0;
  for (; n < size - 1 && n < length; ++n) out[n] = text.Get()[n];
  out[n] = 0;
  return n;
}
