// VARIANT tests and builders the layer shares, and its callers use for what its calls take and give:
// arrays of VARIANTs (one row of values, or rows of rows: a one-dimensional VT_ARRAY|VT_VARIANT whose
// elements are such arrays) and 16-byte id arrays (VT_ARRAY|VT_UI1). Installed with the layer's
// header; the functions that are not inline are exported by libZyMalKelp.so.
#pragma once

#include <initializer_list>
#include <vector>

#include "common/qevariant.h"
#include "mailstore/zymal_api.h"
#include "platform/base/oleauto.h"

namespace zy::mal {

// Set: neither VT_EMPTY nor VT_NULL.
inline bool IsSet(const VARIANT& v) { return v.vt != VT_EMPTY && v.vt != VT_NULL; }
inline bool IsString(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal != nullptr; }
// A one-dimensional VT_ARRAY|VT_VARIANT with data.
inline bool IsVariantArray(const VARIANT& v) {
  return v.vt == (VT_ARRAY | VT_VARIANT) && v.parray != nullptr && v.parray->cDims == 1 &&
         (v.parray->pvData != nullptr || v.parray->rgsabound[0].cElements == 0);
}
// A one-dimensional byte array with data (an id), of any length.
inline bool IsByteArray(const VARIANT& v) {
  return v.vt == (VT_ARRAY | VT_UI1) && v.parray != nullptr && v.parray->cDims == 1 && v.parray->pvData != nullptr;
}
inline LONG ByteCount(const VARIANT& v) { return IsByteArray(v) ? static_cast<LONG>(v.parray->rgsabound[0].cElements) : 0; }
inline LONG Count(const VARIANT& v) {
  return IsVariantArray(v) ? static_cast<LONG>(v.parray->rgsabound[0].cElements) : 0;
}
// The element itself (not a copy); the array keeps it.
inline VARIANT& At(const VARIANT& v, LONG i) { return static_cast<VARIANT*>(v.parray->pvData)[i]; }

// The caller's out-parameters of the layer's calls. Reset empties one before the call writes it;
// Replace releases what it held and hands it `value`, which is left empty.
ZY_MAL_API void Reset(VARIANT& out);
ZY_MAL_API void Replace(VARIANT& out, CQeVariant& value);
// A new byte array of `n` bytes; false when none can be made.
ZY_MAL_API bool MakeBytes(const void* bytes, ULONG n, VARIANT& out);
// A VT_ARRAY|VT_VARIANT holding the items, which are moved into it.
ZY_MAL_API void MakeArray(std::vector<CQeVariant>& items, CQeVariant& out);
// Query parameters: a VT_ARRAY|VT_VARIANT of copies of the values.
ZY_MAL_API CQeVariant Params(std::initializer_list<const VARIANT*> values);
inline CQeVariant ShortValue(SHORT v) { return CQeVariant(v, VT_I2); }
inline CQeVariant LongValue(LONG v) { return CQeVariant(v, VT_I4); }

}  // namespace zy::mal
