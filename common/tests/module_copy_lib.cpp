// A library deliverable in miniature: its own copy of the foundation library and its own strings.
#include "common/qestring.h"

#define QE_CONCAT2(a, b) a##b
#define QE_CONCAT(a, b) QE_CONCAT2(a, b)

namespace {
const QeStringResource kStrings[] = {{1, QE_MODULE_TEXT}};
QE_STRING_TABLE(kStrings);
}  // namespace

extern "C" __attribute__((visibility("default"))) int QE_CONCAT(QeModuleLoad, QE_MODULE_NAME)(WCHAR* out, int size) {
  CQeString text;
  text.LoadString(QeThisModule(), 1, 512);
  int n = 0;
  for (; n < size - 1 && n < text.GetLength(); ++n) out[n] = text.GetSafeText()[n];
  out[n] = 0;
  return n;
}
