/*
 * Gives a VARIANT ownership of the string, interface or array it holds and turns failed platform
 * calls into thrown HRESULTs. A setter either overwrites a value of the same type in place or
 * releases the old content and then sets vt together with the matching union member, because
 * VariantClear later goes by vt to decide what to free. Access to elements and bounds goes through
 * ArrayOrThrow, so an array has to be stored first. Comparison first separates by type and then by
 * value, while hashing maps nearby numbers to one key, so a matching key still needs a comparison.
 */
#include "common/qevariant.h"

#include <cstring>

#include "platform/base/wcase.h"
#include "platform/base/wcstr.h"

namespace {

[[noreturn]] void Throw(HRESULT hr) { throw hr; }

// Success codes other than S_OK, such as S_FALSE, pass through without a throw.
void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) Throw(hr);
}

// VARIANT_TRUE is -1, not 1, so an input of 5 is stored as -1 and two true values compare equal.
VARIANT_BOOL AsBool(LONG n) { return n != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Unlocks a safe array's data when the scope ends.
class DataAccess {
 public:
  // If the access fails, the constructor throws and the destructor does not run, so no unaccess is
  // made without a matching access. The array is borrowed and must outlive this object.
  explicit DataAccess(SAFEARRAY* a) : a_(a) { ThrowIfFailed(SafeArrayAccessData(a_, &data_)); }
  // A copy would unaccess the same array a second time.
  DataAccess(const DataAccess&) = delete;
  DataAccess& operator=(const DataAccess&) = delete;
  ~DataAccess() { SafeArrayUnaccessData(a_); }
  void* data() const { return data_; }

 private:
  SAFEARRAY* a_;
  void* data_ = nullptr;
};

}  // namespace

// All-zero bytes mean VT_EMPTY, so the destructor may run at any time after this, even when a
// delegating constructor throws later.
CQeVariant::CQeVariant() { std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT)); }

// VariantCopyInd follows a VT_BYREF source, so the new variant holds the value itself and does not
// depend on the caller's storage.
CQeVariant::CQeVariant(const VARIANT& v) : CQeVariant() {
  HRESULT hr = VariantCopyInd(this, &v);
  if (FAILED(hr)) {
    // Construction was delegated, so the destructor runs even though this body throws. Zeroing
    // first makes it see VT_EMPTY and free nothing.
    std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT));
    Throw(hr);
  }
}

CQeVariant::CQeVariant(const CQeVariant& v) : CQeVariant(static_cast<const VARIANT&>(v)) {}

// The null check runs before the dereference, so NULL ends in E_POINTER.
CQeVariant::CQeVariant(const VARIANT* v) : CQeVariant(*static_cast<const VARIANT*>(CheckPointer(const_cast<VARIANT*>(v)))) {}

CQeVariant::CQeVariant(const WCHAR* s) : CQeVariant() { SetBstr(s, static_cast<UINT>(zy::WcsLen(s)), true); }

CQeVariant::CQeVariant(const WCHAR* s, VARTYPE) : CQeVariant(s) {}

CQeVariant::CQeVariant(const CQeString& s) : CQeVariant() {
  SetBstr(s.GetSafeText(), static_cast<UINT>(s.GetLength()), false);
}

CQeVariant::CQeVariant(SHORT n, VARTYPE type) : CQeVariant() {
  if (type == VT_BOOL) {
    vt = VT_BOOL;
    boolVal = AsBool(n);
  } else {
    vt = VT_I2;
    iVal = n;
  }
}

CQeVariant::CQeVariant(LONG n, VARTYPE type) : CQeVariant() {
  if (type == VT_ERROR) {
    vt = VT_ERROR;
    scode = n;
  } else if (type == VT_BOOL) {
    vt = VT_BOOL;
    boolVal = AsBool(n);
  } else {
    vt = VT_I4;
    lVal = n;
  }
}

CQeVariant::CQeVariant(bool b) : CQeVariant() {
  vt = VT_BOOL;
  boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

CQeVariant::CQeVariant(float f) : CQeVariant() {
  vt = VT_R4;
  fltVal = f;
}

CQeVariant::CQeVariant(const SAFEARRAY* a, VARTYPE type) : CQeVariant() {
  SAFEARRAY* copy = nullptr;
  // The type is set only after the copy succeeds; on failure the variant is still VT_EMPTY and the
  // destructor has nothing to free.
  ThrowIfFailed(SafeArrayCopy(const_cast<SAFEARRAY*>(a), &copy));
  // The element type comes from the caller and is not checked against the array. VT_UI1 (0x11)
  // becomes 0x2011.
  vt = static_cast<VARTYPE>(type | VT_ARRAY);
  parray = copy;
}

CQeVariant::~CQeVariant() { VariantClear(this); }

// Stores a new copy of `length` units as VT_BSTR. For a null `s`, keepNull decides the result:
// true stores a NULL string, false an allocated empty one.
void CQeVariant::SetBstr(const WCHAR* s, UINT length, bool keepNull) {
  BSTR b = nullptr;
  if (s != nullptr || !keepNull) {
    b = SysAllocStringLen(s ? s : u"", s ? length : 0);
    if (b == nullptr) Throw(E_OUTOFMEMORY);
  }
  // The old value is released only after the copy exists, so `s` may point into the string held
  // here, and a failed allocation leaves the old value intact.
  VariantClear(this);
  vt = VT_BSTR;
  bstrVal = b;
}

CQeVariant& CQeVariant::operator=(const VARIANT& v) {
  // Copying onto itself is skipped because the destination's old content is freed as part of the
  // copy.
  if (&v != static_cast<VARIANT*>(this)) ThrowIfFailed(VariantCopyInd(this, &v));
  return *this;
}

// The cast selects the VARIANT overload; without it this operator would call itself.
CQeVariant& CQeVariant::operator=(const CQeVariant& v) { return *this = static_cast<const VARIANT&>(v); }

CQeVariant& CQeVariant::operator=(const WCHAR* s) {
  SetBstr(s, static_cast<UINT>(zy::WcsLen(s)), true);
  return *this;
}

CQeVariant& CQeVariant::operator=(const CQeString& s) {
  SetBstr(s.GetSafeText(), static_cast<UINT>(s.GetLength()), false);
  return *this;
}

CQeVariant& CQeVariant::operator=(IUnknown* p) {
  VariantClear(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p != nullptr) p->AddRef();
  return *this;
}

CQeVariant& CQeVariant::operator=(BYTE n) {
  // A number owns nothing, so a variant already of this type can be overwritten without
  // VariantClear. The other scalar assignments follow the same pattern.
  if (vt != VT_UI1) {
    VariantClear(this);
    vt = VT_UI1;
  }
  bVal = n;
  return *this;
}

CQeVariant& CQeVariant::operator=(SHORT n) {
  if (vt == VT_BOOL) {
    boolVal = AsBool(n);
  } else {
    if (vt != VT_I2) {
      VariantClear(this);
      vt = VT_I2;
    }
    iVal = n;
  }
  return *this;
}

CQeVariant& CQeVariant::operator=(LONG n) {
  if (vt == VT_BOOL) {
    boolVal = AsBool(n);
  } else if (vt == VT_ERROR) {
    scode = n;
  } else {
    if (vt != VT_I4) {
      VariantClear(this);
      vt = VT_I4;
    }
    lVal = n;
  }
  return *this;
}

CQeVariant& CQeVariant::operator=(const CY& cy) {
  if (vt != VT_CY) {
    VariantClear(this);
    vt = VT_CY;
  }
  cyVal = cy;
  return *this;
}

CQeVariant& CQeVariant::operator=(float f) {
  if (vt != VT_R4) {
    VariantClear(this);
    vt = VT_R4;
  }
  fltVal = f;
  return *this;
}

CQeVariant& CQeVariant::operator=(double d) {
  if (vt != VT_R8) {
    VariantClear(this);
    vt = VT_R8;
  }
  dblVal = d;
  return *this;
}

CQeVariant& CQeVariant::operator=(const CQeDateTime& d) {
  SYSTEMTIME st;
  d.GetSystemTime(&st);
  DATE date = 0;
  // The conversion comes before any change to the variant, so a date that cannot be converted
  // throws and keeps the old value.
  if (!SystemTimeToVariantTime(&st, &date)) Throw(E_FAIL);
  if (vt != VT_DATE) {
    VariantClear(this);
    vt = VT_DATE;
  }
  // The local `date` hides the union member, hence `this->`.
  this->date = date;
  return *this;
}

// Reuses a byte vector that is already held and otherwise replaces the content with a new vector
// of lower bound 0. `bytes` must provide n bytes.
void CQeVariant::SetBytes(const BYTE* bytes, ULONG n) {
  if (vt == (VT_ARRAY | VT_UI1) && parray != nullptr && SafeArrayGetDim(parray) == 1) {
    LONG lower = 0, upper = 0;
    ThrowIfFailed(SafeArrayGetLBound(parray, 1, &lower));
    ThrowIfFailed(SafeArrayGetUBound(parray, 1, &upper));
    // Bounds are inclusive: 0 to 9 is 10 elements, so n = 10 needs no resize. The 64-bit
    // arithmetic keeps the subtraction from overflowing a LONG.
    if (static_cast<int64_t>(upper) - lower + 1 != static_cast<int64_t>(n)) {
      // The existing lower bound is kept; only the length changes.
      SAFEARRAYBOUND bound = {n, lower};
      ThrowIfFailed(SafeArrayRedim(parray, &bound));
    }
  } else {
    VariantClear(this);
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, n);
    if (a == nullptr) Throw(E_OUTOFMEMORY);
    vt = VT_ARRAY | VT_UI1;
    parray = a;
  }
  // With no bytes to copy, `bytes` may be NULL and must not reach memcpy.
  if (n == 0) return;
  DataAccess access(parray);
  std::memcpy(access.data(), bytes, n);
}

CQeVariant& CQeVariant::operator=(const CQeByteArray& bytes) {
  SetBytes(bytes.GetData(), static_cast<ULONG>(bytes.GetSize()));
  return *this;
}

CQeVariant& CQeVariant::operator=(const CQeLongBinary& block) {
  // Only a block that claims to have bytes needs memory; an empty one with NULL is accepted.
  if (block.length > 0 && block.memory == nullptr) Throw(E_POINTER);
  SetBytes(block.memory.get(), block.length);
  return *this;
}

// Moves the value bitwise, without copying a string or array. Zeroing `v` leaves one owner, so the
// content is freed once.
void CQeVariant::Attach(VARIANT& v) {
  VariantClear(this);
  std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
  std::memset(&v, 0, sizeof(VARIANT));
}

// The caller becomes the owner and has to clear the returned variant; this one is left VT_EMPTY.
VARIANT CQeVariant::Detach() {
  VARIANT v;
  std::memcpy(&v, static_cast<VARIANT*>(this), sizeof(VARIANT));
  std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT));
  return v;
}

// Without a source the value is converted in place. A separate source is converted into this
// variant even when the types already match, since its value still has to be copied.
void CQeVariant::ChangeType(VARTYPE type, const VARIANT* source) {
  if (source == nullptr) source = this;
  if (source == this && vt == type) return;
  ThrowIfFailed(VariantChangeType(this, source, 0, type));
}

// Frees nothing, so it suits raw memory; a variant that already owns something needs Clear
// instead.
void CQeVariant::Init(VARIANT* v) { std::memset(CheckPointer(v), 0, sizeof(VARIANT)); }

void CQeVariant::Clear(VARIANT* v) {
  VariantClear(static_cast<VARIANT*>(CheckPointer(v)));
  std::memset(v, 0, sizeof(VARIANT));
}

// Hands success codes back unchanged, which lets the array wrappers below return the platform's
// result while failures leave as exceptions.
HRESULT CQeVariant::CheckHResult(HRESULT hr) {
  ThrowIfFailed(hr);
  return hr;
}

void* CQeVariant::CheckPointer(void* p) {
  if (p == nullptr) Throw(E_POINTER);
  return p;
}

// Throws E_INVALIDARG both when vt lacks VT_ARRAY and when the array pointer is NULL, as it is
// after Destroy.
SAFEARRAY* CQeVariant::ArrayOrThrow() const {
  SAFEARRAY* a = HeldArray();
  if (a == nullptr) Throw(E_INVALIDARG);
  return a;
}

UINT CQeVariant::GetElemSize() const { return SafeArrayGetElemsize(ArrayOrThrow()); }

// The old value goes first, so a failed creation leaves the variant empty. The returned pointer is
// still owned by the variant, and the caller must not destroy it.
SAFEARRAY* CQeVariant::CreateArray(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
  VariantClear(this);
  SAFEARRAY* a = SafeArrayCreate(type, dims, bounds);
  if (a == nullptr) Throw(E_OUTOFMEMORY);
  vt = static_cast<VARTYPE>(type | VT_ARRAY);
  parray = a;
  return a;
}

// Turns plain counts into bounds starting at 0: counts {3, 4} give 12 elements with indices 0 to 2
// and 0 to 3. A count of 0 is allowed, a negative one is not.
SAFEARRAY* CQeVariant::CreateArray(VARTYPE type, UINT dims, const LONG* counts) {
  if (counts == nullptr || dims == 0) Throw(E_INVALIDARG);
  std::unique_ptr<SAFEARRAYBOUND[]> bounds(new SAFEARRAYBOUND[dims]);
  for (UINT i = 0; i < dims; ++i) {
    if (counts[i] < 0) Throw(E_INVALIDARG);
    bounds[i] = {static_cast<ULONG>(counts[i]), 0};
  }
  return CreateArray(type, dims, bounds.get());
}

void CQeVariant::CreateVector(VARTYPE type, ULONG count, const void* data, LONG lowerBound) {
  VariantClear(this);
  SAFEARRAY* a = SafeArrayCreateVector(type, lowerBound, count);
  if (a == nullptr) Throw(E_OUTOFMEMORY);
  vt = static_cast<VARTYPE>(type | VT_ARRAY);
  // The variant owns the array before the copy starts, so a throw from DataAccess does not leak
  // it.
  parray = a;
  if (data != nullptr && count > 0) {
    DataAccess access(a);
    // Copies raw bytes, 12 for three VT_I4 elements. Strings or interface pointers are not
    // duplicated and belong to the array afterwards.
    std::memcpy(access.data(), data, static_cast<size_t>(count) * SafeArrayGetElemsize(a));
  }
}

LONG CQeVariant::GetVectorCount() const {
  LONG lower = 0, upper = 0;
  ThrowIfFailed(SafeArrayGetLBound(ArrayOrThrow(), 1, &lower));
  ThrowIfFailed(SafeArrayGetUBound(parray, 1, &upper));
  // The upper bound is inclusive: bounds 0 and 4 give 5, and an empty vector, whose upper bound is
  // one below the lower, gives 0.
  return upper - lower + 1;
}

// Unlike SetBytes, this resets the lower bound to 0. The resize fails while the array is locked or
// its data is accessed.
void CQeVariant::ResizeVector(ULONG count) {
  SAFEARRAYBOUND bound = {count, 0};
  ThrowIfFailed(SafeArrayRedim(ArrayOrThrow(), &bound));
}

// Locks the array, so each successful call needs an UnaccessData before the array can be resized
// or destroyed.
HRESULT CQeVariant::AccessData(void** data) { return CheckHResult(SafeArrayAccessData(ArrayOrThrow(), data)); }
HRESULT CQeVariant::UnaccessData() { return CheckHResult(SafeArrayUnaccessData(ArrayOrThrow())); }
HRESULT CQeVariant::AllocData() { return CheckHResult(SafeArrayAllocData(ArrayOrThrow())); }
HRESULT CQeVariant::AllocDescriptor(UINT dims) {
  SAFEARRAY* a = nullptr;
  HRESULT hr = CheckHResult(SafeArrayAllocDescriptor(dims, &a));
  parray = a;
  return hr;
}
// The copy belongs to the caller, who must destroy it.
HRESULT CQeVariant::Copy(SAFEARRAY** out) const { return CheckHResult(SafeArrayCopy(ArrayOrThrow(), out)); }
// Dimensions count from 1, here and in GetUBound.
HRESULT CQeVariant::GetLBound(UINT dim, LONG* bound) const {
  return CheckHResult(SafeArrayGetLBound(ArrayOrThrow(), dim, bound));
}
HRESULT CQeVariant::GetUBound(UINT dim, LONG* bound) const {
  return CheckHResult(SafeArrayGetUBound(ArrayOrThrow(), dim, bound));
}
// The caller receives a copy of the element; a string obtained this way has to be freed by the
// caller.
HRESULT CQeVariant::GetElement(LONG* indices, void* value) const {
  return CheckHResult(SafeArrayGetElement(ArrayOrThrow(), indices, value));
}
// Yields an address inside the array's own storage, so keep the array locked while using it.
HRESULT CQeVariant::PtrOfIndex(LONG* indices, void** element) {
  return CheckHResult(SafeArrayPtrOfIndex(ArrayOrThrow(), indices, element));
}
// The array stores its own copy of the value. For strings and interfaces, `value` is the pointer
// itself, not its address.
HRESULT CQeVariant::PutElement(LONG* indices, void* value) {
  return CheckHResult(SafeArrayPutElement(ArrayOrThrow(), indices, value));
}
HRESULT CQeVariant::Redim(SAFEARRAYBOUND* bound) { return CheckHResult(SafeArrayRedim(ArrayOrThrow(), bound)); }
HRESULT CQeVariant::Lock() { return CheckHResult(SafeArrayLock(ArrayOrThrow())); }
HRESULT CQeVariant::Unlock() { return CheckHResult(SafeArrayUnlock(ArrayOrThrow())); }
HRESULT CQeVariant::Destroy() {
  HRESULT hr = CheckHResult(SafeArrayDestroy(ArrayOrThrow()));
  // Cleared only after success: a failed call throws and the array stays held, while a destroyed
  // one must not be freed again by the destructor.
  parray = nullptr;
  return hr;
}
HRESULT CQeVariant::DestroyData() { return CheckHResult(SafeArrayDestroyData(ArrayOrThrow())); }
// Frees the descriptor but not the elements, so DestroyData belongs before it.
HRESULT CQeVariant::DestroyDescriptor() {
  HRESULT hr = CheckHResult(SafeArrayDestroyDescriptor(ArrayOrThrow()));
  parray = nullptr;
  return hr;
}

int CQeVariant::CompareArrays(SAFEARRAY* a, SAFEARRAY* b) {
  if (a == nullptr || b == nullptr) return 0;
  UINT dims = SafeArrayGetDim(a);
  if (dims != SafeArrayGetDim(b)) return static_cast<int>(dims) - static_cast<int>(SafeArrayGetDim(b));
  UINT size = SafeArrayGetElemsize(a);
  if (size != SafeArrayGetElemsize(b)) return static_cast<int>(size) - static_cast<int>(SafeArrayGetElemsize(b));
  try {
    uint64_t elements = 1;
    for (UINT d = 1; d <= dims; ++d) {
      LONG la = 0, ua = 0, lb = 0, ub = 0;
      ThrowIfFailed(SafeArrayGetLBound(a, d, &la));
      ThrowIfFailed(SafeArrayGetUBound(a, d, &ua));
      ThrowIfFailed(SafeArrayGetLBound(b, d, &lb));
      ThrowIfFailed(SafeArrayGetUBound(b, d, &ub));
      // Extents are one less than the counts, and lower bounds do not matter: 0 to 2 and 5 to 7
      // both give 2 and count as equal in shape.
      int64_t extentA = static_cast<int64_t>(ua) - la;
      int64_t extentB = static_cast<int64_t>(ub) - lb;
      if (extentA != extentB) return Order(extentA, extentB);
      elements *= static_cast<uint64_t>(extentA + 1);  // every dimension's element count
    }
    // Arrays of the same shape without elements are equal, and there is no data to compare.
    if (elements == 0) return 0;
    DataAccess da(a);
    DataAccess db(b);
    // Compares stored bytes, so the order of unequal numbers is not numeric, and strings or
    // interfaces are compared by pointer. The product covers all dimensions: 3 by 4 elements of 4
    // bytes are 48 bytes.
    int r = std::memcmp(da.data(), db.data(), static_cast<size_t>(elements * size));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  } catch (HRESULT) {
    return 0;
  }
}

bool CQeVariant::IsEqual(const VARIANT& v) const {
  return vt == v.vt && CompareArrays(HeldArray(), (v.vt & VT_ARRAY) != 0 ? v.parray : nullptr) == 0;
}

int CQeVariant::CompareArray(const VARIANT& v) const {
  return CompareArrays(HeldArray(), (v.vt & VT_ARRAY) != 0 ? v.parray : nullptr);
}

int CQeVariant::CompareValues(const VARIANT& other) const {
  if (&other == static_cast<const VARIANT*>(this)) return 0;
  // Errors are settled before the type comparison: two of them are equal whatever their codes, and
  // one against another type returns -1.
  if (vt == VT_ERROR) return other.vt == VT_ERROR ? 0 : -1;
  if (other.vt == VT_ERROR) return 1;
  // Different types are ordered by type number without converting, so a VT_I2 (2) of 100 comes
  // before a VT_I4 (3) of 1.
  if (vt != other.vt) return static_cast<int>(vt) - static_cast<int>(other.vt);
  if ((vt & VT_ARRAY) != 0) return CompareArrays(parray, other.parray);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    // Two 16-bit values cannot overflow an int here; the extreme is -32768 - 32767 = -65535.
    case VT_I2: return iVal - other.iVal;
    // VARIANT_TRUE is -1, so true orders before false.
    case VT_BOOL: return boolVal - other.boolVal;
    case VT_UI1: return static_cast<int>(bVal) - static_cast<int>(other.bVal);
    case VT_I4: return Order(lVal, other.lVal);  // a difference would overflow for far-apart values
    case VT_DISPATCH:
    case VT_UNKNOWN: return Order(reinterpret_cast<uintptr_t>(punkVal), reinterpret_cast<uintptr_t>(other.punkVal));
    case VT_R4: return Order(fltVal, other.fltVal);
    case VT_R8: return Order(dblVal, other.dblVal);
    case VT_CY: return Order(cyVal.int64, other.cyVal.int64);
    case VT_DATE: return Order(CQeDateTime(date).GetTime(), CQeDateTime(other.date).GetTime());
    case VT_BSTR: return CompareTexts(bstrVal, other.bstrVal);
    default: return -1;
  }
}

namespace {

// A floating-point value times 1/16, truncated to 64 bits, low half. Truncating a value outside the
// 64-bit range (or NaN) is undefined: such values share the key 0.
UINT HashScaled(double value) {
  // Values in the same band of 16 share a key: 32.0 and 40.0 scale to 2.0 and 2.5, and both
  // truncate to 2.
  const double scaled = value * 0.0625;
  // The test is written as a negation because both comparisons are false for NaN, which must end
  // up here too.
  if (!(scaled > -9.2e18 && scaled < 9.2e18)) return 0;
  return static_cast<UINT>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
}

}  // namespace

UINT CQeVariant::HashValue(const VARIANT* v) {
  if (v == nullptr) return 0;
  switch (v->vt) {
    case VT_I2:
    // The sign is extended before the unsigned shift, so a short of -1 gets the same key as a long
    // of -1, 0x0FFFFFFF.
    case VT_BOOL: return static_cast<UINT>(static_cast<int32_t>(v->iVal)) >> 4;
    case VT_I4:
    case VT_ERROR: return static_cast<UINT>(v->lVal) >> 4;
    case VT_DISPATCH:
    // The shift happens before the cast to 32 bits, so four bits from the upper half of a 64-bit
    // address still count.
    case VT_UNKNOWN: return static_cast<UINT>(reinterpret_cast<uintptr_t>(v->punkVal) >> 4);
    case VT_BSTR: {
      // By the text as Compare sees it (case-insensitive), so that equal texts hash alike.
      uint32_t h = 2166136261u;
      // The length of a NULL string is 0, so it hashes like an empty text, which CompareTexts also
      // treats as equal to it.
      UINT n = SysStringLen(v->bstrVal);
      for (UINT i = 0; i < n; ++i) h = (h ^ LowerCase(v->bstrVal[i])) * 16777619u;
      return h >> 4;
    }
    case VT_R4: return HashScaled(v->fltVal);
    case VT_R8:
    case VT_CY:
    case VT_DATE: {
      double d;
      std::memcpy(&d, &v->dblVal, sizeof d);
      return HashScaled(d);
    }
    // Other types, arrays and VT_EMPTY among them, share one key and are told apart only by
    // comparison.
    default: return 0;
  }
}

WCHAR CQeVariant::LowerCaseWide(WCHAR c) { return zy::ToLower(c); }

// Turns raw memory into VT_EMPTY variants without freeing anything. With a count of 0, `p` may be
// NULL.
void CQeVariant::ConstructElements(VARIANT* p, int count) {
  if (count > 0) std::memset(CheckPointer(p), 0, sizeof(VARIANT) * static_cast<size_t>(count));
}

// The destination elements must already be valid variants, because each copy frees what was there.
// A failure throws midway and leaves the earlier elements copied.
void CQeVariant::CopyElements(VARIANT* dest, const VARIANT* src, int count) {
  for (int i = 0; i < count; ++i) ThrowIfFailed(VariantCopyInd(&dest[i], &src[i]));
}

// Releases the contents and leaves the elements VT_EMPTY; the memory itself stays with the caller.
void CQeVariant::DestructElements(VARIANT* p, int count) {
  for (int i = 0; i < count; ++i) VariantClear(&p[i]);
}
