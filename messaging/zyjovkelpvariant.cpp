/*
 * Reads and builds one-dimensional variant arrays, with one shape check in front of each access.
 * Callers count from 0 whatever the array's lower bound is, and failures leave as a thrown
 * HRESULT.
 */
#include "messaging/zyjovkelpvariant.h"

namespace zy::jov {

namespace {
SAFEARRAY* Checked(const VARIANT& array) {
  if (array.vt != (VT_ARRAY | VT_VARIANT) || array.parray == nullptr || SafeArrayGetDim(array.parray) != 1)
    throw static_cast<HRESULT>(E_INVALIDARG);
  return array.parray;
}
}  // namespace

LONG ArrayCount(const VARIANT& array) {
  SAFEARRAY* a = Checked(array);
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(a, 1, &lower)) || FAILED(SafeArrayGetUBound(a, 1, &upper)))
    throw static_cast<HRESULT>(E_INVALIDARG);
  // Bounds 0 to 2 give 3; an empty array has bounds 0 to -1 and gives 0.
  return upper - lower + 1;
}

VARIANT& ArrayAt(const VARIANT& array, LONG index) {
  SAFEARRAY* a = Checked(array);
  if (index < 0 || index >= ArrayCount(array)) throw static_cast<HRESULT>(E_INVALIDARG);
  LONG lower = 0;
  SafeArrayGetLBound(a, 1, &lower);
  // With a lower bound of 1, index 2 becomes element 3.
  const LONG at = lower + index;
  void* element = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(a, &at, &element)) || element == nullptr) throw static_cast<HRESULT>(E_INVALIDARG);
  // The reference points into the array's own storage, so it must not outlive the array.
  return *static_cast<VARIANT*>(element);
}

CQeVariant MakeVariantArray(const std::vector<const VARIANT*>& values) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  if (a == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CQeVariant out;
  out.vt = VT_ARRAY | VT_VARIANT;
  // Type and pointer are set before the loop because ArrayAt checks both.
  out.parray = a;
  LONG i = 0;
  for (const VARIANT* v : values) {
    const HRESULT hr = VariantCopyInd(&ArrayAt(out, i++), v);
    if (FAILED(hr)) throw hr;
  }
  return out;
}

CQeVariant TextVariant(const std::u16string& text) { return CQeVariant(text.c_str()); }

}  // namespace zy::jov
