/*
 * Checks case mapping and case-blind comparison of UTF-16 text against fixed expected values. A
 * table of lower and upper case pairs is run through both conversions and both comparisons, so
 * these must agree with each other. Further tests pin surrogates, the sort order and independence
 * from the C locale.
 */
#include "platform/base/wcase.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct CasePair {
  const char* name;
  std::u16string lower;
  std::u16string upper;
};

// Each pair must map one unit to one unit in both directions, since the loop converts both ways.
// U+00FF fits although its upper case, U+0178, lies outside Latin-1.
const CasePair kPairs[] = {
    {"ASCII", u"registry\\key_1", u"REGISTRY\\KEY_1"},
    {"Latin-1", u"\u00E9t\u00E9 \u00E0 \u00FF", u"\u00C9T\u00C9 \u00C0 \u0178"},
    {"Greek", u"\u03B1\u03B2\u03B3\u03C9", u"\u0391\u0392\u0393\u03A9"},
    {"Cyrillic", u"\u0436\u0443\u0440\u043D\u0430\u043B", u"\u0416\u0423\u0420\u041D\u0410\u041B"},
    {"no case", u"123 _-[] \u4E2D", u"123 _-[] \u4E2D"},
};

}  // namespace

TEST(WCase, UpperAndLowerCaseBmpText) {
  for (const auto& p : kPairs) {
    EXPECT_EQ(zy::ToUpper(p.lower), p.upper) << p.name;
    EXPECT_EQ(zy::ToLower(p.upper), p.lower) << p.name;
    EXPECT_TRUE(zy::EqualNoCase(p.lower, p.upper)) << p.name;
    EXPECT_EQ(zy::CompareNoCase(p.upper, p.lower), 0) << p.name;
  }
}

TEST(WCase, LeavesSurrogatePairsAsTheyAre) {
  // U+10428 (DESERET SMALL LETTER LONG I) has an upper case form outside the BMP; it stays.
  const std::u16string deseret = u"a\U00010428b";
  EXPECT_EQ(zy::ToUpper(deseret), u"A\U00010428B");
  EXPECT_EQ(zy::ToLower(u"\U00010400"), u"\U00010400");
  EXPECT_FALSE(zy::EqualNoCase(u"\U00010428", u"\U00010400"));
  // Built by hand because a literal cannot name a lone surrogate.
  const std::u16string lone(1, char16_t(0xD801));
  EXPECT_EQ(zy::ToUpper(lone), lone);
}

TEST(WCase, CompareNoCaseOrdersByUpperCaseUnits) {
  struct Order {
    std::u16string a, b;
    int sign;
  };
  const Order cases[] = {
      {u"Alpha", u"alpha", 0},       {u"alpha", u"Beta", -1},   {u"b", u"A", 1},
      {u"abc", u"ABCD", -1},         {u"", u"", 0},             {u"a", u"_", -1},  // 'A' 0x41 < '_' 0x5F
      {u"\u00E9", u"F", 1},          {u"\u0436", u"\u0417", -1},  // Ж 0x416 < З 0x417
  };
  for (const auto& c : cases) {
    const int r = zy::CompareNoCase(c.a, c.b);
    // Reduced to -1, 0 or 1, because the size of a nonzero result is not pinned here.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << zy::CompareNoCase(c.a, c.b);
  }
}

TEST(WCase, DoesNotDependOnTheProcessLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string `before` points to.
  const std::string saved = before ? before : "C";
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(zy::ToUpper(u"\u00E9\u03B1"), u"\u00C9\u0391");
  EXPECT_TRUE(zy::IsSpace(u'\u3000'));
  EXPECT_FALSE(zy::IsSpace(u'x'));
  std::setlocale(LC_ALL, saved.c_str());
}
