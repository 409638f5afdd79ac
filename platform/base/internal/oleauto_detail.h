// Helpers shared by the VARIANT and SAFEARRAY sources; not part of the platform's interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/oleauto.h"

namespace zy::detail {

// Types a VARIANT may hold, with or without VT_ARRAY / VT_BYREF.
bool IsValidVariantType(VARTYPE vt);

// Types a SAFEARRAY may hold as elements.
bool IsValidElementType(VARTYPE vt);

// Bytes of a scalar value of this base type; 0 for types that are not plain scalars.
size_t ScalarSize(VARTYPE base);

// A copy of a BSTR with the same byte length (embedded NULs kept); NULL stays NULL.
// False when it cannot be allocated.
bool CopyBstr(BSTR src, BSTR* out);

// A deref'd, deep copy of the value that a VT_BYREF variant points at.
HRESULT CopyReferencedValue(VARIANT* dest, const VARIANT* src);

// DATE <-> calendar fields. The time of day is rounded to a multiple of `unitMs` (1 or 1000).
bool DateToFields(DATE date, int unitMs, SYSTEMTIME* st);
bool FieldsToDate(const SYSTEMTIME& st, DATE* date);

// A number read from text: digits x 10^exponent.
struct DecimalNumber {
  bool negative = false;
  std::string digits;  // '0'..'9', no leading zeros; empty for zero
  int exponent = 0;
};

// Blanks, sign, digits, decimal point, exponent; false when the text is no number.
bool ParseNumberText(std::u16string_view text, DecimalNumber& out);
// "True"/"False" in any case, blanks around them allowed.
bool ParseBoolText(std::u16string_view text, bool& out);
// M/D/Y, Y-M-D, a time of day, or a date and a time; false when the text is no date.
bool ParseDateText(std::u16string_view text, DATE& out);

// Texts in the en-US form.
std::u16string FormatReal(double value, int significantDigits);
std::u16string FormatCurrency(LONGLONG value);
bool FormatDate(DATE value, std::u16string& out);

}  // namespace zy::detail
