/*
 * Pins the behaviour of wide string functions modelled on the C runtime ones, but working on
 * char16_t. The tests cover length and comparison, bounded copies, in-place casing, number parsing
 * and searches. Failing calls matter as much as working ones: the tests check the returned error
 * code, errno, and that a buffer too small for the text is left as an empty string.
 */
#include "platform/base/wcstr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

TEST(WcStr, LengthAndOrdinalCompare) {
  EXPECT_EQ(zy::WcsLen(u"abc"), 3u);
  EXPECT_EQ(zy::WcsLen(nullptr), 0u);
  EXPECT_EQ(zy::WcsNLen(u"abcdef", 4), 4u);
  struct Cmp {
    const char16_t *a, *b;
    int cmp, icmp;
  };
  // Results are compared exactly, so the functions must return -1, 0 or 1 and not a difference:
  // 'a' against 'A' is 32 apart but gives 1.
  const Cmp cases[] = {
      {u"abc", u"abc", 0, 0},     {u"abc", u"ABC", 1, 0},  {u"ab", u"abc", -1, -1},
      {u"a", u"_", 1, 1},          // lower-cased as _wcsicmp does: 'a' 0x61 > '_' 0x5F
      {u"\u00E9", u"\u00C9", 1, 0}, {u"\u0416", u"\u0436", -1, 0}, {u"\uFFFF", u"a", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zy::WcsCmp(c.a, c.b), c.cmp) << zy::WcsLen(c.a);
    EXPECT_EQ(zy::WcsICmp(c.a, c.b), c.icmp);
  }
  EXPECT_EQ(zy::WcsNCmp(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(zy::WcsNICmp(u"ABCx", u"abcY", 3), 0);
  // Cleared first, so that the EINVAL seen below can come only from this call.
  errno = 0;
  EXPECT_EQ(zy::WcsICmp(nullptr, u"a"), INT_MAX);
  EXPECT_EQ(errno, EINVAL);
}

TEST(WcStr, SecureCopiesAndConcatenation) {
  char16_t buf[4];
  EXPECT_EQ(zy::WcsCpyS(buf, 4, u"abc"), 0);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // "abc" needs four units with its terminator, so a size of 3 fails even though the letters alone
  // would fit.
  EXPECT_EQ(zy::WcsCpyS(buf, 3, u"abc"), ERANGE);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(zy::WcsCpyS(buf, 4, nullptr), EINVAL);
  EXPECT_EQ(zy::WcsCpyS(nullptr, 4, u"a"), EINVAL);

  EXPECT_EQ(zy::WcsNCpyS(buf, 4, u"abcdef", 2), 0);
  EXPECT_EQ(std::u16string(buf), u"ab");
  // With _TRUNCATE the copy keeps what fits, three letters and the terminator, and reports
  // kStruncate. The explicit count of 5 below does not fit either, but there it is an error that
  // empties the buffer.
  EXPECT_EQ(zy::WcsNCpyS(buf, 4, u"abcdef", _TRUNCATE), zy::kStruncate);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(zy::WcsNCpyS(buf, 4, u"abcdef", 5), ERANGE);
  EXPECT_EQ(buf[0], u'\0');

  char16_t cat[6] = u"ab";
  EXPECT_EQ(zy::WcsCatS(cat, 6, u"cde"), 0);
  EXPECT_EQ(std::u16string(cat), u"abcde");
  // "abcde" and its terminator already fill all six units, so one more letter overflows.
  EXPECT_EQ(zy::WcsCatS(cat, 6, u"f"), ERANGE);
  EXPECT_EQ(cat[0], u'\0');
}

TEST(WcStr, InPlaceCasing) {
  char16_t s[] = u"Caf\u00E9 \u03C3\u0436 \U00010428";
  EXPECT_EQ(zy::WcsUpr(s), s);
  EXPECT_EQ(std::u16string(s), u"CAF\u00C9 \u03A3\u0416 \U00010428");
  zy::WcsLwr(s);
  EXPECT_EQ(std::u16string(s), u"caf\u00E9 \u03C3\u0436 \U00010428");
}

TEST(WcStr, NumbersAs32BitLong) {
  struct Num {
    const char16_t* text;
    int base;
    LONG value;
    size_t used;  // units consumed
    bool range;
  };
  // Base 0 takes the base from the prefix: "017" is octal, 1 * 8 + 7 = 15. In "0xg" no hex digit
  // follows the x, so just the "0" is consumed. Out-of-range text is clamped to the 32-bit limits,
  // yet its digits are still consumed to the end.
  const Num cases[] = {
      {u"  42xyz", 10, 42, 4, false},        {u"-17", 10, -17, 3, false},
      {u"\t+8", 10, 8, 3, false},             {u"0x1F", 16, 31, 4, false},
      {u"0x1F", 0, 31, 4, false},             {u"017", 0, 15, 3, false},
      {u"0xg", 16, 0, 1, false},              {u"zz", 36, 1295, 2, false},
      {u"abc", 10, 0, 0, false},              {u"2147483647", 10, INT32_MAX, 10, false},
      {u"2147483648", 10, INT32_MAX, 10, true}, {u"-2147483648", 10, INT32_MIN, 11, false},
      {u"-99999999999", 10, INT32_MIN, 12, true},
  };
  for (const auto& c : cases) {
    char16_t* end = nullptr;
    errno = 0;
    EXPECT_EQ(zy::WcsToL(c.text, &end, c.base), c.value) << zy::WcsLen(c.text);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    EXPECT_EQ(errno == ERANGE, c.range);
  }
  EXPECT_EQ(zy::WcsToUL(u"4294967295", nullptr, 10), 4294967295u);
  // A minus sign is accepted and wraps modulo 2^32, so -1 gives the largest value without being a
  // range error.
  EXPECT_EQ(zy::WcsToUL(u"-1", nullptr, 10), 4294967295u);
  errno = 0;
  EXPECT_EQ(zy::WcsToUL(u"4294967296", nullptr, 10), 4294967295u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(zy::WToI(u" -123abc"), -123);
  EXPECT_EQ(zy::WToI(u"99999999999"), INT32_MAX);
  EXPECT_EQ(zy::WToL(u""), 0);
}

TEST(WcStr, Searches) {
  const char16_t* s = u"a\\b\\c.txt";
  EXPECT_EQ(zy::WcsChr(s, u'\\'), s + 1);
  EXPECT_EQ(zy::WcsRChr(s, u'\\'), s + 3);
  // Searching for the terminator finds it, at index 9, just past the last letter.
  EXPECT_EQ(zy::WcsChr(s, u'\0'), s + 9);
  EXPECT_EQ(zy::WcsChr(s, u'z'), nullptr);
  EXPECT_EQ(zy::WcsStr(s, u"c.t"), s + 4);
  EXPECT_EQ(zy::WcsStr(s, u""), s);
  EXPECT_EQ(zy::WcsStr(s, u"txtx"), nullptr);
  EXPECT_EQ(zy::WcsPBrk(s, u".\\"), s + 1);
  EXPECT_EQ(zy::WcsSpn(u"  \tx", u" \t"), 3u);
  EXPECT_EQ(zy::WcsCSpn(u"abc,d", u",)"), 3u);
  char16_t m[] = u"xyz";
  *zy::WcsChr(m, u'y') = u'Y';
  EXPECT_EQ(std::u16string(m), u"xYz");
}
