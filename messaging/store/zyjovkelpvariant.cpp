/*
 * Reads and builds one-dimensional variant arrays, with every element access going through one
 * shape check. ArrayCount and ArrayAt turn an array's own bounds into a count and an index from
 * zero, and the array builder and the row readers work on top of them. There are two ways to fail:
 * a wrong shape throws an HRESULT, while a value of the wrong type makes a reader return false.
 * The readers assign their results only after the last check, so a refused row leaves the caller's
 * variables as they were.
 */
#include "messaging/store/zyjovkelpvariant.h"

namespace zy::jov {

namespace {
// The type must match exactly, so an array passed by reference or one of plain longs is refused
// too. The pointer still belongs to the variant.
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
  // Both bounds are inclusive: 0 and 5 give 6 elements, and an empty vector, with bounds 0 and -1,
  // gives 0.
  return upper - lower + 1;
}

// The reference points into the array's own storage, so it is good only while the array lives, and
// writing through it changes the array.
VARIANT& ArrayAt(const VARIANT& array, LONG index) {
  SAFEARRAY* a = Checked(array);
  if (index < 0 || index >= ArrayCount(array)) throw static_cast<HRESULT>(E_INVALIDARG);
  LONG lower = 0;
  SafeArrayGetLBound(a, 1, &lower);
  // For an array whose lower bound is 1, index 0 becomes element 1.
  const LONG at = lower + index;
  void* element = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(a, &at, &element)) || element == nullptr) throw static_cast<HRESULT>(E_INVALIDARG);
  return *static_cast<VARIANT*>(element);
}

CQeVariant MakeVariantArray(const std::vector<const VARIANT*>& values) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  if (a == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CQeVariant out;
  // The array goes into the variant before it is filled, because ArrayAt below reaches elements
  // only through a variant of this type.
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = a;
  LONG i = 0;
  for (const VARIANT* v : values) {
    // A source held by reference is followed and its value copied, so the new array does not point
    // into the caller's variables.
    const HRESULT hr = VariantCopyInd(&ArrayAt(out, i++), v);
    if (FAILED(hr)) throw hr;
  }
  return out;
}

CQeVariant TextVariant(const std::u16string& text) { return CQeVariant(text.c_str()); }

bool ReadBoolValue(const VARIANT& v, bool& out) {
  if (v.vt == VT_NULL || v.vt == VT_EMPTY)
    out = false;
  else if (v.vt == VT_BOOL)
    out = v.boolVal != VARIANT_FALSE;
  else
    return false;
  return true;
}

namespace {
// `unset` is the caller's meaning of a missing value: 0 for the size, -1 for the three limits.
bool ReadLongValue(const VARIANT& v, LONG unset, LONG& out) {
  if (v.vt == VT_NULL || v.vt == VT_EMPTY)
    out = unset;
  else if (v.vt == VT_I4)
    out = v.lVal;
  else if (v.vt == VT_I2)
    out = v.iVal;
  else
    return false;
  return true;
}
}  // namespace

bool ReadMailboxValues(const VARIANT& values, MailboxValues& out) {
  constexpr LONG kUnlimited = -1;
  // Filled in a local copy, since a later column may still be refused after earlier ones were
  // read.
  MailboxValues read;
  if (!ReadBoolValue(ArrayAt(values, 0), read.mounted) || !ReadLongValue(ArrayAt(values, 1), 0, read.size) ||
      !ReadLongValue(ArrayAt(values, 2), kUnlimited, read.warning) ||
      !ReadLongValue(ArrayAt(values, 3), kUnlimited, read.receive) ||
      !ReadLongValue(ArrayAt(values, 4), kUnlimited, read.send) || !ReadBoolValue(ArrayAt(values, 5), read.notify))
    return false;
  out = read;
  return true;
}

bool ReadRecipientRow(const VARIANT& row, LONG& type, std::u16string& address, std::u16string& display, LONG untyped) {
  const VARIANT& kind = ArrayAt(row, 0);
  const VARIANT& email = ArrayAt(row, 1);
  const VARIANT& name = ArrayAt(row, 2);
  // Starts out of range, so a type column that none of the branches accepts falls to the range
  // check below.
  LONG value = -1;
  if (kind.vt == VT_I4) value = kind.lVal;
  else if (kind.vt == VT_I2) value = kind.iVal;
  else if (kind.vt == VT_EMPTY || kind.vt == VT_NULL) value = untyped;
  if (value < 0 || value > 2) return false;
  if (email.vt != VT_BSTR && email.vt != VT_EMPTY && email.vt != VT_NULL) return false;
  type = value;
  address = email.vt == VT_BSTR && email.bstrVal != nullptr ? email.bstrVal : u"";
  display = name.vt == VT_BSTR && name.bstrVal != nullptr ? name.bstrVal : u"";
  return true;
}

}  // namespace zy::jov
