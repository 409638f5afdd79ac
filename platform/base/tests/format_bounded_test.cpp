/*
 * Pins down how the bounded formatting functions differ when the output does not fit: whether they
 * cut, end with a NUL, return -1 or set errno. Most tests run a table of cases through the narrow
 * and the wide form of a function and compare the result with a buffer prefilled with '#', so a
 * stray or absent write shows. The last two cover the fixed limit of wsprintf and the formats that
 * are refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/base/format.h"

namespace {

// A buffer of 8 units filled with '#', so that what was not written shows.
template <class C>
std::basic_string<C> Fresh() {
  return std::basic_string<C>(8, C('#'));
}

struct Case {
  const char* name;
  size_t size;   // the buffer size argument
  size_t count;  // the count argument (where the form has one)
  // Narrow even for the wide functions, which read it through %S, so one row drives both forms.
  const char* text;
  int ret;
  std::string buffer;  // all 8 units afterwards
};

// Turns each UTF-16 unit into one char, which is exact for the ASCII texts and filler used here;
// NULs are kept because the whole range is copied.
std::string Widen(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(FormatBounded, SnprintfReturnsMinusOneAndLeavesNoNulWhenFull) {
  const Case cases[] = {
      {"fits", 0, 8, "abc", 3, std::string("abc\0####", 8)},
      {"exactly full: no NUL, length returned", 0, 3, "abc", 3, "abc#####"},
      {"longer: cut, no NUL", 0, 2, "abc", -1, "ab######"},
      {"count 0", 0, 0, "abc", -1, "########"},
      {"empty text", 0, 1, "", 0, std::string("\0#######", 8)},
  };
  for (const auto& c : cases) {
    auto a = Fresh<char>();
    EXPECT_EQ(_snprintf(a.data(), c.count, "%s", c.text), c.ret) << c.name;
    EXPECT_EQ(a, c.buffer) << c.name;
    auto w = Fresh<char16_t>();
    EXPECT_EQ(_snwprintf(w.data(), c.count, u"%S", c.text), c.ret) << c.name;
    EXPECT_EQ(Widen(w), c.buffer) << c.name;
  }
  // A null buffer with count 0 only measures: "123-xy" has 6 units, NUL not counted. With a count
  // of 4, as below, the same null is an error.
  EXPECT_EQ(_snprintf(nullptr, 0, "%d-%s", 123, "xy"), 6);  // the length a caller must provide
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%d", 123), 3);
  errno = 0;
  EXPECT_EQ(_snprintf(nullptr, 4, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(FormatBounded, SprintfSTreatsCuttingAsAnError) {
  const Case cases[] = {
      {"fits", 4, 0, "abc", 3, std::string("abc\0####", 8)},
      {"no room for the NUL", 3, 0, "abc", -1, std::string("\0bc#####", 8)},
  };
  for (const auto& c : cases) {
    auto a = Fresh<char>();
    errno = 0;
    const int ra = sprintf_s(a.data(), c.size, "%s", c.text);
    EXPECT_EQ(ra, c.ret) << c.name;
    if (ra < 0) {
      EXPECT_EQ(errno, ERANGE) << c.name;
      // After a failure just the first unit is compared; the row's full buffer text is used for
      // the successes.
      EXPECT_EQ(a[0], '\0') << c.name;
    } else {
      EXPECT_EQ(a, c.buffer) << c.name;
    }
    auto w = Fresh<char16_t>();
    const int rw = swprintf_s(w.data(), c.size, u"%S", c.text);
    EXPECT_EQ(rw, c.ret) << c.name;
    EXPECT_EQ(w[0], ra < 0 ? u'\0' : u'a') << c.name;
  }
  char b[4] = "zz";
  errno = 0;
  // A size of 0 is an invalid argument (EINVAL) even with a real buffer, unlike text that is too
  // long, which gives ERANGE.
  EXPECT_EQ(sprintf_s(b, 0, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sprintf_s(nullptr, 4, "x"), -1);
}

// A cut that was asked for, by _TRUNCATE or by a count below the size, keeps the start of the text
// and returns -1. Size 4 with count 10 asks for no cut, so "abcdef" is an error and leaves an
// empty string.
TEST(FormatBounded, SnprintfSCutsToCountOrTruncateAndAlwaysTerminates) {
  const Case cases[] = {
      {"_TRUNCATE, fits", 8, _TRUNCATE, "abc", 3, std::string("abc\0####", 8)},
      {"_TRUNCATE, cut to size - 1", 4, _TRUNCATE, "abcdef", -1, std::string("abc\0####", 8)},
      {"_TRUNCATE, exactly size", 3, _TRUNCATE, "abc", -1, std::string("ab\0#####", 8)},
      {"count below size, cut", 8, 2, "abc", -1, std::string("ab\0#####", 8)},
      {"count below size, fits", 8, 3, "abc", 3, std::string("abc\0####", 8)},
      {"count 0", 8, 0, "abc", -1, std::string("\0#######", 8)},
      {"count at size, too long", 4, 10, "abcdef", -1, std::string("\0#######", 8)},
  };
  for (const auto& c : cases) {
    auto a = Fresh<char>();
    EXPECT_EQ(_snprintf_s(a.data(), c.size, c.count, "%s", c.text), c.ret) << c.name;
    // Compares just the units inside the stated size. For size 4 and count 10 that is a NUL and
    // three '#', so nothing may be left behind the NUL.
    EXPECT_EQ(a.substr(0, c.size), c.buffer.substr(0, c.size)) << c.name;
    auto w = Fresh<char16_t>();
    EXPECT_EQ(_snwprintf_s(w.data(), c.size, c.count, u"%S", c.text), c.ret) << c.name;
    EXPECT_EQ(Widen(w).substr(0, c.size), c.buffer.substr(0, c.size)) << c.name;
  }
  errno = 0;
  char b[4];
  EXPECT_EQ(_snprintf_s(b, sizeof b, 10, "%s", "abcdef"), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST(FormatBounded, WsprintfStopsAt1024Units) {
  WCHAR w[1100];
  EXPECT_EQ(wsprintfW(w, u"[0x%08X; ", 0x80046600u), 13);
  EXPECT_EQ(std::u16string(w), u"[0x80046600; ");

  const std::string long_text(2000, 'x');
  char a[1100];
  // The limit of 1024 includes the NUL, so 1023 units of text remain. The buffer has 1100, so it
  // is the limit and not the array that ends the output.
  EXPECT_EQ(wsprintfA(a, "%s", long_text.c_str()), 1023);
  EXPECT_EQ(std::string(a), long_text.substr(0, 1023));
  EXPECT_EQ(wsprintfW(w, u"%S", long_text.c_str()), 1023);
  EXPECT_EQ(w[1023], u'\0');
}

TEST(FormatBounded, RefusedFormatsWriteNothingUseful) {
  int written = 7;
  char a[16] = "untouched";
  errno = 0;
  EXPECT_EQ(_snprintf(a, sizeof a, "x%n", &written), -1);
  EXPECT_EQ(errno, EINVAL);
  // The "x" before the refused %n is dropped too, leaving an empty string instead of half a
  // result.
  EXPECT_EQ(a[0], '\0');
  EXPECT_EQ(sprintf_s(a, sizeof a, "%n", &written), -1);
  EXPECT_EQ(_snprintf_s(a, sizeof a, _TRUNCATE, "abc%"), -1);
  EXPECT_EQ(written, 7);
}
