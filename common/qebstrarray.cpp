/*
 * Keeps a list of strings in a VARIANT that holds a one-dimensional SAFEARRAY of BSTRs. What is
 * added goes through Append, which grows the array by one, and the readers get copies through
 * ReadAt, whose failure past the end is what stops their loops. Destroy, Detach and Clear(1) leave
 * no array at all: adding then fails until Reset makes an empty one. GetNext without an index
 * moves a cursor in the object, which GetCount sets back to the start.
 */
#include <cstdarg>

#include "common/qevariantarray.h"
#include "platform/base/text.h"
#include "platform/base/wcstr.h"

CQeBstrArray::CQeBstrArray() {
  // Must come before Reset, which calls Destroy, and that reads the type and the pointer.
  std::memset(&array_, 0, sizeof array_);
  Reset();
}

// The arguments must end with a null pointer. If one cannot be added, the object ends with no
// array rather than with part of the list.
CQeBstrArray::CQeBstrArray(const WCHAR* first, ...) : CQeBstrArray() {
  va_list args;
  va_start(args, first);
  for (const WCHAR* text = first; text != nullptr; text = va_arg(args, const WCHAR*)) {
    if (FAILED(Add(text))) {
      Destroy();
      break;
    }
  }
  va_end(args);
}

CQeBstrArray::CQeBstrArray(VARIANT v) : CQeBstrArray() {
  if (FAILED(AppendVariant(v))) Destroy();
}

// A source without an array is VT_EMPTY, so this object ends as an empty list.
CQeBstrArray& CQeBstrArray::operator=(const CQeBstrArray& other) {
  if (this != &other) {
    Reset();
    AppendVariant(other.array_);
  }
  return *this;
}

CQeBstrArray::~CQeBstrArray() { Destroy(); }

HRESULT CQeBstrArray::Destroy() {
  if ((array_.vt & VT_ARRAY) != 0 && array_.parray != nullptr) SafeArrayDestroy(array_.parray);
  // Cleared, so that a second Destroy, or the destructor after it, finds nothing to free.
  std::memset(&array_, 0, sizeof array_);
  readIndex_ = 0;
  return S_OK;
}

HRESULT CQeBstrArray::Reset() {
  Destroy();
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 0);
  if (a == nullptr) return E_FAIL;
  array_.vt = VT_ARRAY | VT_BSTR;
  array_.parray = a;
  return S_OK;
}

// Takes ownership of `copy` and frees it on failure too, so callers never free it after the call.
HRESULT CQeBstrArray::Append(BSTR copy) {
  SAFEARRAY* a = array_.parray;
  LONG lower = 0, upper = -1;
  HRESULT hr = SafeArrayGetLBound(a, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(a, 1, &upper);
  // An empty array has bounds 0 and -1, so count is 0 and the first element goes to index 0. With
  // three elements (0 to 2) the array grows to four and the new one goes to index 3.
  LONG count = upper - lower + 1;
  if (SUCCEEDED(hr)) {
    SAFEARRAYBOUND bound = {static_cast<ULONG>(count) + 1, lower};
    hr = SafeArrayRedim(a, &bound);
  }
  if (SUCCEEDED(hr)) {
    LONG index = lower + count;
    hr = SafeArrayPutElement(a, &index, copy);  // stores its own copy
  }
  SysFreeString(copy);
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CQeBstrArray::Add(const WCHAR* text) {
  if (array_.parray == nullptr || text == nullptr) return E_FAIL;
  BSTR copy = SysAllocString(text);
  if (copy == nullptr) return E_FAIL;
  return Append(copy);
}

HRESULT CQeBstrArray::Add(const char* text) {
  if (array_.parray == nullptr || text == nullptr) return E_FAIL;
  std::u16string wide = zy::ToU16(text);
  BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (copy == nullptr) return E_FAIL;
  return Append(copy);
}

HRESULT CQeBstrArray::Add(ULONG n) {
  // Room for the 20 digits of the largest 64-bit value and the terminator.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(n));
  return Add(digits);
}

// Accepts VT_EMPTY as nothing to add, else only a one-dimensional BSTR array that starts at 0. The
// caller keeps `v`. On a failure halfway, the elements already added stay.
HRESULT CQeBstrArray::AppendVariant(VARIANT v) {
  if (v.vt == VT_EMPTY) return S_OK;
  if (v.vt != (VT_ARRAY | VT_BSTR) || v.parray == nullptr || SafeArrayGetDim(v.parray) != 1) return E_FAIL;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(v.parray, 1, &lower)) || lower != 0) return E_FAIL;
  if (FAILED(SafeArrayGetUBound(v.parray, 1, &upper))) return E_FAIL;
  // `upper` was read before the loop, so appending a list to itself ends: a, b becomes a, b, a, b.
  for (LONG i = 0; i <= upper; ++i) {
    BSTR element = nullptr;
    if (FAILED(SafeArrayGetElement(v.parray, &i, &element))) return E_FAIL;
    if (array_.parray == nullptr) {
      SysFreeString(element);
      return E_FAIL;
    }
    if (FAILED(Append(element))) return E_FAIL;  // a NULL element stays NULL
  }
  return S_OK;
}

// Replaces an existing element; an index outside the bounds fails, as the array does not grow
// here.
HRESULT CQeBstrArray::SetAt(const WCHAR* text, LONG* index) {
  if (array_.parray == nullptr || index == nullptr) return E_FAIL;
  BSTR copy = SysAllocString(text);  // a NULL text stores a NULL element
  if (copy == nullptr && text != nullptr) return E_FAIL;
  HRESULT hr = SafeArrayPutElement(array_.parray, index, copy);
  SysFreeString(copy);
  return FAILED(hr) ? E_FAIL : S_OK;
}

LONG CQeBstrArray::GetCount() {
  readIndex_ = 0;
  if (array_.parray == nullptr) return 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetUBound(array_.parray, 1, &upper))) return 0;
  // The lower bound is 0, so an empty array, with upper bound -1, gives 0.
  return upper + 1;
}

HRESULT CQeBstrArray::ReadAt(LONG index, BSTR* out) const {
  if (array_.parray == nullptr || index < 0) return E_FAIL;
  LONG upper = -1;
  if (FAILED(SafeArrayGetUBound(array_.parray, 1, &upper)) || index > upper) return E_FAIL;
  return FAILED(SafeArrayGetElement(array_.parray, &index, out)) ? E_FAIL : S_OK;
}

// `*out` must hold NULL or a BSTR on entry, as it is freed first; a loop can thus reuse one
// variable and frees only the last value. A caller's index leaves the object's own cursor alone.
// At the end the position stays, so an element added later is read by the next call.
HRESULT CQeBstrArray::GetNext(BSTR* out, LONG* index) {
  if (out == nullptr) return E_FAIL;
  SysFreeString(*out);
  *out = nullptr;
  LONG& position = index != nullptr ? *index : readIndex_;
  if (FAILED(ReadAt(position, out))) return E_FAIL;
  ++position;
  return S_OK;
}

// Reads the list as name, value, name, value. In host, a, port, b a search for port skips the
// first pair and returns b. The first match wins, and a last name without a value is not found.
HRESULT CQeBstrArray::Lookup(const WCHAR* name, BSTR* value) {
  if (value == nullptr) return E_FAIL;
  SysFreeString(*value);
  *value = nullptr;
  LONG position = 0;
  BSTR key = nullptr;
  BSTR item = nullptr;
  HRESULT result = E_FAIL;
  if (SUCCEEDED(ReadAt(position++, &key))) {
    while (SUCCEEDED(ReadAt(position++, &item))) {
      if (zy::WcsCmp(key ? key : u"", name ? name : u"") == 0) {
        *value = SysAllocStringLen(item, SysStringLen(item));
        // A NULL item counts as found, not as a failed allocation.
        result = *value != nullptr || item == nullptr ? S_OK : E_FAIL;
        break;
      }
      SysFreeString(key);
      SysFreeString(item);
      // Without this, the frees after the loop would release the same strings again when the next
      // read fails.
      key = item = nullptr;
      if (FAILED(ReadAt(position++, &key))) break;
    }
  }
  SysFreeString(key);
  SysFreeString(item);
  return result;
}

// Overwrites matches in place, so the count and the other indexes stay. GetCount rewinds the
// cursor of a GetNext loop in progress.
HRESULT CQeBstrArray::ClearMatching(const WCHAR* text) {
  LONG count = array_.parray != nullptr ? GetCount() : 0;
  for (LONG i = 0; i < count; ++i) {
    BSTR element = nullptr;
    if (FAILED(ReadAt(i, &element))) continue;
    if (zy::WcsCmp(element ? element : u"", text ? text : u"") == 0) SetAt(u"", &i);
    SysFreeString(element);
  }
  return S_OK;
}

// Appends to an array that `dest` already holds, or gives it a new one; an array of another
// element type is refused.
HRESULT CQeBstrArray::CopyTo(VARIANT* dest) {
  if (array_.parray == nullptr || dest == nullptr) return E_FAIL;
  if ((dest->vt & VT_ARRAY) == 0 || dest->parray == nullptr) {
    std::memset(dest, 0, sizeof *dest);
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 0);
    if (a == nullptr) return E_FAIL;
    dest->vt = VT_ARRAY | VT_BSTR;
    dest->parray = a;
  } else if (dest->vt != (VT_ARRAY | VT_BSTR)) {
    return E_FAIL;
  }
  CQeBstrArray target;
  std::swap(target.array_, *dest);  // appended as Add appends, then handed back
  HRESULT result = S_OK;
  for (LONG i = 0;; ++i) {
    BSTR element = nullptr;
    if (FAILED(ReadAt(i, &element))) break;
    if (FAILED(target.Append(element))) {  // a NULL element stays NULL
      result = E_FAIL;
      break;
    }
  }
  // Also runs after a failure, so `dest` gets its array back with what was added; `target` then
  // destroys only its own empty one.
  std::swap(target.array_, *dest);
  return result;
}

// Any value but 1 leaves the list as it is.
HRESULT CQeBstrArray::Clear(int destroy) {
  if (destroy == 1 && array_.parray != nullptr) {
    SafeArrayDestroy(array_.parray);
    array_.parray = nullptr;
    array_.vt = VT_EMPTY;
    readIndex_ = 0;
  }
  return S_OK;
}

// Forgets the array without freeing it: whoever took its pointer before now has to destroy it.
HRESULT CQeBstrArray::Detach() {
  std::memset(&array_, 0, sizeof array_);
  readIndex_ = 0;
  return S_OK;
}
