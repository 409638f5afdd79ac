// Arrays that cross interfaces in variants: CQeBstrArray builds a VT_ARRAY | VT_BSTR variant by
// appending texts and reads it back in order (every method returns S_OK or E_FAIL, nothing throws);
// TQeVariantArray wraps a variant holding a one-dimension array of element type vt, keeps its data
// accessed for direct element access, and either owns the variant or attaches to a caller's (then it
// never clears or frees it). Its failures are thrown as HRESULTs.
#pragma once

#include <cstring>

#include "common/qevariant.h"

class CQeBstrArray {
 public:
  CQeBstrArray();
  // The texts up to the first NULL.
  explicit CQeBstrArray(const WCHAR* first, ...);
  explicit CQeBstrArray(VARIANT v);
  CQeBstrArray(const CQeBstrArray&) = delete;
  CQeBstrArray& operator=(const CQeBstrArray& other);
  ~CQeBstrArray();

  HRESULT Destroy();
  HRESULT Reset();
  HRESULT Add(const WCHAR* text);
  HRESULT Add(const char* text);  // UTF-8
  HRESULT Add(ULONG n);
  // Every element of a VT_ARRAY | VT_BSTR array of lower bound 0; VT_EMPTY adds nothing.
  HRESULT AppendVariant(VARIANT v);
  HRESULT SetAt(const WCHAR* text, LONG* index);
  // Rewinds the reading position and returns the number of elements (0 without an array).
  LONG GetCount();
  // The element at *index, or at the reading position when `index` is NULL; that position moves on.
  // `*out` is freed first and receives a new copy.
  HRESULT GetNext(BSTR* out, LONG* index = nullptr);
  // The elements read as name/value pairs; the value of the first pair named `name`.
  HRESULT Lookup(const WCHAR* name, BSTR* value);
  HRESULT ClearMatching(const WCHAR* text);
  // Appends every element to the string array of `dest` (made when it holds none).
  HRESULT CopyTo(VARIANT* dest);
  HRESULT Clear(int destroy);
  // Gives the array up to the caller, who has taken the variant.
  HRESULT Detach();

  const VARIANT& GetVariant() const { return array_; }

 private:
  HRESULT ReadAt(LONG index, BSTR* out) const;
  HRESULT Append(BSTR copy);  // takes ownership of `copy`

  VARIANT array_;
  LONG readIndex_ = 0;
};

template <class T, VARTYPE vt>
class TQeVariantArray {
 public:
  // An owned variant with a new empty array.
  TQeVariantArray() { Build(0, nullptr, FALSE, TRUE); }
  TQeVariantArray(ULONG count, VARIANT* source, BOOL attach, BOOL createArray) {
    Build(count, source, attach, createArray);
  }
  // attach FALSE: a copy of `source`, which must hold an array of this type. attach TRUE: `source`
  // itself, unchanged and unchecked.
  TQeVariantArray(VARIANT* source, BOOL attach) {
    std::memset(&inner_, 0, sizeof inner_);
    if (attach) {
      attached_ = TRUE;
      variant_ = source;
      return;
    }
    CheckArrayType(source, vt);
    CreateVariant(&variant_, vt, 0, FALSE, FALSE);
    HRESULT hr = VariantCopyInd(variant_, source);
    if (SUCCEEDED(hr)) hr = SafeArrayAccessData(variant_->parray, &data_);
    if (FAILED(hr)) {
      data_ = nullptr;
      Release();
      throw hr;
    }
  }
  TQeVariantArray(const TQeVariantArray&) = delete;
  TQeVariantArray& operator=(const TQeVariantArray&) = delete;
  virtual ~TQeVariantArray() {
    Release();
    VariantClear(&inner_);
  }

  void Release() {
    if (variant_ == nullptr) return;
    if (data_ != nullptr && variant_->parray != nullptr) SafeArrayUnaccessData(variant_->parray);
    data_ = nullptr;
    if (!attached_) {
      VariantClear(variant_);
      if (variant_ != &inner_) delete variant_;
    }
    variant_ = nullptr;
  }

  // For a callee that fills the wrapper as an output parameter.
  VARIANT* ResetForOutput() {
    Release();
    VariantClear(&inner_);
    std::memset(&inner_, 0, sizeof inner_);
    attached_ = FALSE;
    data_ = nullptr;
    variant_ = &inner_;
    return &inner_;
  }

  VARIANT* GetVariant() const {
    if (variant_ == nullptr) throw static_cast<HRESULT>(E_UNEXPECTED);
    return variant_;
  }

  // Afterwards the variant holds a one-dimension array of this type of exactly `count` elements
  // (lower bound 0), its data accessed again: elements below the count keep their values, added ones
  // are empty (VT_EMPTY, NULL texts), ones beyond it are released. A variant of another type is
  // cleared first. E_POINTER when no array can be made; any other failing call's code.
  void SetCount(ULONG count) {
    VARIANT* v = GetVariant();
    if (v->vt != (VT_ARRAY | vt)) {
      data_ = nullptr;  // only an array of this type is ever accessed
      Throw(VariantClear(v));
      v->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
      v->parray = nullptr;
    }
    if (v->parray == nullptr) {
      SAFEARRAY* a = SafeArrayCreateVector(vt, 0, count);
      if (a == nullptr) throw static_cast<HRESULT>(E_POINTER);
      v->parray = a;
    } else {
      if (data_ != nullptr) {
        Throw(SafeArrayUnaccessData(v->parray));
        data_ = nullptr;
      }
      SAFEARRAYBOUND bound{count, 0};
      Throw(SafeArrayRedim(v->parray, &bound));
    }
    Throw(SafeArrayAccessData(v->parray, &data_));
  }

  // 0 when the variant does not hold an array of this type.
  LONG GetCount() {
    if (variant_ == nullptr || variant_->vt != (VT_ARRAY | vt) || variant_->parray == nullptr) return 0;
    EnsureAccessed();
    LONG lower = 0, upper = 0;
    Throw(SafeArrayGetLBound(variant_->parray, 1, &lower));
    Throw(SafeArrayGetUBound(variant_->parray, 1, &upper));
    return upper - lower + 1;
  }

  // Element i, from 0; E_INVALIDARG for anything outside the array.
  T& GetAt(LONG i) {
    if (variant_ == nullptr || variant_->vt != (VT_ARRAY | vt) || variant_->parray == nullptr ||
        SafeArrayGetDim(variant_->parray) != 1) {
      throw static_cast<HRESULT>(E_INVALIDARG);
    }
    LONG count = GetCount();
    if (count <= 0 || i < 0 || i >= count) throw static_cast<HRESULT>(E_INVALIDARG);
    return static_cast<T*>(data_)[i];
  }

  // A shallow copy: the wrapper keeps ownership.
  void GetVariantCopy(VARIANT* out) {
    if (out == nullptr) throw static_cast<HRESULT>(E_POINTER);
    EnsureAccessed();
    std::memcpy(out, GetVariant(), sizeof(VARIANT));
  }

  static void CheckArrayType(const VARIANT* v, VARTYPE type) {
    if (v == nullptr || v->vt == 0 || v->vt != (VT_ARRAY | type)) throw static_cast<HRESULT>(E_INVALIDARG);
  }

  static void ClearVariant(VARIANT* v, VARTYPE type) {
    if (v == nullptr) return;
    if (v->vt == (VT_ARRAY | type) && v->parray == nullptr) {
      v->vt = VT_EMPTY;
      return;
    }
    if (v->vt == (VT_ARRAY | type)) v->parray->cLocks = 0;  // an accessed array could not be cleared
    CQeVariant::Clear(v);
  }

  static void CreateVariant(VARIANT** pv, VARTYPE type, ULONG count, BOOL keepVariant, BOOL createArray) {
    if (pv == nullptr) throw static_cast<HRESULT>(E_INVALIDARG);
    if (!keepVariant) {
      auto* fresh = new VARIANT;
      std::memset(fresh, 0, sizeof *fresh);
      *pv = fresh;
    }
    if (createArray) {
      ClearVariant(*pv, VT_VARIANT);
      SAFEARRAY* a = SafeArrayCreateVector(type, 0, count);
      if (a == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
      (*pv)->vt = static_cast<VARTYPE>(VT_ARRAY | type);
      (*pv)->parray = a;
    }
  }

 private:
  static void Throw(HRESULT hr) {
    if (FAILED(hr)) throw hr;
  }

  void EnsureAccessed() {
    if (data_ == nullptr) Throw(SafeArrayAccessData(GetVariant()->parray, &data_));
  }

  void Build(ULONG count, VARIANT* source, BOOL attach, BOOL createArray) {
    std::memset(&inner_, 0, sizeof inner_);
    attached_ = attach;
    if (!attach || source == nullptr) {
      attached_ = FALSE;
      if (source != nullptr) CheckArrayType(source, vt);
      CreateVariant(&variant_, vt, count, FALSE, TRUE);
      if (source != nullptr) {
        HRESULT hr = VariantCopyInd(variant_, source);
        if (FAILED(hr)) {
          Release();
          throw hr;
        }
      }
    } else {
      variant_ = source;
      CreateVariant(&variant_, vt, count, TRUE, createArray);
    }
    HRESULT hr = SafeArrayAccessData(variant_->parray, &data_);
    if (FAILED(hr)) {
      data_ = nullptr;
      Release();
      throw hr;
    }
  }

  BOOL attached_ = FALSE;
  VARIANT* variant_ = nullptr;
  void* data_ = nullptr;
  VARIANT inner_;
};

class CQeVariantArray : public TQeVariantArray<CQeVariant, VT_VARIANT> {
 public:
  CQeVariantArray() = default;
  CQeVariantArray(ULONG count, VARIANT* source, BOOL attach, BOOL createArray)
      : TQeVariantArray(count, source, attach, createArray) {}
  CQeVariantArray(VARIANT* source, BOOL attach) : TQeVariantArray(source, attach) {}
};

using CQeBstrVariantArray = TQeVariantArray<BSTR, VT_BSTR>;
