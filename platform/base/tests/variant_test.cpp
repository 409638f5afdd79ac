/*
 * Checks how VARIANT values are converted, copied and cleared. Small builder functions make a Var
 * of a given type, and most conversion tests hand RunCases a table of rows, which calls
 * VariantChangeType for each one and compares the result as text made by Show. The later tests
 * call the API directly where a row can't express the check: deep copies of arrays, conversion in
 * place, reference counts, locked arrays and references. Ownership runs through Var, which clears
 * its VARIANT on destruction, so anything a VARIANT merely points to has to be kept alive and
 * freed by the test itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/base/unknown.h"

namespace {

// Owns one VARIANT for the length of a test.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  // RunCases takes a vector built from an initializer list, so the Vars in a row pass through this
  // constructor on their way in. Strings and arrays are duplicated by VariantCopy, which lets each
  // copy be cleared on its own.
  Var(const Var& o) {
    VariantInit(&v);
    if (VariantCopy(&v, &o.v) == DISP_E_BADVARTYPE) v = o.v;  // bad types are test inputs: copy the bits
  }
  // The result is ignored: for a type that VariantClear rejects, such as 99, it returns an error
  // and there is nothing to release.
  ~Var() { VariantClear(&v); }
};

// Sets the type first and then lets the callback fill in the payload. Whatever the callback stores
// becomes the property of the returned Var, so a BSTR or array made there must not be freed by the
// caller as well.
template <typename F>
Var Make(VARTYPE vt, F set) {
  Var r;
  r.v.vt = vt;
  set(r.v);
  return r;
}
Var Empty() { return Var(); }
Var Null() { return Make(VT_NULL, [](VARIANT&) {}); }
Var I1(int x) { return Make(VT_I1, [=](VARIANT& v) { v.cVal = static_cast<CHAR>(x); }); }
Var UI1(int x) { return Make(VT_UI1, [=](VARIANT& v) { v.bVal = static_cast<BYTE>(x); }); }
Var I2(int x) { return Make(VT_I2, [=](VARIANT& v) { v.iVal = static_cast<SHORT>(x); }); }
Var I4(LONG x) { return Make(VT_I4, [=](VARIANT& v) { v.lVal = x; }); }
Var UI4(ULONG x) { return Make(VT_UI4, [=](VARIANT& v) { v.ulVal = x; }); }
Var I8(LONGLONG x) { return Make(VT_I8, [=](VARIANT& v) { v.llVal = x; }); }
Var UI8(ULONGLONG x) { return Make(VT_UI8, [=](VARIANT& v) { v.ullVal = x; }); }
Var R4(float x) { return Make(VT_R4, [=](VARIANT& v) { v.fltVal = x; }); }
Var R8(double x) { return Make(VT_R8, [=](VARIANT& v) { v.dblVal = x; }); }
// Takes the raw scaled integer, not the amount: a CY counts ten-thousandths, so Cy(15000) stands
// for 1.5.
Var Cy(LONGLONG x) { return Make(VT_CY, [=](VARIANT& v) { v.cyVal.int64 = x; }); }
Var Date(double x) { return Make(VT_DATE, [=](VARIANT& v) { v.date = x; }); }
Var Bool(bool x) { return Make(VT_BOOL, [=](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }); }
Var Err(SCODE x) { return Make(VT_ERROR, [=](VARIANT& v) { v.scode = x; }); }
// Allocates by length rather than up to a terminator, so text with an embedded NUL keeps its full
// size.
Var Str(std::u16string_view s) {
  return Make(VT_BSTR, [=](VARIANT& v) { v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); });
}
// Builds a VARIANT with an arbitrary type number and a zeroed payload, for types that have no
// builder of their own or are not valid at all.
Var Raw(VARTYPE vt) { return Make(vt, [](VARIANT& v) { v.llVal = 0; }); }

// A readable form of a VARIANT for comparisons and failure messages.
std::string Show(const VARIANT& v) {
  // The type number leads the text, so an I4 of 5 and an I8 of 5 compare as different.
  std::string s = "vt=" + std::to_string(v.vt) + " ";
  switch (v.vt) {
    case VT_EMPTY: return s + "empty";
    case VT_NULL: return s + "null";
    // The signedness of plain char depends on the platform; without the cast, -5 could print as
    // 251.
    case VT_I1: return s + std::to_string(static_cast<signed char>(v.cVal));
    case VT_UI1: return s + std::to_string(v.bVal);
    case VT_I2: return s + std::to_string(v.iVal);
    case VT_UI2: return s + std::to_string(v.uiVal);
    case VT_I4: return s + std::to_string(v.lVal);
    case VT_UI4: return s + std::to_string(v.ulVal);
    case VT_INT: return s + std::to_string(v.intVal);
    case VT_I8: return s + std::to_string(v.llVal);
    case VT_UI8: return s + std::to_string(v.ullVal);
    case VT_R4: return s + std::to_string(v.fltVal);
    // Seventeen significant digits tell any two different doubles apart, so comparing these texts
    // is as strict as comparing the values. It also separates -0 from 0.
    case VT_R8: { char b[40]; snprintf(b, sizeof b, "%.17g", v.dblVal); return s + b; }
    case VT_DATE: { char b[40]; snprintf(b, sizeof b, "%.17g", v.date); return s + b; }
    case VT_CY: return s + std::to_string(v.cyVal.int64);
    // Prints the stored number, so a true held as 1 instead of VARIANT_TRUE (-1) shows up as a
    // difference.
    case VT_BOOL: return s + std::to_string(v.boolVal);
    case VT_ERROR: return s + std::to_string(v.scode);
    case VT_BSTR:
      // The length comes from the BSTR itself, so characters after an embedded NUL are included. A
      // null pointer prints as NULL without quotes, distinct from the empty text "".
      return s + (v.bstrVal ? "\"" + zy::ToU8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) + "\"" : "NULL");
    default: return s + "?";
  }
}

// One conversion and its expected outcome. Rows that expect a failure give {} for the result,
// which is never compared; flags comes last so that rows without flags can leave it out.
struct Case {
  const char* name;
  Var in;
  VARTYPE to;
  HRESULT hr;
  Var out;  // expected result when hr succeeds
  USHORT flags = 0;
};

// Runs each row against a destination that already holds a value. The branch below follows the
// expected code, not the returned one, so a call that wrongly succeeds also fails the check that
// the destination kept its 12345.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Var dest = I4(12345);  // must be left alone on failure
    const HRESULT hr = VariantChangeType(&dest.v, &c.in.v, c.flags, c.to);
    EXPECT_EQ(hr, c.hr) << std::hex << hr << " from " << Show(c.in.v);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(Show(dest.v), Show(c.out.v));
    } else {
      EXPECT_EQ(Show(dest.v), Show(I4(12345).v));  // untouched
    }
  }
}

// Overflow means the value was understood but does not fit the target, mismatch that the source
// can't be read as the target, and bad type that a type number itself is not accepted.
constexpr HRESULT kOver = DISP_E_OVERFLOW;
constexpr HRESULT kMis = DISP_E_TYPEMISMATCH;
constexpr HRESULT kBad = DISP_E_BADVARTYPE;

TEST(VariantChangeType, RoundsHalfToEvenAndReportsOverflow) {
  RunCases({
      {"2.5 to I4", R8(2.5), VT_I4, S_OK, I4(2)},
      {"3.5 to I4", R8(3.5), VT_I4, S_OK, I4(4)},
      {"-2.5 to I4", R8(-2.5), VT_I4, S_OK, I4(-2)},
      {"-3.5 to I4", R8(-3.5), VT_I4, S_OK, I4(-4)},
      {"2.4999 to I4", R8(2.4999), VT_I4, S_OK, I4(2)},
      {"2.5000001 to I4", R8(2.5000001), VT_I4, S_OK, I4(3)},
      {"I4 max + 0.4", R8(2147483647.4), VT_I4, S_OK, I4(2147483647)},
      {"I4 max + 0.5 rounds past the range", R8(2147483647.5), VT_I4, kOver, {}},
      {"I4 min - 0.5 rounds to even", R8(-2147483648.5), VT_I4, S_OK, I4(INT32_MIN)},
      {"NaN", R8(std::nan("")), VT_I4, kOver, {}},
      {"R4 to I2", R4(-1.5f), VT_I2, S_OK, I2(-2)},
      {"date 2.5 to I4", Date(2.5), VT_I4, S_OK, I4(2)},
      {"256 to UI1", I4(256), VT_UI1, kOver, {}},
      {"-1 to UI1", I4(-1), VT_UI1, kOver, {}},
      {"255 to UI1", I4(255), VT_UI1, S_OK, UI1(255)},
      {"-129 to I1", I4(-129), VT_I1, kOver, {}},
      {"-128 to I1", I4(-128), VT_I1, S_OK, I1(-128)},
      {"40000 to I2", I4(40000), VT_I2, kOver, {}},
      {"UI4 max to I4", UI4(0xFFFFFFFF), VT_I4, kOver, {}},
      {"I8 min to I4", I8(INT64_MIN), VT_I4, kOver, {}},
      {"UI8 max to I8", UI8(UINT64_MAX), VT_I8, kOver, {}},
      {"I8 max to UI8", I8(INT64_MAX), VT_UI8, S_OK, UI8(INT64_MAX)},
      {"1e300 to R4", R8(1e300), VT_R4, kOver, {}},
      {"1e19 to I8", R8(1e19), VT_I8, kOver, {}},
      {"1e19 to UI8", R8(1e19), VT_UI8, S_OK, UI8(10000000000000000000ULL)},
  });
}

// The exact 64-bit row rules out a detour through double, which would turn 9223372036854775807
// into 9223372036854775808 and overflow. In the embedded NUL row a parser that stopped at the
// terminator would wrongly return 1. Its literal is written in two pieces because "\02" would be
// read as a single octal escape.
TEST(VariantChangeType, ReadsNumbersFromText) {
  RunCases({
      {"blanks around", Str(u"  42 "), VT_I4, S_OK, I4(42)},
      {"sign and exponent", Str(u"-1.5e1"), VT_I4, S_OK, I4(-15)},
      {"half to even", Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {"leading point", Str(u"+.5"), VT_R8, S_OK, R8(0.5)},
      {"exponent", Str(u"1E3"), VT_I2, S_OK, I2(1000)},
      {"minus zero", Str(u"-0"), VT_UI1, S_OK, UI1(0)},
      {"exact 64-bit", Str(u"9223372036854775807"), VT_I8, S_OK, I8(INT64_MAX)},
      {"too large for I4", Str(u"99999999999999999999"), VT_I4, kOver, {}},
      {"too large for R8", Str(u"1e400"), VT_R8, kOver, {}},
      {"not a number", Str(u"abc"), VT_I4, kMis, {}},
      {"empty text", Str(u""), VT_I4, kMis, {}},
      {"trailing junk", Str(u"12abc"), VT_I4, kMis, {}},
      {"exponent without digits", Str(u"1e"), VT_R8, kMis, {}},
      {"embedded NUL", Str(std::u16string_view(u"1\0" "2", 3)), VT_I4, kMis, {}},
      {"lone sign", Str(u"-"), VT_R8, kMis, {}},
  });
}

// VARIANT_TRUE is -1, which explains the numeric results: -1 as I4, -10000 as a scaled CY, and 255
// as UI1, where the low byte is kept although an I4 of -1 overflows the same target. Conversion to
// BOOL tests for nonzero before any rounding, so 0.1 is true even though it would round to 0.
TEST(VariantChangeType, BooleansAndTheirTexts) {
  RunCases({
      {"true to text", Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {"false to text", Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {"true to alpha text", Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {"false to alpha text", Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_ALPHABOOL},
      {"true to I4", Bool(true), VT_I4, S_OK, I4(-1)},
      {"true to UI1 keeps its bits", Bool(true), VT_UI1, S_OK, UI1(255)},
      {"true to R8", Bool(true), VT_R8, S_OK, R8(-1)},
      {"true to CY", Bool(true), VT_CY, S_OK, Cy(-10000)},
      {"7 to BOOL", I4(7), VT_BOOL, S_OK, Bool(true)},
      {"0 to BOOL", I4(0), VT_BOOL, S_OK, Bool(false)},
      {"0.1 to BOOL", R8(0.1), VT_BOOL, S_OK, Bool(true)},
      {"True", Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {"false in lower case", Str(u" false "), VT_BOOL, S_OK, Bool(false)},
      {"numeric text 0", Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {"numeric text 5", Str(u"5"), VT_BOOL, S_OK, Bool(true)},
      {"yes is no boolean", Str(u"yes"), VT_BOOL, kMis, {}},
  });
}

// Empty acts as zero or as empty text, whereas null converts to null or empty and is refused as a
// number or text. An error code passes to and from I4 unchanged, but it has no text form and can't
// be made from an R8.
TEST(VariantChangeType, EmptyNullAndError) {
  RunCases({
      {"empty to I4", Empty(), VT_I4, S_OK, I4(0)},
      {"empty to R8", Empty(), VT_R8, S_OK, R8(0)},
      {"empty to BOOL", Empty(), VT_BOOL, S_OK, Bool(false)},
      {"empty to text", Empty(), VT_BSTR, S_OK, Str(u"")},
      {"null to I4", Null(), VT_I4, kMis, {}},
      {"null to text", Null(), VT_BSTR, kMis, {}},
      {"null to null", Null(), VT_NULL, S_OK, Null()},
      {"null to empty", Null(), VT_EMPTY, S_OK, Empty()},
      {"empty to null", Empty(), VT_NULL, S_OK, Null()},
      {"I4 to null", I4(1), VT_NULL, kMis, {}},
      {"text to empty", Str(u"x"), VT_EMPTY, S_OK, Empty()},
      {"error to I4", Err(DISP_E_PARAMNOTFOUND), VT_I4, S_OK, I4(DISP_E_PARAMNOTFOUND)},
      {"I4 to error", I4(5), VT_ERROR, S_OK, Err(5)},
      {"error to text", Err(5), VT_BSTR, kMis, {}},
      {"R8 to error", R8(5), VT_ERROR, kMis, {}},
  });
  // The text of an empty variant is zero-length, not NULL.
  Var in, out;
  ASSERT_EQ(VariantChangeType(&out.v, &in.v, 0, VT_BSTR), S_OK);
  EXPECT_NE(out.v.bstrVal, nullptr);
}

// Rounding works on the scaled value: "1.23456" is 12345.6 units and becomes 12346, "0.00005" is
// 0.5 units and goes to the even 0, "0.00015" is 1.5 units and goes to 2. The largest CY is
// INT64_MAX units, so "922337203685477.5808", one unit more, overflows.
TEST(VariantChangeType, CurrencyTextsAndRounding) {
  RunCases({
      {"four decimals", Cy(12345), VT_BSTR, S_OK, Str(u"1.2345")},
      {"trailing zeros dropped", Cy(15000), VT_BSTR, S_OK, Str(u"1.5")},
      {"whole", Cy(10000), VT_BSTR, S_OK, Str(u"1")},
      {"negative fraction", Cy(-5000), VT_BSTR, S_OK, Str(u"-0.5")},
      {"smallest", Cy(INT64_MIN), VT_BSTR, S_OK, Str(u"-922337203685477.5808")},
      {"2.5 to I4", Cy(25000), VT_I4, S_OK, I4(2)},
      {"3.5 to I4", Cy(35000), VT_I4, S_OK, I4(4)},
      {"-2.5 to I4", Cy(-25000), VT_I4, S_OK, I4(-2)},
      {"-2.5001 to I4", Cy(-25001), VT_I4, S_OK, I4(-3)},
      {"to R8", Cy(-12345), VT_R8, S_OK, R8(-1.2345)},
      {"text rounds the fifth decimal", Str(u"1.23456"), VT_CY, S_OK, Cy(12346)},
      {"text half to even", Str(u"0.00005"), VT_CY, S_OK, Cy(0)},
      {"text half to even, odd", Str(u"0.00015"), VT_CY, S_OK, Cy(2)},
      {"text largest", Str(u"922337203685477.5807"), VT_CY, S_OK, Cy(INT64_MAX)},
      {"text past the largest", Str(u"922337203685477.5808"), VT_CY, kOver, {}},
      {"text no number", Str(u"1,5x"), VT_CY, kMis, {}},
      {"R8 to CY", R8(1.5), VT_CY, S_OK, Cy(15000)},
      {"R8 too large", R8(1e15), VT_CY, kOver, {}},
      {"I8 too large", I8(INT64_MAX), VT_CY, kOver, {}},
  });
  CY cy;
  EXPECT_EQ(VarCyFromStr(u"-3.995", 0, 0, &cy), S_OK);
  EXPECT_EQ(cy.int64, -39950);
  // This failing call and the next must leave cy alone, because the value from the first call is
  // turned back into text below.
  EXPECT_EQ(VarCyFromStr(u"cash", 0, 0, &cy), kMis);
  EXPECT_EQ(VarCyFromStr(u"1e20", 0, 0, &cy), kOver);
  BSTR text = nullptr;
  ASSERT_EQ(VarBstrFromCy(cy, 0, 0, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"-3.995");
  // The caller owns the string that VarBstrFromCy hands back.
  SysFreeString(text);
}

// An R8 is written with at most 15 significant digits, hence the fifteen threes for a third. An R4
// needs fewer: 0.1f widened to double is about 0.100000001490116, so 15 digits would expose the
// float's error instead of giving "0.1". Minus zero loses its sign.
TEST(VariantChangeType, NumberTexts) {
  RunCases({
      {"0.1", R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {"a third", R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {"large", R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {"negative", R8(-2.5), VT_BSTR, S_OK, Str(u"-2.5")},
      {"minus zero", R8(-0.0), VT_BSTR, S_OK, Str(u"0")},
      {"R4 0.1", R4(0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {"I4", I4(-42), VT_BSTR, S_OK, Str(u"-42")},
      {"I1", I1(-5), VT_BSTR, S_OK, Str(u"-5")},
      {"UI8 max", UI8(UINT64_MAX), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {"text to text", Str(u"same"), VT_BSTR, S_OK, Str(u"same")},
  });
}

// A date without a time of day prints the date alone, and a time on day zero prints the time
// alone; day zero at midnight prints as a date. Below zero the fraction still counts forward from
// midnight, so -1.25 is 6:00 AM on day -1. Valid days run from -657434 to 2958465. A bare number
// such as "40000" is not accepted as date text, although numeric types do convert.
TEST(VariantChangeType, DatesAndTheirTexts) {
  const double kJan2003 = 37623;  // 2003-01-02
  // 16:05:06 is 57906 seconds after midnight, about 0.6702 of a day.
  const double k160506 = (16 * 3600 + 5 * 60 + 6) / 86400.0;
  RunCases({
      {"day zero", Date(0), VT_BSTR, S_OK, Str(u"12/30/1899")},
      {"date and time", Date(kJan2003 + k160506), VT_BSTR, S_OK, Str(u"1/2/2003 4:05:06 PM")},
      {"time only", Date(0.5), VT_BSTR, S_OK, Str(u"12:00:00 PM")},
      {"midnight of day one", Date(1), VT_BSTR, S_OK, Str(u"12/31/1899")},
      {"before day zero", Date(-1.25), VT_BSTR, S_OK, Str(u"12/29/1899 6:00:00 AM")},
      {"last day", Date(2958465), VT_BSTR, S_OK, Str(u"12/31/9999")},
      {"beyond the last day", Date(2958466), VT_BSTR, kOver, {}},
      {"text date and time", Str(u"1/2/2003 4:05:06 PM"), VT_DATE, S_OK, Date(kJan2003 + k160506)},
      {"text ISO date", Str(u"2003-01-02"), VT_DATE, S_OK, Date(kJan2003)},
      {"text ISO date and time", Str(u"2003-01-02T16:05:06"), VT_DATE, S_OK, Date(kJan2003 + k160506)},
      {"text time", Str(u"12:00"), VT_DATE, S_OK, Date(0.5)},
      {"text 12 AM", Str(u"12:00:00 AM"), VT_DATE, S_OK, Date(0)},
      {"text 13 PM", Str(u"13:00 PM"), VT_DATE, kMis, {}},
      {"text 30 February", Str(u"2/30/2003"), VT_DATE, kMis, {}},
      {"text no date", Str(u"hello"), VT_DATE, kMis, {}},
      {"text a number", Str(u"40000"), VT_DATE, kMis, {}},
      {"I4 beyond the range", I4(3000000), VT_DATE, kOver, {}},
      {"R8 before the range", R8(-657435), VT_DATE, kOver, {}},
      {"R8 first day", R8(-657434), VT_DATE, S_OK, Date(-657434)},
      {"I4 to date", I4(2), VT_DATE, S_OK, Date(2)},
  });
}

// The type number is checked on both the source and the target. VT_VARIANT is a known number, but
// it is meaningful only together with a reference or array flag, so on its own it is refused as a
// target.
TEST(VariantChangeType, UnknownTypesFailWithoutACrash) {
  RunCases({
      {"source type 15", Raw(15), VT_I4, kBad, {}},
      {"source type 0x0FFF", Raw(0x0FFF), VT_BSTR, kBad, {}},
      {"source vector flag", Raw(VT_I4 | 0x1000), VT_I4, kBad, {}},
      {"target type 15", I4(1), 15, kBad, {}},
      {"target decimal", I4(1), VT_DECIMAL, kBad, {}},
      {"target bare variant", I4(1), VT_VARIANT, kBad, {}},
  });
  // Clearing and both kinds of copying must report the unknown type too, rather than treat the
  // payload as something to free or follow.
  Var bad = Raw(99), copy;
  EXPECT_EQ(VariantClear(&bad.v), kBad);
  EXPECT_EQ(VariantCopy(&copy.v, &bad.v), kBad);
  EXPECT_EQ(VariantCopyInd(&copy.v, &bad.v), kBad);
}

TEST(VariantChangeType, ArraysAndReferences) {
  Var arr;
  arr.v.vt = VT_ARRAY | VT_BSTR;
  arr.v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG i = 0;
  BSTR s = SysAllocString(u"x");
  SafeArrayPutElement(arr.v.parray, &i, s);
  // SafeArrayPutElement stored its own copy of the string, so this one is released at once.
  SysFreeString(s);

  Var out;
  ASSERT_EQ(VariantChangeType(&out.v, &arr.v, 0, VT_ARRAY | VT_BSTR), S_OK);
  ASSERT_NE(out.v.parray, arr.v.parray);  // a deep copy
  BSTR* a;
  BSTR* b;
  // For an array of BSTR this yields the address of the element's slot, hence the pointer to a
  // BSTR. Comparing the two slots' contents shows that the strings were duplicated, not just the
  // array around them.
  SafeArrayPtrOfIndex(arr.v.parray, &i, reinterpret_cast<void**>(&a));
  SafeArrayPtrOfIndex(out.v.parray, &i, reinterpret_cast<void**>(&b));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(std::u16string(*b), u"x");
  // Arrays convert only to the same element type here; neither a change of element type nor a step
  // between array and single value is attempted.
  EXPECT_EQ(VariantChangeType(&out.v, &arr.v, 0, VT_ARRAY | VT_I4), kMis);
  EXPECT_EQ(VariantChangeType(&out.v, &arr.v, 0, VT_BSTR), kMis);
  Var one = I4(1);
  EXPECT_EQ(VariantChangeType(&out.v, &one.v, 0, VT_ARRAY | VT_I4), kMis);

  LONG n = 5;
  Var ref;
  // A reference does not own its target: n is declared before ref and so outlives it, and clearing
  // ref leaves n alone.
  ref.v.vt = VT_BYREF | VT_I4;
  ref.v.plVal = &n;
  RunCases({{"reference dereferenced", ref, VT_BSTR, S_OK, Str(u"5")},
            {"reference to another reference type", ref, VT_BYREF | VT_I2, kMis, {}},
            {"value to a reference", I4(5), VT_BYREF | VT_I4, kMis, {}}});
  Var same;
  ASSERT_EQ(VariantChangeType(&same.v, &ref.v, 0, VT_BYREF | VT_I4), S_OK);
  EXPECT_EQ(same.v.plVal, &n);  // the reference itself is copied
}

// Source and destination are the same VARIANT, so the new value must be complete before the old
// one is released. The value goes from 2.5 to the text "2.5" and then to I2, where half to even
// gives 2.
TEST(VariantChangeType, InPlace) {
  Var v = R8(2.5);
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Show(v.v), Show(Str(u"2.5").v));
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I2), S_OK);
  EXPECT_EQ(Show(v.v), Show(I2(2).v));
  EXPECT_EQ(VariantChangeType(nullptr, &v.v, 0, VT_I4), E_INVALIDARG);
}

// A counted object, to see that copies and clears keep the count right.
struct Counted : IUnknown {
  ULONG refs = 1;
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  // Doesn't delete at zero: the object lives on the test's stack, and its count is read after the
  // Vars are gone.
  ULONG Release() override { return --refs; }
};

TEST(Variant, CopyIsDeepAndClearFreesWhatItOwns) {
  Var s = Str(std::u16string_view(u"a\0b", 3));
  Var copy;
  ASSERT_EQ(VariantCopy(&copy.v, &s.v), S_OK);
  EXPECT_NE(copy.v.bstrVal, s.v.bstrVal);
  EXPECT_EQ(SysStringByteLen(copy.v.bstrVal), 6u);  // embedded NUL kept
  EXPECT_EQ(Show(copy.v), Show(s.v));

  Var nullText = Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
  // The destination still holds the previous string here. A null BSTR must stay null in the copy
  // and not turn into an allocated empty string.
  ASSERT_EQ(VariantCopy(&copy.v, &nullText.v), S_OK);
  EXPECT_EQ(copy.v.vt, VT_BSTR);
  EXPECT_EQ(copy.v.bstrVal, nullptr);

  Counted obj;
  {
    Var u = Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = &obj; });
    // Make stored the pointer without counting it, so this adds the reference that u gives up on
    // destruction. The count goes 1, 2 here, 3 after the copy, and back to 1 when both Vars have
    // gone.
    obj.AddRef();
    Var c(u);
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);

  Var locked = Make(VT_ARRAY | VT_I4, [](VARIANT& v) { v.parray = SafeArrayCreateVector(VT_I4, 0, 2); });
  SafeArrayLock(locked.v.parray);
  EXPECT_EQ(VariantClear(&locked.v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(locked.v.vt, VT_ARRAY | VT_I4);  // left as it was
  // Without the unlock, the clear in the destructor would be refused as well and the array would
  // leak.
  SafeArrayUnlock(locked.v.parray);
}

// VariantCopyInd replaces a reference with an owned copy of what it points to, while VariantCopy
// copies only the pointer. The targets are locals of this test and must outlive the references
// made to them.
TEST(Variant, CopyIndFollowsReferences) {
  LONG n = 7;
  BSTR text = SysAllocString(u"ref");
  Var inner = Str(u"inner");
  SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 1, 3);

  struct RefCase {
    const char* name;
    VARTYPE vt;
    void* target;
    std::string expected;
  };
  const RefCase cases[] = {
      {"I4", VT_BYREF | VT_I4, &n, Show(I4(7).v)},
      {"BSTR", VT_BYREF | VT_BSTR, &text, Show(Str(u"ref").v)},
      {"VARIANT", VT_BYREF | VT_VARIANT, &inner.v, Show(inner.v)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Var ref = Make(c.vt, [&](VARIANT& v) { v.byref = c.target; });
    Var out;
    ASSERT_EQ(VariantCopyInd(&out.v, &ref.v), S_OK);
    EXPECT_EQ(Show(out.v), c.expected);
    Var shallow;
    ASSERT_EQ(VariantCopy(&shallow.v, &ref.v), S_OK);
    EXPECT_EQ(shallow.v.byref, c.target);  // plain copy keeps the reference
    // Here the reference is overwritten by the value it led to, so the target has to be read
    // before the destination is reset.
    ASSERT_EQ(VariantCopyInd(&ref.v, &ref.v), S_OK);  // in place
    EXPECT_EQ(Show(ref.v), c.expected);
  }

  Var arrRef = Make(VT_BYREF | VT_ARRAY | VT_I4, [&](VARIANT& v) { v.pparray = &sa; });
  Var arr;
  ASSERT_EQ(VariantCopyInd(&arr.v, &arrRef.v), S_OK);
  EXPECT_EQ(arr.v.vt, VT_ARRAY | VT_I4);
  EXPECT_NE(arr.v.parray, sa);
  LONG ub = 0;
  SafeArrayGetUBound(arr.v.parray, 1, &ub);
  // The array starts at 1 and has 3 elements, so its upper bound is 1 + 3 - 1 = 3; the copy must
  // keep the bounds.
  EXPECT_EQ(ub, 3);

  // Points to a VARIANT that is itself a reference, which would take a second step to resolve.
  Var nested = Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &arrRef.v; });
  EXPECT_EQ(VariantCopyInd(&arr.v, &nested.v), E_INVALIDARG);  // one level only
  // Only references pointed at the array and the string, so no Var frees them; arr holds a
  // separate copy.
  SafeArrayDestroy(sa);
  SysFreeString(text);
}

}  // namespace
