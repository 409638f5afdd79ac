/*
 * Does fixed-point money arithmetic on a 64-bit integer and carries a status beside the value.
 * Results are built through Make, so an operator returns a new object with both parts set
 * together. A null or invalid operand passes its state on to the result, which lets a chain of
 * calculations run to its end before the status is checked. The comparison operators look at the
 * value alone and ignore the status.
 */
#include "common/qecurrency.h"
#include "platform/base/ole_owners.h"

#include <limits>

namespace {
constexpr LONGLONG kSmallest = std::numeric_limits<LONGLONG>::min();
}  // namespace

CQeCurrency::CQeCurrency(const VARIANT& v) {
  value_.int64 = 0;
  if (v.vt == VT_CY) {
    value_ = v.cyVal;
    return;
  }
  // The conversion writes to a separate variant, so the caller's v stays as it was.
  zy::UniqueVariant converted;
  if (SUCCEEDED(VariantChangeType(converted.get(), &v, 0, VT_CY)) && converted->vt == VT_CY) {
    value_ = converted->cyVal;
  } else {
    status_ = invalid;
  }
}

void CQeCurrency::SetCurrency(LONG units, LONG fractionalUnits) {
  // Widening comes before the multiplication, as a 32-bit product could overflow. The parts are
  // added with their own signs: (1, 2500) gives 12500, or 1.25, and (-1, 2500) gives -7500, or
  // -0.75.
  LONGLONG whole = static_cast<LONGLONG>(units) * 10000;
  *this = Make(whole, valid) + Make(fractionalUnits, valid);
  status_ = valid;
}

BOOL CQeCurrency::ParseCurrency(const WCHAR* text, DWORD flags, LCID locale) {
  CY parsed;
  HRESULT hr = VarCyFromStr(text ? text : u"", locale, flags, &parsed);
  if (SUCCEEDED(hr)) {
    *this = Make(parsed.int64, valid);
    return TRUE;
  }
  if (hr == DISP_E_TYPEMISMATCH) {
    *this = Make(0, invalid);
    return FALSE;
  }
  if (hr == DISP_E_OVERFLOW) {
    *this = Make(kSmallest, invalid);
    return FALSE;
  }
  // The object still holds its previous value and status when this is thrown.
  throw hr;
}

CQeString CQeCurrency::Format(DWORD flags, LCID locale) const {
  if (status_ == null) return CQeString();
  if (status_ == invalid) return CQeString(u"Invalid Currency");
  zy::UniqueBstr text;
  HRESULT hr = VarBstrFromCy(value_, locale, flags, text.put());
  if (FAILED(hr)) throw hr;
  return CQeString(text.get());
}

CQeCurrency CQeCurrency::operator+(const CQeCurrency& o) const {
  // Null is tested first, so null plus invalid is null.
  if (status_ == null || o.status_ == null) return Make(0, null);
  if (status_ != valid || o.status_ != valid) return Make(0, invalid);
  LONGLONG sum;
  bool overflow = __builtin_add_overflow(value_.int64, o.value_.int64, &sum);
  return Make(sum, overflow ? invalid : valid);  // wrapped on overflow
}

CQeCurrency CQeCurrency::operator-(const CQeCurrency& o) const {
  if (status_ == null || o.status_ == null) return Make(0, null);
  if (status_ != valid || o.status_ != valid) return Make(0, invalid);
  LONGLONG difference;
  bool overflow = __builtin_sub_overflow(value_.int64, o.value_.int64, &difference);
  return Make(difference, overflow ? invalid : valid);
}

CQeCurrency CQeCurrency::operator-() const {
  if (status_ != valid) return *this;
  // The positive range ends at 2^63 - 1, so -2^63 has no negation.
  if (value_.int64 == kSmallest) return Make(kSmallest, invalid);
  return Make(-value_.int64, valid);
}

CQeCurrency CQeCurrency::operator*(LONG n) const {
  if (status_ != valid) return *this;
  if (value_.int64 == 0 || n == 0) return Make(0, valid);
  LONGLONG product;
  // A product outside the 64-bit range is marked as the other operations mark overflow.
  if (__builtin_mul_overflow(value_.int64, static_cast<LONGLONG>(n), &product)) return Make(kSmallest, invalid);
  // The smallest value doubles as the overflow mark, so a product that lands on it exactly is
  // invalid too: -2^62 times 2 is marked, while -2^63 times 1 stays valid.
  return Make(product, product == kSmallest && !(value_.int64 == kSmallest && n == 1) ? invalid : valid);
}

CQeCurrency CQeCurrency::operator/(LONG n) const {
  if (status_ != valid) return *this;
  if (n == 0) return Make(kSmallest, invalid);
  if (value_.int64 == kSmallest && n == -1) return Make(kSmallest, invalid);
  // 1.0000 is held as 10000, so dividing by 3 gives 3333, or 0.3333; the remainder is lost.
  return Make(value_.int64 / n, valid);  // truncates toward zero
}
