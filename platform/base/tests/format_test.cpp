/*
 * Checks FormatA, FormatW and VFormatTo against fixed expected texts: integers, narrow and wide
 * strings, floating point, refused formats and long output. The printf dialect is the Windows one,
 * with I64 sizes, a 32-bit long and %S for text of the other width, while narrow text is UTF-8 and
 * wide text UTF-16. Rows are formatted while a table is being built, and a loop then compares
 * them, so one wrong row does not hide the others.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <cstdint>

using zy::FormatA;
using zy::FormatW;

namespace {

struct NarrowCase {
  // A label for the failure message, not what the loop formats: the arguments vary in type and
  // number, so the call stands in the got column.
  const char* fmt;
  std::string got;
  std::string want;
};

struct WideCase {
  const char16_t* fmt;
  std::u16string got;
  std::u16string want;
};

// A variable, so that the argument passed through the ellipsis has the pointer type that %s reads.
const char* kNullText = nullptr;
// FormatA returns "" for a refused format and for an empty result alike; this passes on the
// success flag of VFormatTo, so the two can be told apart.
bool TryFormat(std::string& out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const bool ok = zy::VFormatTo(out, fmt, args);
  va_end(args);
  return ok;
}

const char16_t* kNullWide = nullptr;

}  // namespace

// Sizes cut the argument before printing: 70000 under %hd is 70000 - 65536 = 4464, and 0xFF under
// %hhd is -1. A precision switches zero padding off, so %08.3d of 7 is five spaces and 007, and
// %.0d of 0 prints nothing. A star width of -5 means left-aligned in 5, and a star precision of -1
// counts as none.
TEST(Format, IntegersFlagsWidthPrecisionAndSizes) {
  const NarrowCase cases[] = {
      {"%d", FormatA("%d", 42), "42"},
      {"%i", FormatA("%i", -7), "-7"},
      {"%08x", FormatA("%08x", 0xBEEF), "0000beef"},
      {"%08X", FormatA("%08X", 0xbeef), "0000BEEF"},
      {"%08x of -1", FormatA("%08x", -1), "ffffffff"},
      {"%8.8x", FormatA("%8.8x", 0x1234), "00001234"},
      {"%08.8X", FormatA("%08.8X", 0xab), "000000AB"},
      {"[0x%08X; ", FormatA("[0x%08X; ", static_cast<HRESULT>(0x80046600)), "[0x80046600; "},
      {"%I64d", FormatA("%I64d", INT64_MIN), "-9223372036854775808"},
      {"%I64u", FormatA("%I64u", UINT64_MAX), "18446744073709551615"},
      {"%llx", FormatA("%llx", 0x123456789abcULL), "123456789abc"},
      {"%I64d then %d", FormatA("%I64d %d", int64_t{1} << 40, 7), "1099511627776 7"},
      {"%I32d", FormatA("%I32d", -3), "-3"},
      {"%Iu", FormatA("%Iu", size_t{1} << 40), "1099511627776"},
      {"%ld is 32 bits", FormatA("%ld %lu %lX", LONG{-5}, ULONG{0xFFFFFFFF}, ULONG{0xABCDEF01}), "-5 4294967295 ABCDEF01"},
      {"%hd", FormatA("%hd %hu", 70000, -1), "4464 65535"},
      {"%hhx", FormatA("%hhx %hhd", 0x1FF, 0xFF), "ff -1"},
      {"width, left, signs", FormatA("%5d|%-5d|%+d|% d|%+u", 42, 42, 42, 42, 42u), "   42|42   |+42| 42|42"},
      {"precision", FormatA("%.3d|%.0d|%08.3d|%-08d|", 7, 0, 7, 7), "007||     007|7       |"},
      {"zero pad after sign", FormatA("%06d|%+06d", -42, 42), "-00042|+00042"},
      {"alternate forms", FormatA("%#x %#X %#x %#o %o", 255, 255, 0, 8, 8), "0xff 0XFF 0 010 10"},
      {"star width and precision", FormatA("%*d|%*d|%.*d|%.*d", 5, 42, -5, 42, 3, 5, -1, 5), "   42|42   |005|5"},
      {"%02d:%03d", FormatA("%02d:%03d", 5, 9), "05:009"},
      {"%p", FormatA("%p|%p", reinterpret_cast<void*>(0xabc123), nullptr), "0000000000ABC123|0000000000000000"},
      {"%%", FormatA("100%% %d%%", 5), "100% 5%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.fmt;
}

// Precision counts bytes for %s but wide units for %S, and a character that does not fit whole is
// left out. "a" plus the three-byte euro sign under %.3s gives "a", and under %.4s gives both. The
// text shown for a null pointer obeys precision as well: %.3s cuts it to "(nu".
TEST(Format, TextAndCharactersInANarrowFormat) {
  const NarrowCase cases[] = {
      {"%s", FormatA("<%s>", "abc"), "<abc>"},
      {"%S is wide", FormatA("%S", u"wide"), "wide"},
      {"%ls", FormatA("%ls", u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9"},
      {"%ws", FormatA("%ws", u"\u0416"), "\xD0\x96"},
      {"%hs", FormatA("%hs", "narrow"), "narrow"},
      {"%S outside the BMP", FormatA("%S", u"\U0001F3B5"), "\xF0\x9F\x8E\xB5"},
      {"%s NULL", FormatA("%s|%S|%.3s", kNullText, kNullWide, kNullText), "(null)|(null)|(nu"},
      {"%5.3s", FormatA("%5.3s", "abcdef"), "  abc"},
      {"%-6s", FormatA("%-6s|", "ab"), "ab    |"},
      {"precision never splits UTF-8", FormatA("%.1s|%.3s|%.4s", "\xC3\xA9", "a\xE2\x82\xAC", "a\xE2\x82\xAC"), "|a|a\xE2\x82\xAC"},
      {"precision counts wide units", FormatA("%.1S|%.1S", u"\u00E9x", u"\U0001F3B5"), "\xC3\xA9|"},
      {"%c", FormatA("%c%3c%-2c|", 'A', 'x', 'y'), "A  xy |"},
      {"%C and %lc are wide", FormatA("%C%lc%hc", u'\u00E9', u'\u03A9', 'z'), "\xC3\xA9\xCE\xA9z"},
      {"%c of 0", FormatA("a%cb", 0), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.fmt;
}

// In a wide format %s and %c take wide arguments, %S and %C narrow ones, while h and l fix the
// width in both kinds of format. A byte that is not valid UTF-8 becomes U+FFFD. %.1s of a
// surrogate pair prints nothing, since half a pair is not a character.
TEST(Format, WideFormatSwapsTheMeaningOfSAndC) {
  const WideCase cases[] = {
      {u"%s is wide", FormatW(u"%s", u"wide"), u"wide"},
      {u"%S is narrow", FormatW(u"%S", "narrow"), u"narrow"},
      {u"%hs", FormatW(u"%hs", "\xC3\xA9"), u"\u00E9"},
      {u"%ls", FormatW(u"%ls", u"\u0416"), u"\u0416"},
      {u"%S outside the BMP", FormatW(u"%S", "\xF0\x9F\x8E\xB5"), u"\U0001F3B5"},
      {u"%S invalid UTF-8", FormatW(u"%S", "a\xFF"), u"a\uFFFD"},
      {u"NULL texts", FormatW(u"%s|%S", kNullWide, kNullText), u"(null)|(null)"},
      {u"%c", FormatW(u"%c%C%hc%lc", u'\u00E9', 'A', 'b', u'\u03C9'), u"\u00E9Abω"},
      {u"%-4s", FormatW(u"%-4s|%4S", u"ab", "cd"), u"ab  |  cd"},
      {u"precision keeps pairs whole", FormatW(u"%.1s|%.2s", u"\U0001F3B5", u"\U0001F3B5"), u"|\U0001F3B5"},
      {u"numbers", FormatW(u"%d %08x %I64d %u", -12, 0xbeef, int64_t{-1} << 40, 3u), u"-12 0000beef -1099511627776 3"},
      {u"a number longer than 32 digits", FormatW(u"%.0f|%#o", 1e40, 0), u"10000000000000000303786028427003666890752|0"},
      {u"[0x%08X; ", FormatW(u"[0x%08X; ", 0x8004FFFFu), u"[0x8004FFFF; "},
      {u"%.2f", FormatW(u"%.2f %%", 2.5), u"2.50 %"},
  };
  // The label is UTF-16, so it is converted to UTF-8 for the failure message.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << zy::FormatA("%S", c.fmt);
}

// 2.25 is exact in binary, so %.1f meets a true tie and rounds to the even digit, 2.2. The %d
// after %f shows that the double was taken from the arguments at its full size and the next one
// still lines up.
TEST(Format, FloatingPointComesFromTheCLibrary) {
  const NarrowCase cases[] = {
      {"%.2f", FormatA("%.2f", 3.14159), "3.14"},
      {"%10.3f", FormatA("%10.3f|%-8.1f|", -1.5, 2.25), "    -1.500|2.2     |"},
      {"%e %E", FormatA("%e %E", 12345.678, 0.5), "1.234568e+04 5.000000E-01"},
      {"%g %G", FormatA("%g %G", 0.0001, 1e20), "0.0001 1E+20"},
      {"%+08.2f", FormatA("%+08.2f", 3.0), "+0003.00"},
      {"%f then %d", FormatA("%f %d", 1.0, 9), "1.000000 9"},
      {"%Lf", FormatA("%.1Lf", 2.5L), "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.fmt;
}

TEST(Format, RefusesPercentNAndMalformedFormats) {
  int written = 12345;
  // The "ab" before %n is discarded as well: a refused format yields no partial text.
  EXPECT_EQ(FormatA("ab%n", &written), "");
  EXPECT_EQ(written, 12345);
  EXPECT_EQ(FormatW(u"ab%n", &written), u"");
  EXPECT_EQ(written, 12345);
  // The formats end right after the percent sign, name an unknown conversion, stop after a width
  // or a precision, or follow a size with no known conversion.
  for (const char* bad : {"abc%", "%y", "%5", "%.", "%hq"}) {
    // Starts non-empty, so the check below proves that a refusal clears the output.
    std::string out = "old";
    EXPECT_FALSE(TryFormat(out, bad, 1)) << bad;
    EXPECT_EQ(out, "") << bad;
  }
}

TEST(Format, LongOutputIsNotCut) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(FormatA("<%s>", long_text.c_str()), "<" + long_text + ">");
  // The width alone makes the length: 1999 spaces and one digit.
  EXPECT_EQ(FormatW(u"%2000d", 1).size(), 2000u);
}
