/*
 * Fixes the behaviour of CQeString, from construction, joining and searching to formatting,
 * conversion to narrow text and loading from a string table. A thread through many of the tests is
 * the difference between a NULL text and a zero-length one, which compare as equal but are stored
 * differently; IsNull and IsZeroLength tell them apart, while Text compares contents alone. Most
 * behaviour is laid out in tables of input and expected text, so a new case usually needs just a
 * new row.
 */
#include "common/qestring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "testsupport/env.h"

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }
// Looks at the stored pointer, since IsEmpty is true for NULL and zero-length texts alike.
bool IsNull(const CQeString& s) { return s.GetBSTR() == nullptr; }
bool IsZeroLength(const CQeString& s) { return s.GetBSTR() != nullptr && s.GetLength() == 0; }

// The way a text was made decides its kind. A wide u"" gives a zero-length text, while a copy of
// an empty string, a count of 0 or an empty narrow string gives NULL.
TEST(QeStringTest, NullVersusZeroLength) {
  CQeString fromEmpty(u"");
  EXPECT_TRUE(IsZeroLength(fromEmpty));
  CQeString copy(fromEmpty);
  EXPECT_TRUE(IsNull(copy));
  EXPECT_TRUE(fromEmpty.IsEmpty());
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(fromEmpty.Compare(u""), 0);
  EXPECT_EQ(copy.Compare(u""), 0);
  EXPECT_FALSE(fromEmpty != copy);

  EXPECT_TRUE(IsNull(CQeString(static_cast<const WCHAR*>(nullptr))));
  EXPECT_TRUE(IsNull(CQeString(u"abc", 0)));
  EXPECT_TRUE(IsNull(CQeString("")));
  EXPECT_TRUE(IsNull(CQeString(static_cast<const char*>(nullptr))));

  CQeString s;
  // The conversion changes s itself: a NULL text becomes a zero-length one, so that the caller
  // gets a terminated string and not a null pointer.
  const WCHAR* p = s;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  EXPECT_TRUE(IsZeroLength(s));

  CQeString assigned(u"x");
  assigned = copy;  // from an empty string: NULL
  EXPECT_TRUE(IsNull(assigned));
  assigned = u"";
  EXPECT_TRUE(IsZeroLength(assigned));
  assigned = static_cast<const WCHAR*>(nullptr);
  EXPECT_TRUE(IsNull(assigned));

  // Joining two empty operands gives NULL, unlike Format and the trimming below, which leave a
  // zero-length text when nothing remains.
  CQeString joined = CQeString() + u"";
  EXPECT_TRUE(IsNull(joined));

  CQeString formatted(u"x");
  formatted.Format(u"%s", u"");
  EXPECT_TRUE(IsZeroLength(formatted));

  CQeString blanks(u"  ");
  blanks.TrimRight();
  EXPECT_TRUE(IsZeroLength(blanks));
  CQeString nothing;
  nothing.TrimLeft();
  nothing.TrimRight();
  EXPECT_TRUE(IsNull(nothing));
}

TEST(QeStringTest, AppendAndJoin) {
  CQeString ab(u"ab");
  // Source and target are the same string here, so its old text has to be read before its storage
  // is given up.
  ab += ab;
  EXPECT_EQ(Text(ab), u"abab");
  EXPECT_EQ(Text(CQeString(u"x") + CQeString(u"y")), u"xy");
  EXPECT_EQ(Text(u"<" + CQeString(u"y")), u"<y");
  EXPECT_EQ(Text(CQeString(u"y") + static_cast<const WCHAR*>(nullptr)), u"y");
  CQeString n;
  // Written as a subtraction because 2147483648 does not fit an int, and the negated literal would
  // have a wider type.
  n = -2147483647 - 1;
  EXPECT_EQ(Text(n), u"-2147483648");
}

// A negative start counts as 0 and the count stays as given, so Mid(-3,2) yields "ab"; a count
// beyond the end is cut to what is there. Where nothing is selected the result is NULL, not a
// zero-length text.
TEST(QeStringTest, ExtractionTable) {
  const CQeString s(u"abcdef");
  struct Case {
    const char* name;
    CQeString got;
    const char16_t* want;  // nullptr: a NULL text
  } cases[] = {
      {"Mid(-3,2)", s.Mid(-3, 2), u"ab"},
      {"Mid(4,10)", s.Mid(4, 10), u"ef"},
      {"Mid(7,1)", s.Mid(7, 1), nullptr},
      {"Mid(6,1)", s.Mid(6, 1), nullptr},
      {"Mid(2,-1)", s.Mid(2, -1), nullptr},
      {"Left(-1)", s.Left(-1), nullptr},
      {"Left(2)", s.Left(2), u"ab"},
      {"Right(99)", s.Right(99), u"abcdef"},
      {"Right(2)", s.Right(2), u"ef"},
      {"Right(0)", s.Right(0), nullptr},
      {"SpanIncluding", s.SpanIncluding(u"bac"), u"abc"},
      {"SpanIncluding none", s.SpanIncluding(u"x"), nullptr},
      {"SpanExcluding", s.SpanExcluding(u"dz"), u"abc"},
      {"of NULL", CQeString().Left(3), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want == nullptr) {
      EXPECT_TRUE(IsNull(c.got));
    } else {
      EXPECT_EQ(Text(c.got), c.want);
    }
  }
}

TEST(QeStringTest, SearchingAtTheEnds) {
  const CQeString s(u"a.b.c");
  EXPECT_EQ(s.Find(u'a'), 0);
  EXPECT_EQ(s.Find(u'c'), 4);
  EXPECT_EQ(s.Find(u'z'), -1);
  // The terminator is not part of the text, so it cannot be found.
  EXPECT_EQ(s.Find(u'\0'), -1);
  EXPECT_EQ(s.ReverseFind(u'.'), 3);
  EXPECT_EQ(s.Find(u".c"), 3);
  EXPECT_EQ(s.Find(u"a.b.c.d"), -1);
  EXPECT_EQ(s.Find(static_cast<const WCHAR*>(nullptr)), -1);
  // The position in the text decides, not the order of the set: b at 2 comes before c at 4.
  EXPECT_EQ(s.FindOneOf(u"cb"), 2);
  const CQeString none;
  EXPECT_EQ(none.Find(u'a'), -1);
  EXPECT_EQ(none.Find(u""), -1);
  EXPECT_EQ(none.ReverseFind(u'a'), -1);
  EXPECT_EQ(none.FindOneOf(u"a"), -1);
}

TEST(QeStringTest, Trimming) {
  struct Case {
    const char16_t* in;
    // Chooses the one end to trim. The other keeps its blanks, so " a " trimmed on the left gives
    // "a ".
    bool left;
    const char16_t* want;
  } cases[] = {
      {u"a b  ", false, u"a b"}, {u" \t x", true, u"x"}, {u"x", true, u"x"},
      {u"x", false, u"x"},       {u"\r\n", true, u""},   {u" a ", true, u"a "},
  };
  for (const Case& c : cases) {
    CQeString s(c.in);
    if (c.left) {
      s.TrimLeft();
    } else {
      s.TrimRight();
    }
    EXPECT_EQ(Text(s), c.want);
  }
}

// A defined name is replaced together with its percent signs, an undefined one vanishes with them,
// and a sign without a partner stays. Signs are paired from the left, which is why in the last row
// the text between the first two is taken as the name.
TEST(QeStringTest, ExpandEnvironment) {
  zy::testsupport::ScopedEnv var("ZY_QE_TEST_VAR", "value");
  zy::testsupport::ScopedEnv undefined("ZY_QE_UNDEFINED", std::nullopt);
  struct Case {
    const char16_t* in;
    const char16_t* want;
  } cases[] = {
      {u"%ZY_QE_UNDEFINED%\\x", u"\\x"},
      {u"50%", u"50%"},
      {u"a%ZY_QE_TEST_VAR%b", u"avalueb"},
      {u"%ZY_QE_TEST_VAR%%ZY_QE_TEST_VAR%", u"valuevalue"},
      {u"100% of %ZY_QE_TEST_VAR", u"100ZY_QE_TEST_VAR"},  // the name between two '%' is " of "
  };
  for (const Case& c : cases) {
    CQeString s(c.in);
    s.ExpandEnvironment();
    EXPECT_EQ(Text(s), c.want) << zy::ToU8(c.in);
  }
}

TEST(QeStringTest, FormatsTheSystemUses) {
  struct Case {
    const char* name;
    CQeString got;
    const char16_t* want;
  };
  auto f = [](const WCHAR* fmt, auto... args) {
    CQeString s;
    s.Format(fmt, args...);
    return s;
  };
  // The rows call f while the table is being built, so a format that is refused would throw here,
  // before the loop names the failing case.
  Case cases[] = {
      {"%s", f(u"[%s]", u"text"), u"[text]"},
      {"%s NULL", f(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
      {"%5.3s", f(u"%5.3s", u"abcdef"), u"  abc"},
      {"%c", f(u"%c", u'Z'), u"Z"},
      {"%d", f(u"%d", -42), u"-42"},
      {"%ld", f(u"%ld", static_cast<LONG>(2147483647)), u"2147483647"},
      {"%02d", f(u"%02d", 7), u"07"},
      {"%03d", f(u"%03d", 7), u"007"},
      {"%8.8x", f(u"%8.8x", 0xBEEFu), u"0000beef"},
      {"%8.8X", f(u"%8.8X", 0x80004005u), u"80004005"},
      {"%S narrow in wide", f(u"%S", "n\xC3\xA4"), u"n\u00e4"},
      {"surrogate pair", f(u"<%s>", u"\U0001F600"), u"<\U0001F600>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.got), c.want);
  }
}

TEST(QeStringTest, RefusedFormatThrowsAndKeepsTheText) {
  CQeString s(u"kept");
  for (const WCHAR* bad : {u"%y", u"50%", u"%n"}) {
    // Gives %n a valid place to write to, should it ever be carried out instead of refused.
    int count = 0;
    try {
      s.Format(bad, &count);
      ADD_FAILURE() << zy::ToU8(bad);
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG);
    }
    // The old text survives a refusal, so Format must not touch it until the whole format has been
    // accepted.
    EXPECT_EQ(Text(s), u"kept");
  }
}

TEST(QeStringTest, OutOfRangeIndexes) {
  CQeString s(u"ab");
  EXPECT_EQ(s.GetAt(1), u'b');
  // Two characters make 0 and 1 the valid indexes. Index 2, where the terminator stands, is
  // refused for reading as well as for writing.
  for (int bad : {-1, 2, 100}) {
    EXPECT_THROW(s.GetAt(bad), HRESULT);
    EXPECT_THROW(s.SetAt(bad, u'x'), HRESULT);
  }
  EXPECT_THROW(CQeString().GetAt(0), HRESULT);
}

TEST(QeStringTest, BuffersAndComparison) {
  CQeString s(u"abc");
  WCHAR* p = s.GetBuffer(10);
  p[3] = u'd';
  // This zero is needed: ReleaseBuffer without a length takes the new end from the terminator.
  // With a length, as in the later call with 2, the text is cut there instead.
  p[4] = 0;
  s.ReleaseBuffer();
  EXPECT_EQ(Text(s), u"abcd");
  s.ReleaseBuffer(2);
  EXPECT_EQ(Text(s), u"ab");
  CQeString none;
  none.ReleaseBuffer();
  EXPECT_TRUE(IsNull(none));

  EXPECT_LT(CQeString(u"a").Compare(u"b"), 0);
  EXPECT_EQ(CQeString(u"ABC").CompareNoCase(u"abc"), 0);
  EXPECT_TRUE(CQeString() < CQeString(u"a"));
  // A zero-length and a NULL text rank as equal, so neither is less than the other.
  EXPECT_FALSE(CQeString(u"") < CQeString());
}

TEST(QeStringTest, NarrowCopiesAndSurrogates) {
  CQeString s(u"a\u00e4\U0001F600");
  // The narrow form is UTF-8, so the three characters take one, two and four bytes.
  EXPECT_STREQ(s.GetAnsi(), "a\xC3\xA4\xF0\x9F\x98\x80");
  CQeString back(s.GetAnsi());
  EXPECT_EQ(Text(back), u"a\u00e4\U0001F600");
  EXPECT_EQ(back.GetLength(), 4);  // the pair counts two units

  CQeString lone(u"x\xD800y");
  EXPECT_STREQ(lone.GetAnsi(), "x\xEF\xBF\xBDy");  // an unpaired surrogate has no UTF-8 form

  CQeString none;
  EXPECT_STREQ(none.GetAnsi(), "");

  TQeAutoPtr<char> narrow;
  narrow = u"\U0001F600!";
  EXPECT_STREQ(narrow.Get(), "\xF0\x9F\x98\x80!");
}

TEST(QeStringTest, AsciiFolding) {
  CQeString s(u"\u00c4rger \u00fcber \u0152");
  // The last letter has no ASCII counterpart here and is dropped, but the space in front of it
  // stays.
  EXPECT_STREQ(s.GetAsciiText(), "Arger uber ");
  CQeString all(u"\u00c0\u00d7\u00df\u00ff\u00a9\U0001F600z");
  EXPECT_STREQ(all.GetAsciiText(), "AXsyz");
  // Room for three folded letters and the terminator. CopyAsciiText is given no size, so the
  // caller has to provide enough.
  char* out = new char[4];
  CQeString(u"\u00e9t\u00e9").CopyAsciiText(out);
  EXPECT_STREQ(out, "ete");
  delete[] out;
  EXPECT_STREQ(CQeString().GetAsciiText(), "");
}

// Each parameter shrinks to its first word plus a following & or [], so "const wchar_t *name"
// leaves just "const". The comma becomes a bar, and a missing closing bracket is added.
TEST(QeStringTest, ReduceParameterList) {
  struct Case {
    const char16_t* in;
    const char16_t* want;
  } cases[] = {
      {u"(long hr, CQeString &text)", u"(long | CQeString&)"},
      {u"()", u"()"},
      {u"(const wchar_t *name, int values[])", u"(const | int[])"},
      {u"(int a", u"(int)"},
  };
  for (const Case& c : cases) {
    CQeString out;
    CQeString::ReduceParameterList(c.in, out);
    EXPECT_EQ(Text(out), c.want);
  }
}

// Some rows are in decimal: 1033 is 0x0409, and 3082 and 20490 are 0x0C0A and 0x500A, which share
// the primary language 0x0A but get different abbreviations.
TEST(QeStringTest, LanguageAbbreviations) {
  struct Case {
    LCID lcid;
    HRESULT hr;
    const char16_t* want;
  } cases[] = {
      {0x8409, S_OK, u"ENX"}, {0x8407, E_FAIL, u""}, {0x0209, E_FAIL, u""}, {1033, S_OK, u"ENU"},
      {1031, S_OK, u"DEU"},   {3082, S_OK, u"ESN"},  {20490, S_OK, u"ESU"}, {0x041D, S_OK, u"SVE"},
      {0x081D, S_OK, u"SVF"}, {0x0804, S_OK, u"CHS"}, {0x0404, S_OK, u"CHT"}, {0x0419, S_OK, u"RUS"},
      {0x0411, S_OK, u"JPN"}, {0x0412, S_OK, u"KOR"}, {0x0009, S_OK, u"ENU"}, {0x0400, S_OK, u"ENU"},
      {0x007F, S_OK, u"IVL"}, {0x0499, E_FAIL, u""},  {0x10407, E_FAIL, u""},
  };
  for (const Case& c : cases) {
    // Starts with a text so that a failing call can be seen to replace it: the result is then
    // zero-length, neither "old" nor NULL.
    CQeString out(u"old");
    EXPECT_EQ(LcidToLanguageAbbreviation(c.lcid, out), c.hr) << c.lcid;
    EXPECT_TRUE(out.GetBSTR() != nullptr);
    EXPECT_EQ(Text(out), c.want);
  }
}

const QeStringResource kTestStrings[] = {
    {101, u"Backup of %s"},
    {102, u"0123456789012345678901234567890123456789"},  // 40 characters
};
QE_STRING_TABLE(kTestStrings);

TEST(QeStringTest, LoadStringFromTheModulesTable) {
  CQeString s(u"old");
  EXPECT_TRUE(s.LoadString(QeThisModule(), 101, 512));
  EXPECT_EQ(Text(s), u"Backup of %s");
  // The call reports success even when the entry does not exist, so a caller can tell only by the
  // empty text.
  EXPECT_TRUE(s.LoadString(nullptr, 999, 512));  // a missing entry
  EXPECT_TRUE(IsZeroLength(s));
  EXPECT_TRUE(s.LoadString(QeThisModule(), 102, 4));  // grows until the whole text fits
  EXPECT_EQ(s.GetLength(), 40);
  CQeString other(u"x");
  EXPECT_TRUE(other.LoadString(reinterpret_cast<HINSTANCE>(0x1000), 101, 512));  // another module
  EXPECT_TRUE(IsZeroLength(other));
}

}  // namespace
