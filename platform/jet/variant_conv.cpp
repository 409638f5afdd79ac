#include "platform/jet/variant_conv.h"

#include <cstring>

#include "platform/jet/dao.h"

namespace zy::jet {

namespace {

LONG ChangeType(VARIANT* dst, const VARIANT& src, VARTYPE vt) {
  HRESULT hr = VariantChangeType(dst, &src, 0, vt);
  if (SUCCEEDED(hr)) return 0;
  return hr == DISP_E_OVERFLOW ? dao::kErrNumericOverflow : dao::kErrConversion;
}

struct VariantGuard {
  VARIANT v;
  VariantGuard() { VariantInit(&v); }
  ~VariantGuard() { VariantClear(&v); }
};


}  // namespace

std::u16string BstrText(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

bool ArrayBytes(const VARIANT& v, Bytes& out) {
  const VARIANT* p = &v;
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  SAFEARRAY* sa = nullptr;
  if (p->vt == (VT_ARRAY | VT_UI1)) sa = p->parray;
  else if (p->vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && p->pparray) sa = *p->pparray;
  else return false;
  out.clear();
  if (!sa) return true;
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) return false;
  void* data = nullptr;
  if (hi >= lo) {
    if (FAILED(SafeArrayAccessData(sa, &data))) return false;
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (hi - lo + 1));
    SafeArrayUnaccessData(sa);
  }
  return true;
}

HRESULT BytesToVariant(const uint8_t* p, size_t n, VARIANT* out) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(n));
  if (!sa) return E_OUTOFMEMORY;
  if (n) {
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    std::memcpy(data, p, n);
    SafeArrayUnaccessData(sa);
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = sa;
  return S_OK;
}

Bytes TextBytes(const std::u16string& s) {
  Bytes b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = uint8_t(s[i]);
    b[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return b;
}

LONG VariantToValue(const ColumnDef& c, const VARIANT& in, Value* out) {
  const VARIANT* src = &in;
  if (src->vt == (VT_VARIANT | VT_BYREF) && src->pvarVal) src = src->pvarVal;
  if (src->vt == VT_NULL || src->vt == VT_EMPTY) {
    *out = c.type() == ColumnType::Boolean ? Value(false) : Value();  // a Yes/No column holds no NULL
    return 0;
  }
  VariantGuard t;
  LONG hr;
  switch (c.type()) {
    case ColumnType::Boolean:
      if ((hr = ChangeType(&t.v, *src, VT_BOOL)) != 0) return hr;
      *out = t.v.boolVal != 0;
      return 0;
    case ColumnType::Byte:
      if ((hr = ChangeType(&t.v, *src, VT_UI1)) != 0) return hr;
      *out = int64_t(t.v.bVal);
      return 0;
    case ColumnType::Integer:
      if ((hr = ChangeType(&t.v, *src, VT_I2)) != 0) return hr;
      *out = int64_t(t.v.iVal);
      return 0;
    case ColumnType::Long:
      if ((hr = ChangeType(&t.v, *src, VT_I4)) != 0) return hr;
      *out = int64_t(t.v.lVal);
      return 0;
    case ColumnType::Currency:
      if ((hr = ChangeType(&t.v, *src, VT_CY)) != 0) return hr;
      *out = Currency{t.v.cyVal.int64};
      return 0;
    case ColumnType::Single:
      if ((hr = ChangeType(&t.v, *src, VT_R4)) != 0) return hr;
      *out = double(t.v.fltVal);
      return 0;
    case ColumnType::Double:
      if ((hr = ChangeType(&t.v, *src, VT_R8)) != 0) return hr;
      *out = t.v.dblVal;
      return 0;
    case ColumnType::DateTime:
      if ((hr = ChangeType(&t.v, *src, VT_DATE)) != 0) return hr;
      *out = DateTime{t.v.date};
      return 0;
    case ColumnType::Text:
    case ColumnType::Memo: {
      if ((hr = ChangeType(&t.v, *src, VT_BSTR)) != 0) return hr;
      std::u16string s = BstrText(t.v.bstrVal);
      if (c.type() == ColumnType::Text && s.size() > c.textChars()) return dao::kErrFieldTooSmall;
      *out = std::move(s);
      return 0;
    }
    case ColumnType::Ole: {
      Bytes b;
      if (ArrayBytes(*src, b)) *out = std::move(b);
      else if (src->vt == VT_BSTR) *out = TextBytes(BstrText(src->bstrVal));
      else return dao::kErrConversion;
      return 0;
    }
  }
  return dao::kErrInvalidFieldType;
}

HRESULT ValueToVariant(const ColumnDef& c, const Value& v, VARIANT* out) {
  VariantInit(out);
  if (IsNull(v)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  switch (c.type()) {
    case ColumnType::Boolean: out->vt = VT_BOOL; out->boolVal = std::get<bool>(v) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case ColumnType::Byte: out->vt = VT_UI1; out->bVal = BYTE(std::get<int64_t>(v)); break;
    case ColumnType::Integer: out->vt = VT_I2; out->iVal = SHORT(std::get<int64_t>(v)); break;
    case ColumnType::Long: out->vt = VT_I4; out->lVal = LONG(std::get<int64_t>(v)); break;
    case ColumnType::Currency: out->vt = VT_CY; out->cyVal.int64 = std::get<Currency>(v).raw; break;
    case ColumnType::Single: out->vt = VT_R4; out->fltVal = float(std::get<double>(v)); break;
    case ColumnType::Double: out->vt = VT_R8; out->dblVal = std::get<double>(v); break;
    case ColumnType::DateTime: out->vt = VT_DATE; out->date = std::get<DateTime>(v).days; break;
    case ColumnType::Text:
    case ColumnType::Memo: {
      const auto& s = std::get<std::u16string>(v);
      out->bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      break;
    }
    default:
      if (auto b = std::get_if<Bytes>(&v)) return BytesToVariant(b->data(), b->size(), out);
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}


}  // namespace zy::jet
