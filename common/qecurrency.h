// CQeCurrency: the automation currency (a 64-bit count of ten-thousandths) with a status. Failed
// operations leave the smallest value (-2^63) with the invalid status; arithmetic never throws and
// marks overflow as invalid.
#pragma once

#include "common/qestring.h"

class CQeCurrency {
 public:
  enum Status { valid = 0, invalid = 1, null = 2 };

  CQeCurrency() { value_.int64 = 0; }
  CQeCurrency(CY value) : value_(value) {}
  CQeCurrency(LONG units, LONG fractionalUnits) { SetCurrency(units, fractionalUnits); }
  // Any other type is converted; a failure gives 0, invalid.
  explicit CQeCurrency(const VARIANT& v);

  int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  CY GetValue() const { return value_; }

  // units x 10000 + fractionalUnits, valid.
  void SetCurrency(LONG units, LONG fractionalUnits);
  // FALSE for a text that is no number (0, invalid) or out of range (smallest value, invalid); other
  // conversion failures are thrown.
  BOOL ParseCurrency(const WCHAR* text, DWORD flags = 0, LCID locale = 0);
  // NULL text when null, "Invalid Currency" when invalid.
  CQeString Format(DWORD flags = 0, LCID locale = 0) const;

  CQeCurrency operator+(const CQeCurrency& o) const;
  CQeCurrency operator-(const CQeCurrency& o) const;
  CQeCurrency& operator+=(const CQeCurrency& o) { return *this = *this + o; }
  CQeCurrency& operator-=(const CQeCurrency& o) { return *this = *this - o; }
  CQeCurrency operator*(LONG n) const;
  CQeCurrency operator/(LONG n) const;
  CQeCurrency operator-() const;

  bool operator<(const CQeCurrency& o) const { return value_.int64 < o.value_.int64; }
  bool operator>(const CQeCurrency& o) const { return value_.int64 > o.value_.int64; }
  bool operator<=(const CQeCurrency& o) const { return value_.int64 <= o.value_.int64; }
  bool operator>=(const CQeCurrency& o) const { return value_.int64 >= o.value_.int64; }

 private:
  static CQeCurrency Make(LONGLONG v, int status) {
    CQeCurrency c;
    c.value_.int64 = v;
    c.status_ = status;
    return c;
  }
  CY value_;
  int status_ = valid;
};
