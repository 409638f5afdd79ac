// CQeVariant: a VARIANT that owns its value (system string, interface reference, safe array) and
// frees it with VariantClear. It has exactly the layout of a VARIANT, so either may stand for the
// other. Every failure is thrown as an HRESULT: the platform function's code, E_OUTOFMEMORY for a
// failed allocation, E_POINTER for a NULL pointer.
//
// Compare orders two variants (VT_ERROR last, then by type, then by value). HashKey agrees with it
// for integers and texts: those that compare equal hash alike.
#pragma once

#include <cstring>

#include "common/qebytearray.h"
#include "common/qedatetime.h"
#include "common/qestring.h"
#include "platform/base/oleauto.h"
#include "platform/base/unknown.h"

class CQeVariant : public VARIANT {
 public:
  CQeVariant();
  CQeVariant(const VARIANT& v);
  CQeVariant(const CQeVariant& v);
  // A moved-from variant is VT_EMPTY.
  CQeVariant(CQeVariant&& v) noexcept : VARIANT(v) { v.vt = VT_EMPTY; }
  explicit CQeVariant(const VARIANT* v);
  CQeVariant(const WCHAR* s);
  CQeVariant(const WCHAR* s, VARTYPE);
  CQeVariant(const CQeString& s);
  CQeVariant(SHORT n, VARTYPE vt);  // VT_BOOL: VARIANT_TRUE for non-zero; else VT_I2
  CQeVariant(LONG n, VARTYPE vt);   // VT_ERROR, VT_BOOL, else VT_I4
  CQeVariant(bool b);
  CQeVariant(float f);
  CQeVariant(const SAFEARRAY* a, VARTYPE vt);  // a copy of the array, type vt | VT_ARRAY
  ~CQeVariant();

  CQeVariant& operator=(const VARIANT& v);
  CQeVariant& operator=(const CQeVariant& v);
  CQeVariant& operator=(CQeVariant&& v) noexcept {
    if (&v != this) {
      if (vt != VT_EMPTY) VariantClear(this);
      static_cast<VARIANT&>(*this) = v;
      v.vt = VT_EMPTY;
    }
    return *this;
  }
  friend void swap(CQeVariant& a, CQeVariant& b) noexcept {
    VARIANT t = a;
    static_cast<VARIANT&>(a) = b;
    static_cast<VARIANT&>(b) = t;
  }
  CQeVariant& operator=(const WCHAR* s);
  CQeVariant& operator=(const CQeString& s);
  CQeVariant& operator=(IUnknown* p);
  // The scalar assignments keep the variant's type when it already holds it; a VT_BOOL stays VT_BOOL
  // for a short or a long, a VT_ERROR stays VT_ERROR for a long.
  CQeVariant& operator=(BYTE n);
  CQeVariant& operator=(SHORT n);
  CQeVariant& operator=(LONG n);
  CQeVariant& operator=(const CY& cy);
  CQeVariant& operator=(float f);
  CQeVariant& operator=(double d);
  CQeVariant& operator=(const CQeDateTime& d);
  // A one-dimension VT_UI1 array of the bytes; an existing byte vector is resized in place.
  CQeVariant& operator=(const CQeByteArray& bytes);
  CQeVariant& operator=(const CQeLongBinary& block);

  void Attach(VARIANT& v);
  VARIANT Detach();
  void ChangeType(VARTYPE vt, const VARIANT* source = nullptr);

  static void Init(VARIANT* v);
  static void Clear(VARIANT* v);
  static HRESULT CheckHResult(HRESULT hr);
  static void* CheckPointer(void* p);

  // The held array.
  UINT GetElemSize() const;
  SAFEARRAY* CreateArray(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
  SAFEARRAY* CreateArray(VARTYPE vt, UINT dims, const LONG* counts);
  void CreateVector(VARTYPE vt, ULONG count, const void* data, LONG lowerBound = 0);
  LONG GetVectorCount() const;
  void ResizeVector(ULONG count);
  HRESULT AccessData(void** data);
  HRESULT UnaccessData();
  HRESULT AllocData();
  HRESULT AllocDescriptor(UINT dims);
  HRESULT Copy(SAFEARRAY** out) const;
  HRESULT GetLBound(UINT dim, LONG* bound) const;
  HRESULT GetUBound(UINT dim, LONG* bound) const;
  HRESULT GetElement(LONG* indices, void* value) const;
  HRESULT PtrOfIndex(LONG* indices, void** element);
  HRESULT PutElement(LONG* indices, void* value);
  HRESULT Redim(SAFEARRAYBOUND* bound);
  HRESULT Lock();
  HRESULT Unlock();
  HRESULT Destroy();
  HRESULT DestroyData();
  HRESULT DestroyDescriptor();

  // 0 when equal (also when either is NULL); else by dimensions, element size, extents, bytes.
  static int CompareArrays(SAFEARRAY* a, SAFEARRAY* b);
  static bool IsEqualArray(SAFEARRAY* a, SAFEARRAY* b) { return CompareArrays(a, b) == 0; }
  bool IsEqual(SAFEARRAY* b) const { return CompareArrays(HeldArray(), b) == 0; }
  bool IsEqual(const VARIANT& v) const;
  int CompareArray(const VARIANT& v) const;

  // Negative when this orders first, 0 when equal, positive otherwise.
  int Compare(const VARIANT& other) const {
    if (vt == VT_I4 && other.vt == VT_I4) return (lVal > other.lVal) - (lVal < other.lVal);
    if (vt == VT_BSTR && other.vt == VT_BSTR) return CompareTexts(bstrVal, other.bstrVal);
    return CompareValues(other);
  }
  static UINT HashKey(const VARIANT* v) {
    if (v != nullptr && v->vt == VT_I4) return static_cast<UINT>(v->lVal) >> 4;
    return HashValue(v);
  }
  static UINT HashKey(DWORD key) { return key >> 4; }

  static void ConstructElements(VARIANT* p, int count);
  static void CopyElements(VARIANT* dest, const VARIANT* src, int count);
  static void DestructElements(VARIANT* p, int count);

 private:
  int CompareValues(const VARIANT& other) const;
  // Case-insensitive over the shorter text's units and its end, then the longer text first.
  static int CompareTexts(BSTR a, BSTR b) {
    UINT bytesA = ByteLength(a), bytesB = ByteLength(b);
    const WCHAR* pa = a ? a : u"";
    const WCHAR* pb = b ? b : u"";
    UINT count = bytesA < bytesB ? bytesA : bytesB;
    for (UINT i = 0; i < count; ++i) {
      WCHAR ca = pa[i], cb = pb[i];
      if (ca != cb) {
        ca = LowerCase(ca);
        cb = LowerCase(cb);
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      if (ca == 0) break;
    }
    return static_cast<int>(bytesB) - static_cast<int>(bytesA);
  }
  // The byte length that precedes every system string.
  static UINT ByteLength(BSTR s) {
    if (s == nullptr) return 0;
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(s) - sizeof n, sizeof n);
    return n;
  }
  // As the run time's case-insensitive comparison: both sides lower-cased.
  static WCHAR LowerCase(WCHAR c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
    return LowerCaseWide(c);
  }
  static WCHAR LowerCaseWide(WCHAR c);
  static UINT HashValue(const VARIANT* v);
  SAFEARRAY* HeldArray() const { return (vt & VT_ARRAY) != 0 ? parray : nullptr; }
  SAFEARRAY* ArrayOrThrow() const;
  void SetBytes(const BYTE* bytes, ULONG n);
  void SetBstr(const WCHAR* s, UINT length, bool keepNull);
};

static_assert(sizeof(CQeVariant) == sizeof(VARIANT), "CQeVariant must have the layout of a VARIANT");
