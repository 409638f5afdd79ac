// VariantChangeType: conversions between the automation value types.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/base/oleauto.h"
#include "platform/base/internal/oleauto_detail.h"

namespace {

using zy::detail::DecimalNumber;
using Int128 = __int128;

constexpr double kDateLow = -657435.0;  // exclusive, as in the DATE <-> SYSTEMTIME conversions
// Exclusive as well: 2958465 is 31 December 9999, so 2958465.75 on that day passes the check in
// Coerce and 2958466.0 fails.
constexpr double kDateHigh = 2958466.0;

// A source value in one of the forms the conversions work from.
struct Source {
  // Tells which one of `i`, `d`, `cy` and `text` holds the value.
  enum Kind { kInt, kReal, kCy, kText } kind = kInt;
  // Kept beside `kind` because some conversions need the exact type: ToInteger treats VT_BOOL
  // specially, and ToText picks the digits and form for VT_R4, VT_R8 and VT_DATE, which all share
  // kReal.
  VARTYPE vt = VT_EMPTY;
  // 128 bits hold the full range of both signed and unsigned 64-bit sources, so range checks need
  // no special cases.
  Int128 i = 0;
  double d = 0;
  LONGLONG cy = 0;
  // Points into the BSTR of the VARIANT that was read, so that VARIANT must outlive the Source.
  std::u16string_view text;
};

Source Read(const VARIANT& v) {
  Source s;
  s.vt = v.vt;
  switch (v.vt) {
    case VT_EMPTY: break;
    // The cast is needed because plain char is unsigned on some platforms, where -1 would be read
    // as 255.
    case VT_I1: s.i = static_cast<signed char>(v.cVal); break;
    case VT_UI1: s.i = v.bVal; break;
    case VT_I2: s.i = v.iVal; break;
    case VT_UI2: s.i = v.uiVal; break;
    case VT_I4: s.i = v.lVal; break;
    case VT_UI4: s.i = v.ulVal; break;
    case VT_INT: s.i = v.intVal; break;
    case VT_UINT: s.i = v.uintVal; break;
    case VT_I8: s.i = v.llVal; break;
    case VT_UI8: s.i = v.ullVal; break;
    case VT_BOOL: s.i = v.boolVal; break;
    case VT_R4: s.kind = Source::kReal, s.d = v.fltVal; break;
    case VT_R8: s.kind = Source::kReal, s.d = v.dblVal; break;
    case VT_DATE: s.kind = Source::kReal, s.d = v.date; break;
    case VT_CY: s.kind = Source::kCy, s.cy = v.cyVal.int64; break;
    case VT_BSTR:
      s.kind = Source::kText;
      // The length comes from the BSTR and not from a terminator, so embedded NULs stay in the
      // text. A null BSTR reads as empty text.
      s.text = std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      break;
  }
  return s;
}

// Rounds to the nearest whole number, halves to the even neighbour: 2.5 gives 2, 3.5 gives 4. For
// -2.5 the floor is -3, which is odd, so the result is -2. Infinity comes out as infinity, which
// the callers' range checks refuse.
double BankersRound(double x) {
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Ten-thousandths to whole units, half to even.
Int128 RoundCy(LONGLONG cy) {
  Int128 q = cy / 10000;
  const LONGLONG r = cy % 10000;
  const LONGLONG ar = r < 0 ? -r : r;
  // Division truncates toward zero, so the step goes away from zero, by the sign of `cy`. 25000
  // (2.5) stays 2, 35000 (3.5) becomes 4 and -35000 becomes -4. The sign is taken from `cy`
  // because `q` is 0 for small negative amounts.
  if (ar > 5000 || (ar == 5000 && (q % 2 != 0))) q += cy < 0 ? -1 : 1;
  return q;
}

// value x 10^scale rounded half to even; false when it does not fit.
bool DecimalToInt(const DecimalNumber& n, int scale, Int128& out) {
  out = 0;
  if (n.digits.empty()) return true;
  const long len = static_cast<long>(n.digits.size());
  // Number of digits left of the decimal point after scaling. For "1.23455" as currency that is 6
  // - 5 + 4 = 5, so the first five digits form 12345 and the last one decides the rounding.
  const long intLen = len + n.exponent + scale;
  // Any 38-digit number fits into Int128, but not every 39-digit one.
  if (intLen > 38) return false;
  for (long k = 0; k < intLen; ++k) out = out * 10 + (k < len ? n.digits[k] - '0' : 0);
  // A negative `intLen` means the value is below 0.1, so it rounds to the 0 already in `out`. With
  // 0, as for 0.51, the first digit decides.
  if (intLen >= 0 && intLen < len) {
    const char first = n.digits[intLen];
    const bool rest = n.digits.find_first_not_of('0', intLen + 1) != std::string::npos;
    // Working on the digits avoids binary rounding errors: "2.5" is an exact half and stays 2,
    // while "2.51" has a nonzero rest and becomes 3.
    if (first > '5' || (first == '5' && (rest || out % 2 != 0))) ++out;
  }
  if (n.negative) out = -out;
  return true;
}

HRESULT TextToDouble(std::u16string_view text, double& out) {
  DecimalNumber n;
  if (!zy::detail::ParseNumberText(text, n)) return DISP_E_TYPEMISMATCH;
  if (n.digits.empty()) return out = 0, S_OK;
  // Rebuilt without a decimal point, so strtod does not depend on the locale's separator: "1.5" is
  // passed as "15e-1".
  const std::string ascii = (n.negative ? "-" : "") + n.digits + "e" + std::to_string(n.exponent);
  errno = 0;
  out = std::strtod(ascii.c_str(), nullptr);
  // strtod may also report ERANGE for values too small to represent. Those are accepted as the
  // tiny or zero result it returns.
  if (errno == ERANGE && std::isinf(out)) return DISP_E_OVERFLOW;
  return S_OK;
}

// `lo` and `hi` are the inclusive limits of the target type, and a `lo` of 0 marks it as unsigned.
// Reals, currency and text are rounded half to even before the range check, so 127.5 becomes 128
// and does not fit VT_I1.
HRESULT ToInteger(const Source& s, Int128 lo, Int128 hi, Int128& out) {
  switch (s.kind) {
    case Source::kInt:
      if (s.vt == VT_BOOL && lo == 0) {  // a BOOL goes bit for bit into an unsigned type
        // True is -1, so masking with `hi` sets every bit: 255 for VT_UI1, 65535 for VT_UI2.
        // Without this the range check would refuse it.
        out = s.i & hi;
        return S_OK;
      }
      out = s.i;
      break;
    case Source::kReal: {
      if (std::isnan(s.d)) return DISP_E_OVERFLOW;
      const double r = BankersRound(s.d);
      // Checked before the cast, which is undefined for values out of range. The upper test is `<
      // hi + 1` because INT64_MAX has no exact double: it converts to 2^63, which must itself be
      // refused.
      if (!(r >= static_cast<double>(lo) && r < static_cast<double>(hi) + 1.0)) return DISP_E_OVERFLOW;
      out = static_cast<Int128>(r);
      break;
    }
    case Source::kCy:
      out = RoundCy(s.cy);
      break;
    case Source::kText: {
      DecimalNumber n;
      if (!zy::detail::ParseNumberText(s.text, n)) return DISP_E_TYPEMISMATCH;
      if (!DecimalToInt(n, 0, out)) return DISP_E_OVERFLOW;
      break;
    }
  }
  return out < lo || out > hi ? DISP_E_OVERFLOW : S_OK;
}

// Produces ten-thousandths, the unit of CY. `out` is written only on success, so callers may pass
// their result field directly.
HRESULT ToCurrency(const Source& s, LONGLONG& out) {
  constexpr Int128 kMin = INT64_MIN, kMax = INT64_MAX;
  Int128 v = 0;
  switch (s.kind) {
    case Source::kInt:
      // The largest 64-bit value times 10000 still fits Int128, so the range check below sees the
      // true product.
      v = s.i * 10000;
      break;
    case Source::kReal: {
      if (std::isnan(s.d)) return DISP_E_OVERFLOW;
      const double r = BankersRound(s.d * 10000.0);
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
      v = static_cast<Int128>(r);
      break;
    }
    case Source::kCy:
      v = s.cy;
      break;
    case Source::kText: {
      DecimalNumber n;
      if (!zy::detail::ParseNumberText(s.text, n)) return DISP_E_TYPEMISMATCH;
      // Scale 4 turns the text straight into ten-thousandths without going through double.
      if (!DecimalToInt(n, 4, v)) return DISP_E_OVERFLOW;
      break;
    }
  }
  if (v < kMin || v > kMax) return DISP_E_OVERFLOW;
  out = static_cast<LONGLONG>(v);
  return S_OK;
}

HRESULT ToDouble(const Source& s, double& out) {
  switch (s.kind) {
    case Source::kInt: out = static_cast<double>(s.i); return S_OK;
    case Source::kReal: out = s.d; return S_OK;
    case Source::kCy: out = static_cast<double>(s.cy) / 10000.0; return S_OK;
    case Source::kText: return TextToDouble(s.text, out);
  }
  return E_UNEXPECTED;
}

HRESULT ToBool(const Source& s, bool& out) {
  switch (s.kind) {
    case Source::kInt: out = s.i != 0; return S_OK;
    case Source::kReal: out = s.d != 0; return S_OK;
    case Source::kCy: out = s.cy != 0; return S_OK;
    case Source::kText: {
      if (zy::detail::ParseBoolText(s.text, out)) return S_OK;
      DecimalNumber n;
      if (!zy::detail::ParseNumberText(s.text, n)) return DISP_E_TYPEMISMATCH;
      // ParseNumberText leaves no digits for zero, so "0.00" is false, and "1e-400" is true
      // although it would underflow as a double.
      out = !n.digits.empty();
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

// std::to_string has no 128-bit overload. Negative values fit long long and the others unsigned
// long long, since sources are at most 64 bits wide.
std::u16string IntText(Int128 v) {
  const std::string s = v < 0 ? std::to_string(static_cast<long long>(v))
                              : std::to_string(static_cast<unsigned long long>(v));
  return std::u16string(s.begin(), s.end());
}

// On success the caller owns the new BSTR. A BSTR source does not get here, because Coerce hands
// over equal types before reading them.
HRESULT ToText(const Source& s, USHORT flags, BSTR& out) {
  std::u16string text;
  switch (s.vt) {
    case VT_EMPTY: break;  // a zero-length text, not NULL
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        text = s.i ? u"True" : u"False";
      else
        text = s.i ? u"-1" : u"0";
      break;
    // Seven digits hide the noise of widening a float: 0.1f prints as 0.1, where 15 digits would
    // give 0.100000001490116.
    case VT_R4: text = zy::detail::FormatReal(s.d, 7); break;
    case VT_R8: text = zy::detail::FormatReal(s.d, 15); break;
    case VT_DATE:
      if (!zy::detail::FormatDate(s.d, text)) return DISP_E_OVERFLOW;
      break;
    case VT_CY: text = zy::detail::FormatCurrency(s.cy); break;
    default: text = IntText(s.i); break;
  }
  out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}

struct IntRange {
  Int128 lo, hi;
};

// Returning false tells Coerce that `vt` is no integer type and needs its own conversion.
bool IntegerRange(VARTYPE vt, IntRange& r) {
  switch (vt) {
    case VT_I1: r = {INT8_MIN, INT8_MAX}; return true;
    case VT_UI1: r = {0, UINT8_MAX}; return true;
    case VT_I2: r = {INT16_MIN, INT16_MAX}; return true;
    case VT_UI2: r = {0, UINT16_MAX}; return true;
    case VT_I4: case VT_INT: r = {INT32_MIN, INT32_MAX}; return true;
    case VT_UI4: case VT_UINT: r = {0, UINT32_MAX}; return true;
    case VT_I8: r = {INT64_MIN, INT64_MAX}; return true;
    case VT_UI8: r = {0, UINT64_MAX}; return true;
    default: return false;
  }
}

// `v` must already be within the range of `vt`, as ToInteger ensures, so the casts lose nothing.
// The type tag is left to Coerce.
void StoreInteger(VARIANT& r, VARTYPE vt, Int128 v) {
  switch (vt) {
    case VT_I1: r.cVal = static_cast<CHAR>(v); break;
    case VT_UI1: r.bVal = static_cast<BYTE>(v); break;
    case VT_I2: r.iVal = static_cast<SHORT>(v); break;
    case VT_UI2: r.uiVal = static_cast<USHORT>(v); break;
    case VT_I4: r.lVal = static_cast<LONG>(v); break;
    case VT_INT: r.intVal = static_cast<INT>(v); break;
    case VT_UI4: r.ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: r.uintVal = static_cast<UINT>(v); break;
    case VT_I8: r.llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: r.ullVal = static_cast<ULONGLONG>(v); break;
  }
}

// `s` holds no reference; `r` is empty. Fills `r` with the value of type `vt`.
HRESULT Coerce(VARIANT& r, VARIANT& s, USHORT flags, VARTYPE vt) {
  const VARTYPE from = s.vt;
  if (from == vt) {  // take the copy over as it is
    r = s;
    // Ownership has moved to `r`. Without this reset the caller's VariantClear of `s` would free
    // the string or array that `r` now holds.
    VariantInit(&s);
    return S_OK;
  }
  if (vt == VT_EMPTY) return S_OK;
  if ((vt & VT_ARRAY) || (from & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL || from == VT_NULL) {
    // NULL to NULL was handled above as equal types, so this leaves EMPTY to NULL as the one
    // conversion allowed.
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    r.vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH || from == VT_UNKNOWN || from == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  if (vt == VT_ERROR || from == VT_ERROR) {
    if (vt == VT_ERROR && (from == VT_I4 || from == VT_UI4)) {
      r.scode = s.lVal;
    } else if (from == VT_ERROR && (vt == VT_I4 || vt == VT_UI4)) {
      r.lVal = s.scode;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    r.vt = vt;
    return S_OK;
  }

  const Source src = Read(s);
  HRESULT hr = S_OK;
  IntRange range;
  if (IntegerRange(vt, range)) {
    Int128 v;
    hr = ToInteger(src, range.lo, range.hi, v);
    if (SUCCEEDED(hr)) StoreInteger(r, vt, v);
  } else {
    switch (vt) {
      case VT_R4: {
        double d;
        hr = ToDouble(src, d);
        // Infinity and NaN pass through as they are. A finite value beyond FLT_MAX, such as 1e39,
        // is an error instead of turning into infinity.
        if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > FLT_MAX) hr = DISP_E_OVERFLOW;
        if (SUCCEEDED(hr)) r.fltVal = static_cast<float>(d);
        break;
      }
      case VT_R8:
        hr = ToDouble(src, r.dblVal);
        break;
      case VT_DATE: {
        double d;
        if (src.kind == Source::kText) {
          // Text must look like a date or time here. "2.5" is a mismatch, though the number 2.5
          // converts.
          hr = zy::detail::ParseDateText(src.text, d) ? S_OK : DISP_E_TYPEMISMATCH;
        } else {
          hr = ToDouble(src, d);
          // Written as a negated range test so that NaN, which fails every comparison, is refused
          // too.
          if (SUCCEEDED(hr) && !(d > kDateLow && d < kDateHigh)) hr = DISP_E_OVERFLOW;
        }
        if (SUCCEEDED(hr)) r.date = d;
        break;
      }
      case VT_CY:
        hr = ToCurrency(src, r.cyVal.int64);
        break;
      case VT_BOOL: {
        bool b;
        hr = ToBool(src, b);
        if (SUCCEEDED(hr)) r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      }
      case VT_BSTR:
        hr = ToText(src, flags, r.bstrVal);
        break;
      default:
        hr = DISP_E_TYPEMISMATCH;
        break;
    }
  }
  // Tagged last, so that after a failure `r` is still VT_EMPTY and owns nothing the caller would
  // have to free.
  if (SUCCEEDED(hr)) r.vt = vt;
  return hr;
}

}  // namespace

// Follows references, converts a private copy, and replaces the destination last. A failed
// conversion therefore leaves the destination as it was. The locale argument is ignored.
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!zy::detail::IsValidVariantType(pvarSrc->vt) || !zy::detail::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) {  // only a reference of the same type can be copied
    return pvarSrc->vt == vt ? VariantCopy(pvargDest, pvarSrc) : DISP_E_TYPEMISMATCH;
  }
  // Convert from a private deep copy, so that the destination may be the source.
  VARIANT source, result;
  VariantInit(&source);
  VariantInit(&result);
  HRESULT hr = VariantCopyInd(&source, pvarSrc);
  if (FAILED(hr)) return hr;
  hr = Coerce(result, source, wFlags, vt);
  VariantClear(&source);
  if (FAILED(hr)) return hr;
  // Can fail, for instance on a locked array. The destination then keeps its value and the
  // finished result is freed.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, 0, wFlags, vt);
}

HRESULT VarCyFromStr(const OLECHAR* strIn, LCID, ULONG, CY* pcyOut) {
  if (!pcyOut) return E_INVALIDARG;
  Source s;
  s.kind = Source::kText;
  s.vt = VT_BSTR;
  // Null becomes empty text, which has no digits and so ends as DISP_E_TYPEMISMATCH.
  s.text = strIn ? std::u16string_view(strIn) : std::u16string_view();
  return ToCurrency(s, pcyOut->int64);
}

// The caller owns the returned BSTR and frees it with SysFreeString.
HRESULT VarBstrFromCy(CY cyIn, LCID, ULONG, BSTR* pbstrOut) {
  if (!pbstrOut) return E_INVALIDARG;
  const std::u16string text = zy::detail::FormatCurrency(cyIn.int64);
  *pbstrOut = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}
