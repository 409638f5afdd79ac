/*
 * Checks how CQeAnsiString turns wide text into UTF-8 bytes, joins and formats it, and keeps a
 * null text apart from an empty one. Objects are reused from check to check, so what a failing
 * call leaves behind is tested too.
 */
#include "common/qeansistring.h"

#include <gtest/gtest.h>

namespace {

TEST(QeAnsiStringTest, NullEmptyAndJoin) {
  EXPECT_EQ(CQeAnsiString(static_cast<const WCHAR*>(nullptr)).GetText(), nullptr);
  EXPECT_EQ(CQeAnsiString(u"").GetText(), nullptr);
  CQeAnsiString emptyNarrow("");
  ASSERT_NE(emptyNarrow.GetText(), nullptr);
  EXPECT_STREQ(emptyNarrow.GetText(), "");

  CQeAnsiString a, b;
  a += b;
  EXPECT_EQ(a.GetText(), nullptr);
  a = "ab";
  // The source is the very text being extended, so it has to stay readable until the copy is done.
  a += a;
  EXPECT_STREQ(a.GetText(), "abab");
  a = u"\u00e4\U0001F600";
  EXPECT_STREQ(a.GetText(), "\xC3\xA4\xF0\x9F\x98\x80");
  try {
    a = u"x\xDC00";  // an unpaired surrogate has no narrow form
    ADD_FAILURE();
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  EXPECT_EQ(a.GetText(), nullptr);  // the assignment had freed the text
}

TEST(QeAnsiStringTest, Formats) {
  CQeAnsiString s;
  s.Format("%s", static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.GetText(), "(null)");
  s.Format("%S|%ld|%8.8X|%c", u"w\u00e4", static_cast<LONG>(-5), 0xABCDu, 'q');
  EXPECT_STREQ(s.GetText(), "w\xC3\xA4|-5|0000ABCD|q");
  // Unlike the assignment of the unpaired surrogate above, a refused format keeps the text of the
  // last good call.
  for (const char* bad : {"%E", "tail %", "%I64d", "%hs", "%y"}) {
    try {
      s.Format(bad, 1.0);
      ADD_FAILURE() << bad;
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG);
    }
    EXPECT_STREQ(s.GetText(), "w\xC3\xA4|-5|0000ABCD|q");
  }
  s.Format("%%");
  EXPECT_STREQ(s.GetText(), "%");
}

}  // namespace

TEST(QeAnsiStringTest, LengthAndEmptiness) {
  CQeAnsiString none;
  EXPECT_EQ(none.GetLength(), 0);
  EXPECT_TRUE(none.IsEmpty());
  CQeAnsiString empty("");
  EXPECT_TRUE(empty.IsEmpty());
  // Three one-byte letters and a two-byte one: 3 + 2 = 5.
  CQeAnsiString text(u"caf\u00e9");
  EXPECT_EQ(text.GetLength(), 5) << "bytes, not characters";
  EXPECT_FALSE(text.IsEmpty());
}
