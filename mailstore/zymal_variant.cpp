/*
 * Fills, replaces and builds the VARIANTs the layer's calls pass around. Ownership moves instead
 * of being shared: a finished value is detached from its CQeVariant, so that only one side clears
 * it later.
 */
#include "mailstore/zymal_variant.h"

#include <cstring>

namespace zy::mal {

void Reset(VARIANT& out) { VariantClear(&out); }

void Replace(VARIANT& out, CQeVariant& value) {
  VariantClear(&out);
  out = value.Detach();
}

// `out` is emptied first, so `bytes` must not point into the array it held; when no array can be
// made, `out` stays empty.
bool MakeBytes(const void* bytes, ULONG n, VARIANT& out) {
  Reset(out);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, n);
  if (array == nullptr) return false;
  if (n > 0) std::memcpy(array->pvData, bytes, n);
  out.vt = VT_ARRAY | VT_UI1;
  out.parray = array;
  return true;
}

void MakeArray(std::vector<CQeVariant>& items, CQeVariant& out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
  // Thrown before any item is detached, so the caller's items are still whole.
  if (array == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  auto* slots = static_cast<VARIANT*>(array->pvData);
  for (size_t i = 0; i < items.size(); ++i) slots[i] = items[i].Detach();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = array;
  out.Attach(v);
}

CQeVariant Params(std::initializer_list<const VARIANT*> values) {
  std::vector<CQeVariant> items;
  items.reserve(values.size());
  for (const VARIANT* v : values) items.emplace_back(*v);
  CQeVariant out;
  MakeArray(items, out);
  return out;
}

}  // namespace zy::mal
