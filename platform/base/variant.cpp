// VARIANT life cycle: init, clear, copy, copy with references followed.
#include <cstring>

#include "platform/base/oleauto.h"
#include "platform/base/internal/oleauto_detail.h"
#include "platform/base/unknown.h"

namespace zy::detail {

// Splits the tag into base type and flags. VT_EMPTY and VT_NULL take no flag, while VT_VARIANT
// needs one, since a VARIANT cannot directly contain another.
bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return flags == 0;
    case VT_VARIANT:
      return flags != 0;
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;  // VT_DECIMAL among them: this VARIANT has no room for one
  }
}

bool IsValidElementType(VARTYPE vt) {
  // Adding VT_ARRAY for the check lets VT_VARIANT through, which is refused on its own. A type
  // that already carries a flag is no element type.
  return vt != VT_EMPTY && vt != VT_NULL && (vt & ~VT_TYPEMASK) == 0 && IsValidVariantType(vt | VT_ARRAY);
}

// Size in bytes of types that can be copied bit by bit. Strings, interfaces and VARIANT give 0,
// because copying them takes an allocation or a reference count.
size_t ScalarSize(VARTYPE base) {
  switch (base) {
    case VT_I1: case VT_UI1:
      return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
      return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

bool CopyBstr(BSTR src, BSTR* out) {
  if (!src) {
    *out = nullptr;
    return true;
  }
  *out = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
  return *out != nullptr;
}

// Copies what `src` points at into `dest` as an owned value. `dest` is initialised without being
// cleared, so it must not own anything. Its type is set after the copy succeeded, so a failure
// leaves it VT_EMPTY.
HRESULT CopyReferencedValue(VARIANT* dest, const VARIANT* src) {
  VariantInit(dest);
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  if (base & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    const HRESULT hr = SafeArrayCopy(*src->pparray, &copy);
    if (FAILED(hr)) return hr;
    dest->parray = copy;
  } else if (base == VT_VARIANT) {
    // VariantCopy would copy an inner reference as a bare pointer, and the result would still
    // depend on memory it does not own.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;  // one level of reference only
    return VariantCopy(dest, src->pvarVal);
  } else if (base == VT_BSTR) {
    if (!CopyBstr(*src->pbstrVal, &dest->bstrVal)) return E_OUTOFMEMORY;
  } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
    dest->punkVal = *static_cast<void**>(src->byref);
    if (dest->punkVal) static_cast<IUnknown*>(dest->punkVal)->AddRef();
  } else {
    // The union members share one address, and VariantInit zeroed all eight bytes, so the bytes
    // above a shorter value stay 0.
    std::memcpy(&dest->llVal, src->byref, ScalarSize(base));
  }
  dest->vt = base;
  return S_OK;
}

}  // namespace zy::detail

using zy::detail::IsValidVariantType;

// Overwrites without looking at the old content, so it suits raw memory. On a VARIANT that owns
// something it would leak; VariantClear is for that.
void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

// Frees what the VARIANT owns and leaves it VT_EMPTY. With VT_BYREF the target belongs to someone
// else, so the pointer is simply dropped. An invalid type is reported and nothing is changed.
HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (pvarg->parray) {
        const HRESULT hr = SafeArrayDestroy(pvarg->parray);
        if (FAILED(hr)) return hr;  // a locked array stays where it is
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
      static_cast<IUnknown*>(pvarg->punkVal)->Release();
    }
  }
  pvarg->vt = VT_EMPTY;
  pvarg->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // Must come before the clear, which would otherwise free the very value to be copied.
  if (pvargDest == pvargSrc) return S_OK;
  // The destination is emptied before copying, so if an allocation below fails it stays VT_EMPTY
  // and its old value is gone.
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = pvargSrc->vt;
  // Starts as a bitwise copy. Owned strings and arrays are then replaced by duplicates and
  // interfaces get a reference, while VT_BYREF pointers stay shared.
  VARIANT copy = *pvargSrc;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (pvargSrc->parray) {
        hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      if (!zy::detail::CopyBstr(pvargSrc->bstrVal, &copy.bstrVal)) return E_OUTOFMEMORY;
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && copy.punkVal) {
      static_cast<IUnknown*>(copy.punkVal)->AddRef();
    }
  }
  *pvargDest = copy;
  return S_OK;
}

// Like VariantCopy, but a reference is followed: VT_BYREF | VT_I4 pointing at 7 becomes a plain
// VT_I4 of 7.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  // Build the copy first: the destination may be the source itself.
  VARIANT value;
  HRESULT hr = zy::detail::CopyReferencedValue(&value, pvargSrc);
  if (FAILED(hr)) return hr;
  // Clearing can fail on a locked array; the fresh copy is then freed and the destination keeps
  // its value.
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *pvarDest = value;
  return S_OK;
}
