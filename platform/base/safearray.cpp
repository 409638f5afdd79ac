// SAFEARRAY: descriptors, element storage with deep copies of strings, variants and objects.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/base/oleauto.h"
#include "platform/base/internal/oleauto_detail.h"
#include "platform/base/unknown.h"

namespace {

// How an element is owned, which decides how it is freed and copied. kPlain owns nothing and is
// copied as bytes; the other three need a string copy, VariantCopy or a reference count.
enum class Kind { kPlain, kBstr, kVariant, kObject };

// Reads the feature flags, not vt, because a descriptor from SafeArrayAllocDescriptor has vt zero
// and its caller sets only fFeatures. With no ownership flag the elements count as plain bytes.
Kind KindOf(const SAFEARRAY* psa) {
  if (psa->fFeatures & FADF_BSTR) return Kind::kBstr;
  if (psa->fFeatures & FADF_VARIANT) return Kind::kVariant;
  if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) return Kind::kObject;
  return Kind::kPlain;
}

// Ceiling of 2^40 for both element count and byte size, so count * cbElements + 1 cannot wrap in
// the allocations. With 8-byte elements it allows 2^37 of them.
constexpr size_t kMaxBytes = size_t{1} << 40;

// Number of elements; false when the product or its byte size is out of reach.
bool CountElements(const SAFEARRAY* psa, size_t& count) {
  count = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const size_t n = psa->rgsabound[d].cElements;
    // Dividing first finds an excessive product without computing it; testing n avoids a division
    // by zero. An empty dimension makes the whole count 0.
    if (n && count > kMaxBytes / n) return false;
    count *= n;
  }
  return psa->cbElements == 0 || count <= kMaxBytes / psa->cbElements;
}

char* Cell(const SAFEARRAY* psa, size_t i) { return static_cast<char*>(psa->pvData) + i * psa->cbElements; }

// Frees what elements [first, first + n) own and leaves them zero.
void ReleaseElements(SAFEARRAY* psa, size_t first, size_t n) {
  // A descriptor whose data was not allocated yet has nothing to free.
  if (!psa->pvData) return;
  const Kind kind = KindOf(psa);
  for (size_t i = first; i < first + n && kind != Kind::kPlain; ++i) {
    char* cell = Cell(psa, i);
    if (kind == Kind::kBstr) {
      SysFreeString(*reinterpret_cast<BSTR*>(cell));
    } else if (kind == Kind::kVariant) {
      VariantClear(reinterpret_cast<VARIANT*>(cell));
    } else if (IUnknown* p = *reinterpret_cast<IUnknown**>(cell)) {
      p->Release();
    }
  }
  // Zero is the empty state of each kind: a NULL string, a VT_EMPTY variant, a null object.
  // Releasing the same cells again is therefore harmless.
  std::memset(Cell(psa, first), 0, n * psa->cbElements);
}

// Deep copy of one element into a zeroed (or caller-owned) cell.
HRESULT CopyElementOut(Kind kind, const char* from, void* to, ULONG size) {
  switch (kind) {
    case Kind::kBstr:
      return zy::detail::CopyBstr(*reinterpret_cast<const BSTR*>(from), static_cast<BSTR*>(to)) ? S_OK
                                                                                              : E_OUTOFMEMORY;
    case Kind::kVariant:
      // VariantCopy clears its destination first, so a caller's uninitialised VARIANT has to be
      // made VT_EMPTY before it.
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from));
    case Kind::kObject: {
      IUnknown* p = *reinterpret_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
      return S_OK;
    }
    case Kind::kPlain:
      std::memcpy(to, from, size);
      return S_OK;
  }
  return E_UNEXPECTED;
}

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return static_cast<ULONG>(zy::detail::ScalarSize(vt));
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_VARIANT: return FADF_VARIANT;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    default: return 0;
  }
}

// Turns indices into an element number, not a byte offset. With dimension 1 holding 0..2 and
// dimension 2 holding 1..4, indices {2, 3} give 2 * 1 + 2 * 3 = 8.
HRESULT CellOffset(const SAFEARRAY* psa, const LONG* rgIndices, size_t& offset) {
  offset = 0;
  size_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];  // index d names dimension d + 1
    // Subtracting in 64 bits keeps a far negative index or lower bound from overflowing. An empty
    // dimension refuses every index.
    const int64_t pos = static_cast<int64_t>(rgIndices[d]) - b.lLbound;
    if (pos < 0 || pos >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(pos) * stride;
    stride *= b.cElements;
  }
  return S_OK;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut || cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
  const size_t size = offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
  // Zeroed memory means no locks, no data and no feature flags, which the destroy calls rely on if
  // creation stops early.
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, size));
  if (!psa) return E_OUTOFMEMORY;
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

// Needs cbElements and the bounds set beforehand, since they give the size. The zeroed block is
// already a valid array of empty elements.
HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  size_t count;
  if (!psa || !CountElements(psa, count)) return E_INVALIDARG;
  void* data = std::calloc(1, count * psa->cbElements + 1);  // never NULL for an empty array
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

// Frees the elements and their block but keeps the descriptor. The bounds must still describe the
// allocated block, because they say how many cells to release.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  size_t count;
  if (psa->pvData && CountElements(psa, count)) ReleaseElements(psa, 0, count);
  std::free(psa->pvData);
  psa->pvData = nullptr;
  return S_OK;
}

// Frees the descriptor alone, so the data has to be destroyed first, as SafeArrayDestroy does.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(psa);
  return S_OK;
}

// Reports every failure as NULL. The highest index of a dimension must fit a LONG: 2^31 elements
// are accepted from lower bound 0 but refused from 1.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  if (!rgsabound || !zy::detail::IsValidElementType(vt)) return nullptr;
  for (UINT d = 0; d < cDims; ++d)
    if (static_cast<int64_t>(rgsabound[d].lLbound) + rgsabound[d].cElements - 1 > INT32_MAX) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptor(cDims, &psa))) return nullptr;
  psa->vt = vt;
  psa->fFeatures = FADF_HAVEVARTYPE | FeaturesOf(vt);
  psa->cbElements = ElementSize(vt);
  // Callers list dimension 1 first while the descriptor stores it last, so element counts {3, 4}
  // are stored as {4, 3}.
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[cDims - 1 - d] = rgsabound[d];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  const SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Tested before anything is freed, so a locked array stays whole.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  SafeArrayDestroyData(psa);
  return SafeArrayDestroyDescriptor(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

// The recorded type wins; without it the ownership flags give the type.
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    *pvt = psa->vt;
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else {
    // Plain elements without a recorded type cannot be told apart, as a size alone fits several
    // types.
    return E_INVALIDARG;
  }
  return S_OK;
}

// nDim counts from 1 and the storage is reversed: of two dimensions, number 1 is read from
// rgsabound[1].
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

// Lower bound 1 with 3 elements gives 3. An empty dimension gives one less than its lower bound,
// such as -1 for 0.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// Locks nest and are only counted. While the count is above zero the array can be neither
// destroyed nor resized, but its elements can still be written.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // An unlock without a matching lock is refused, since the unsigned count would wrap and leave
  // the array locked.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// Each success takes one lock, to be given back through SafeArrayUnaccessData. On a failed lock
// the out pointer is NULL.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Takes no lock: the pointer goes stale once the array is resized or destroyed. The element still
// belongs to the array.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData || !psa->pvData) return E_INVALIDARG;
  size_t offset;
  const HRESULT hr = CellOffset(psa, rgIndices, offset);
  if (FAILED(hr)) return hr;
  *ppvData = Cell(psa, offset);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  void* cell;
  if (!pv) return E_INVALIDARG;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  // With the count raised, SafeArrayRedim and SafeArrayDestroy refuse the array, so the cell stays
  // in place during the copy.
  SafeArrayLock(psa);
  hr = CopyElementOut(KindOf(psa), static_cast<char*>(cell), pv, psa->cbElements);
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  const Kind kind = KindOf(psa);
  // Strings and objects are passed as the pointer itself, everything else by address.
  if (!pv && (kind == Kind::kPlain || kind == Kind::kVariant)) return E_INVALIDARG;
  SafeArrayLock(psa);
  switch (kind) {
    case Kind::kBstr: {
      BSTR copy;
      // Copying before freeing keeps the old string when memory runs out, and lets pv be the
      // cell's own string.
      if (!zy::detail::CopyBstr(static_cast<BSTR>(pv), &copy)) {
        hr = E_OUTOFMEMORY;
        break;
      }
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = copy;
      break;
    }
    case Kind::kVariant:
      hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
      break;
    case Kind::kObject: {
      auto* p = static_cast<IUnknown*>(pv);
      // The new reference is taken before the old one is dropped, so storing the object already in
      // the cell cannot destroy it. A null pv empties the cell.
      if (p) p->AddRef();
      if (IUnknown* old = *static_cast<IUnknown**>(cell)) old->Release();
      *static_cast<IUnknown**>(cell) = p;
      break;
    }
    case Kind::kPlain:
      std::memcpy(cell, pv, psa->cbElements);
      break;
  }
  SafeArrayUnlock(psa);
  return hr;
}

// Only the slowest-varying dimension changes, so the surviving elements keep their offsets. Going
// from 3 x 4 to 3 x 2 takes the count from 12 to 6 and releases elements 6 to 11.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew || !psa->pvData) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (static_cast<int64_t>(psaboundNew->lLbound) + psaboundNew->cElements - 1 > INT32_MAX) return E_INVALIDARG;
  size_t oldCount, newCount;
  if (!CountElements(psa, oldCount)) return E_INVALIDARG;
  const SAFEARRAYBOUND old = psa->rgsabound[0];
  // CountElements reads the descriptor, so the new bound goes in before the check and is put back
  // if refused; no element has been touched by then.
  psa->rgsabound[0] = *psaboundNew;
  if (!CountElements(psa, newCount)) {
    psa->rgsabound[0] = old;
    return E_INVALIDARG;
  }
  // Must precede realloc, which may cut these cells off and lose what they own.
  if (newCount < oldCount) ReleaseElements(psa, newCount, oldCount - newCount);
  void* data = std::realloc(psa->pvData, newCount * psa->cbElements + 1);
  if (!data) {
    psa->rgsabound[0] = old;  // the dropped elements are already empty
    return E_OUTOFMEMORY;
  }
  psa->pvData = data;
  // realloc leaves added room unfilled, and stray bytes there would later be freed as strings or
  // objects.
  if (newCount > oldCount) std::memset(Cell(psa, oldCount), 0, (newCount - oldCount) * psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget) {
  if (!psaSource || !psaTarget || !psaSource->pvData || !psaTarget->pvData) return E_INVALIDARG;
  if (psaSource == psaTarget) return S_OK;
  // UNKNOWN and DISPATCH arrays count as the same kind here, and vt is not compared.
  if (psaSource->cDims != psaTarget->cDims || psaSource->cbElements != psaTarget->cbElements ||
      KindOf(psaSource) != KindOf(psaTarget))
    return E_INVALIDARG;
  for (USHORT d = 0; d < psaSource->cDims; ++d)
    if (psaSource->rgsabound[d].cElements != psaTarget->rgsabound[d].cElements ||
        psaSource->rgsabound[d].lLbound != psaTarget->rgsabound[d].lLbound)
      return E_INVALIDARG;
  size_t count;
  if (!CountElements(psaSource, count)) return E_INVALIDARG;
  // Frees the target's old values first, because CopyElementOut overwrites a cell without
  // releasing it.
  ReleaseElements(psaTarget, 0, count);
  const Kind kind = KindOf(psaSource);
  if (kind == Kind::kPlain) {
    std::memcpy(psaTarget->pvData, psaSource->pvData, count * psaSource->cbElements);
    return S_OK;
  }
  for (size_t i = 0; i < count; ++i) {
    const HRESULT hr = CopyElementOut(kind, Cell(psaSource, i), Cell(psaTarget, i), psaSource->cbElements);
    // Cells after the failing one are still zero from the release above, so the target can be
    // destroyed normally.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A null source succeeds with a null result. The copy starts unlocked, whatever the source's lock
// count.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* copy;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  copy->fFeatures = psa->fFeatures;
  copy->cbElements = psa->cbElements;
  copy->vt = psa->vt;
  // Both descriptors use the stored order, so the bounds are copied without the reversal
  // SafeArrayCreate does.
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  hr = SafeArrayAllocData(copy);
  // A source without data yields a copy whose elements are all zero.
  if (SUCCEEDED(hr) && psa->pvData) hr = SafeArrayCopyData(psa, copy);
  if (FAILED(hr)) {
    SafeArrayDestroy(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}
