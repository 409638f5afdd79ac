/*
 * Converts between the VARIANTs that callers pass and the Values a column holds, with the column's
 * type choosing the target. VariantToValue settles nulls first, then tries direct paths for
 * sources that already fit, and only then lets VariantChangeType convert through a temporary.
 * ValueToVariant goes the other way without coercion, so a value whose kind or range does not suit
 * its column is a type mismatch. Binary data travels as byte SAFEARRAYs in both directions. No
 * state is kept between calls.
 */
#include "platform/jet/internal/variant_conv.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/jet/dao.h"

namespace zy::jet {

namespace {

// Returns 0 or a dao error number. Only an overflow keeps its own number: text "300" to VT_UI1
// gives kErrNumericOverflow, while "abc" gives kErrConversion, as does any other failure.
LONG ChangeType(VARIANT* dst, const VARIANT& src, VARTYPE vt) {
  HRESULT hr = VariantChangeType(dst, &src, 0, vt);
  if (SUCCEEDED(hr)) return 0;
  return hr == DISP_E_OVERFLOW ? dao::kErrNumericOverflow : dao::kErrConversion;
}

// The whole numbers the data-access layers hand over, read as VariantChangeType reads them.
bool SmallWhole(const VARIANT& v, int64_t& n) {
  switch (v.vt) {
    // VARIANT_TRUE is -1, so True reaches a whole-number column as -1, not 1.
    case VT_BOOL: n = v.boolVal; return true;
    case VT_UI1: n = v.bVal; return true;
    case VT_I2: n = v.iVal; return true;
    case VT_I4: n = v.lVal; return true;
    default: return false;
  }
}

// Clears the temporary on every return path, which frees the BSTR a conversion to text allocates.
struct VariantGuard {
  VARIANT v;
  VariantGuard() { VariantInit(&v); }
  ~VariantGuard() { VariantClear(&v); }
};


}  // namespace

// The length comes from the BSTR itself, so embedded NULs survive; a null BSTR is the empty text.
std::u16string BstrText(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// False with `out` untouched when the type is no byte array, which lets the Ole case try text
// next. A null array counts as an empty one.
bool ArrayBytes(const VARIANT& v, Bytes& out) {
  const VARIANT* p = &v;
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  SAFEARRAY* sa = nullptr;
  if (p->vt == (VT_ARRAY | VT_UI1)) sa = p->parray;
  else if (p->vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && p->pparray) sa = *p->pparray;
  else return false;
  out.clear();
  if (!sa) return true;
  // SAFEARRAY bounds are inclusive: 0 and 4 mean five bytes. An empty array has hi one below lo,
  // so its data is never accessed.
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

// `out` is written only once the array is filled, and then owns it. Zero bytes give an empty
// array, not a null one.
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

// Low byte first whatever the host's order, with no terminator: u"A" becomes 41 00.
Bytes TextBytes(const std::u16string& s) {
  Bytes b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = uint8_t(s[i]);
    b[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return b;
}

// Returns 0 or a dao error number; *out is assigned only on success, so a refused value leaves the
// old one in place.
LONG VariantToValue(const ColumnDef& c, const VARIANT& in, Value* out) {
  const VARIANT* src = &in;
  if (src->vt == (VT_VARIANT | VT_BYREF) && src->pvarVal) src = src->pvarVal;
  if (src->vt == VT_NULL || src->vt == VT_EMPTY) {
    *out = c.type() == ColumnType::Boolean ? Value(false) : Value();  // a Yes/No column holds no NULL
    return 0;
  }
  // A value of the column's own type, or a whole number for a whole-number or Yes/No column,
  // needs no conversion of its own: the same results as VariantChangeType's below.
  if (int64_t n; SmallWhole(*src, n)) {
    // The range is checked in 64 bits before anything is stored: 40000 for an Integer column is an
    // overflow, not a wrapped negative.
    auto whole = [&](int64_t lo, int64_t hi) -> LONG {
      if (n < lo || n > hi) return dao::kErrNumericOverflow;
      *out = n;
      return 0;
    };
    switch (c.type()) {
      case ColumnType::Boolean: return *out = n != 0, 0;
      case ColumnType::Byte:
        // True is -1 here and becomes 255, which passes the range check; a VT_I2 of -1 is not
        // masked and overflows.
        if (src->vt == VT_BOOL) n &= 0xFF;  // a Yes/No goes bit for bit into an unsigned type
        return whole(0, UINT8_MAX);
      case ColumnType::Integer: return whole(INT16_MIN, INT16_MAX);
      case ColumnType::Long: return whole(INT32_MIN, INT32_MAX);
      default: break;
    }
  }
  switch (c.type()) {
    case ColumnType::Double: if (src->vt == VT_R8) return *out = src->dblVal, 0; break;
    case ColumnType::Currency: if (src->vt == VT_CY) return *out = Currency{src->cyVal.int64}, 0; break;
    case ColumnType::DateTime:
      if (src->vt == VT_DATE) {
        // Written as a negated "in range" so that NaN, which fails both comparisons, is refused
        // too.
        if (!(src->date >= kMinDateDays && src->date < kMaxDateDaysExclusive)) return dao::kErrNumericOverflow;
        return *out = DateTime{src->date}, 0;
      }
      break;
    default: break;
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
      // A DATE handed over as it is was never range-checked by the conversion.
      if (!(t.v.date >= kMinDateDays && t.v.date < kMaxDateDaysExclusive)) return dao::kErrNumericOverflow;
      *out = DateTime{t.v.date};
      return 0;
    case ColumnType::Text:
    case ColumnType::Memo: {
      // Borrowed from the source or from `t`, so it must be copied into *out before `t` goes.
      BSTR text = src->bstrVal;  // a text is taken as it is, without a converted copy
      if (src->vt != VT_BSTR) {
        if ((hr = ChangeType(&t.v, *src, VT_BSTR)) != 0) return hr;
        text = t.v.bstrVal;
      }
      size_t len = text ? SysStringLen(text) : 0;
      // Text is limited in UTF-16 units by its column; the next check limits Text and Memo alike
      // in bytes, two per unit.
      if (c.type() == ColumnType::Text && len > c.textChars()) return dao::kErrFieldTooSmall;
      if (2 * uint64_t(len) > kMaxLongValueBytes) return dao::kErrFieldTooSmall;
      // Into the text *out holds, if any, so that its room is reused.
      if (auto* held = std::get_if<std::u16string>(out)) held->assign(text ? text : u"", len);
      else out->emplace<std::u16string>(text ? text : u"", len);
      return 0;
    }
    // A byte array is taken as it is and a text as its UTF-16 bytes; other sources, numbers
    // included, are refused rather than converted.
    case ColumnType::Ole: {
      Bytes b;
      if (ArrayBytes(*src, b)) {
      } else if (src->vt == VT_BSTR) {
        b = TextBytes(BstrText(src->bstrVal));
      } else {
        return dao::kErrConversion;
      }
      if (b.size() > kMaxLongValueBytes) return dao::kErrFieldTooSmall;
      *out = std::move(b);
      return 0;
    }
  }
  return dao::kErrInvalidFieldType;
}

// `out` is initialised, not cleared, so it must own nothing on entry. On failure it stays
// VT_EMPTY; on success the caller clears it.
HRESULT ValueToVariant(const ColumnDef& c, const Value& v, VARIANT* out) {
  VariantInit(out);
  if (IsNull(v)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  // The value's kind must be the column's; a damaged file may pair them otherwise.
  auto n = std::get_if<int64_t>(&v);
  // Both pointers are null when the value is of another kind, so testing them below is the kind
  // check.
  auto d = std::get_if<double>(&v);
  switch (c.type()) {
    case ColumnType::Boolean:
      if (auto b = std::get_if<bool>(&v)) { out->vt = VT_BOOL; out->boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; }
      break;
    case ColumnType::Byte:
      if (n && *n >= 0 && *n <= UINT8_MAX) { out->vt = VT_UI1; out->bVal = BYTE(*n); return S_OK; }
      break;
    case ColumnType::Integer:
      if (n && *n >= INT16_MIN && *n <= INT16_MAX) { out->vt = VT_I2; out->iVal = SHORT(*n); return S_OK; }
      break;
    case ColumnType::Long:
      if (n && *n >= INT32_MIN && *n <= INT32_MAX) { out->vt = VT_I4; out->lVal = LONG(*n); return S_OK; }
      break;
    case ColumnType::Currency:
      if (auto cy = std::get_if<Currency>(&v)) { out->vt = VT_CY; out->cyVal.int64 = cy->raw; return S_OK; }
      break;
    // Infinities and NaN pass, since a float can hold them; a finite double beyond FLT_MAX is a
    // mismatch.
    case ColumnType::Single:
      // A Single column's value came from a float, so it converts back exactly.
      if (d && !(std::isfinite(*d) && std::fabs(*d) > FLT_MAX)) { out->vt = VT_R4; out->fltVal = float(*d); return S_OK; }
      break;
    case ColumnType::Double:
      if (d) { out->vt = VT_R8; out->dblVal = *d; return S_OK; }
      break;
    case ColumnType::DateTime:
      if (auto t = std::get_if<DateTime>(&v)) { out->vt = VT_DATE; out->date = t->days; return S_OK; }
      break;
    case ColumnType::Text:
    case ColumnType::Memo:
      if (auto s = std::get_if<std::u16string>(&v)) {
        out->bstrVal = SysAllocStringLen(s->data(), UINT(s->size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        // Set only after the allocation succeeded, so a failure never leaves a VT_BSTR without its
        // text.
        out->vt = VT_BSTR;
        return S_OK;
      }
      break;
    default:
      if (auto b = std::get_if<Bytes>(&v)) return BytesToVariant(b->data(), b->size(), out);
      break;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace zy::jet
