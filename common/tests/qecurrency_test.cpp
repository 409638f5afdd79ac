/*
 * Checks the arithmetic, text and VARIANT conversions of CQeCurrency, whose value is an integer
 * counting ten-thousandths. Each result is checked as a pair, the raw integer and the status,
 * because a failed operation still leaves a defined number behind.
 */
#include "common/qecurrency.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();

// Takes the raw scaled integer: Cy(1) is 0.0001, not one unit.
CQeCurrency Cy(LONGLONG v) {
  CY c;
  c.int64 = v;
  return CQeCurrency(c);
}

TEST(QeCurrencyTest, Arithmetic) {
  // The fraction is added with its own sign: -3 * 10000 + 50 = -29950. An overflowing sum or
  // difference keeps the wrapped value, while a failed product or quotient gives kMin; only the
  // status tells that kMin from a real one, as in min * 1. Division drops the remainder towards
  // zero, so 7 / -2 is -3.
  struct Case {
    const char* name;
    CQeCurrency got;
    LONGLONG value;
    int status;
  } cases[] = {
      {"SetCurrency(-3, 50)", CQeCurrency(-3, 50), -29950, CQeCurrency::valid},
      {"max + 1", Cy(kMax) + Cy(1), kMin, CQeCurrency::invalid},
      {"min - 1", Cy(kMin) - Cy(1), kMax, CQeCurrency::invalid},
      {"-min", -Cy(kMin), kMin, CQeCurrency::invalid},
      {"-5", -Cy(5), -5, CQeCurrency::valid},
      {"-10000 / 2", Cy(-10000) / 2, -5000, CQeCurrency::valid},
      {"7 / -2", Cy(7) / -2, -3, CQeCurrency::valid},
      {"x / 0", Cy(123) / 0, kMin, CQeCurrency::invalid},
      {"min / -1", Cy(kMin) / -1, kMin, CQeCurrency::invalid},
      {"3 * -4", Cy(3) * -4, -12, CQeCurrency::valid},
      {"0 * n", Cy(0) * 99, 0, CQeCurrency::valid},
      {"min * 1", Cy(kMin) * 1, kMin, CQeCurrency::valid},
      {"max * 2", Cy(kMax) * 2, kMin, CQeCurrency::invalid},
      {"min * -1", Cy(kMin) * -1, kMin, CQeCurrency::invalid},
      {"2 + 3", Cy(2) + Cy(3), 5, CQeCurrency::valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.GetValue().int64, c.value);
    EXPECT_EQ(c.got.GetStatus(), c.status);
  }
  CQeCurrency nul = Cy(1);
  nul.SetStatus(CQeCurrency::null);
  CQeCurrency bad = Cy(1);
  bad.SetStatus(CQeCurrency::invalid);
  // Null wins over invalid when the two meet.
  EXPECT_EQ((nul + bad).GetStatus(), CQeCurrency::null);
  EXPECT_EQ((bad - Cy(1)).GetStatus(), CQeCurrency::invalid);
  EXPECT_EQ((bad * 2).GetValue().int64, 1);  // not valid: returned unchanged
  CQeCurrency sum = Cy(1);
  sum += Cy(2);
  sum -= Cy(10);
  EXPECT_EQ(sum.GetValue().int64, -7);
  EXPECT_TRUE(Cy(kMin) < Cy(0));
  EXPECT_TRUE(Cy(5) >= Cy(5));
}

TEST(QeCurrencyTest, TextAndVariants) {
  CQeCurrency c;
  EXPECT_TRUE(c.ParseCurrency(u"12.5"));
  EXPECT_EQ(c.GetValue().int64, 125000);
  EXPECT_EQ(std::u16string(c.Format().GetSafeText()), u"12.5");
  EXPECT_FALSE(c.ParseCurrency(u"no number"));
  EXPECT_EQ(c.GetValue().int64, 0);
  EXPECT_EQ(c.GetStatus(), CQeCurrency::invalid);
  EXPECT_EQ(std::u16string(c.Format().GetSafeText()), u"Invalid Currency");
  // A number too large leaves kMin, whereas text that is no number leaves 0.
  EXPECT_FALSE(c.ParseCurrency(u"1e30"));
  EXPECT_EQ(c.GetValue().int64, kMin);
  EXPECT_FALSE(c.ParseCurrency(nullptr));
  c.SetStatus(CQeCurrency::null);
  EXPECT_EQ(c.Format().GetBSTR(), nullptr);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 7;
  CQeCurrency fromInt(v);
  // A whole number is scaled: 7 * 10000.
  EXPECT_EQ(fromInt.GetValue().int64, 70000);
  EXPECT_EQ(fromInt.GetStatus(), CQeCurrency::valid);
  v.vt = VT_R8;
  v.dblVal = 1e300;
  CQeCurrency overflow(v);
  EXPECT_EQ(overflow.GetStatus(), CQeCurrency::invalid);
  // Overflow from a VARIANT leaves 0, not the kMin that overflowing text gives.
  EXPECT_EQ(overflow.GetValue().int64, 0);
}

}  // namespace
