/*
 * Pins down how a 32-bit result code turns into text in three shapes: a bare literal with a found
 * flag, a bracketed form, and an unbracketed form led by the code in upper-case hex. One table
 * drives the first two from the same code, so a change in the look-up shows in both.
 */
#include "common/qehresult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }
std::u16string Text(const CQeAutoBstr& b) { return std::u16string(b.Get(), SysStringLen(b.Get())); }

// The result-code library is not installed beside the tests: interface-facility codes fall back.
TEST(QeHResultTest, LiteralsAndFallbacks) {
  struct Case {
    uint32_t code;
    bool found;
    const char16_t* literal;
    const char16_t* bracketed;
  } cases[] = {
      {0x00000000, true, u"S_OK", u"[0x00000000; S_OK]"},
      {0x00000001, true, u"S_FALSE", u"[0x00000001; S_FALSE]"},
      {0x80070057, true, u"E_INVALIDARG", u"[0x80070057; E_INVALIDARG]"},
      {0x80004005, true, u"E_FAIL", u"[0x80004005; E_FAIL]"},
      {0x80070005, true, u"E_ACCESSDENIED", u"[0x80070005; E_ACCESSDENIED]"},
      {0x8007000E, true, u"E_OUTOFMEMORY", u"[0x8007000E; E_OUTOFMEMORY]"},
      {0x80070002, true, u"The system cannot find the file specified.",
       u"[0x80070002; The system cannot find the file specified.]"},
      {0x80004003, true, u"Invalid pointer", u"[0x80004003; Invalid pointer]"},
      {0x8004FFFF, false, u"0x8004ffff", u"[0x8004FFFF; ??]"},
      {0x80046600, false, u"0x80046600", u"[0x80046600; ??]"},
      {0x00040200, false, u"0x40200", u"[0x00040200; ??]"},
      {0x88040000, false, u"0x88040000", u"[0x88040000; ??]"},
      {0x8CCC04B5, false, u"0x8ccc04b5", u"[0x8CCC04B5; ??]"},
  };
  for (const Case& c : cases) {
    // The trace shows the code in decimal: 0x80004005 appears as 2147500037.
    SCOPED_TRACE(std::to_string(c.code));
    CQeString literal;
    EXPECT_EQ(GetHResultLiteral(static_cast<HRESULT>(c.code), literal), c.found);
    EXPECT_EQ(Text(literal), c.literal);
    EXPECT_EQ(Text(FormatHResult(static_cast<HRESULT>(c.code))), c.bracketed);
  }
}

TEST(QeHResultTest, HexAndText) {
  EXPECT_EQ(Text(FormatHexNumber(0)), u"0x0");
  EXPECT_EQ(Text(FormatHexNumber(0xABCDEF)), u"0xabcdef");
  // With no text known, the separating space still stands at the end.
  EXPECT_EQ(Text(FormatHResultText(static_cast<HRESULT>(0x8004FFFF))), u"0x8004FFFF ");
  EXPECT_EQ(Text(FormatHResultText(E_FAIL)), u"0x80004005 E_FAIL");
  EXPECT_EQ(Text(FormatHResultText(static_cast<HRESULT>(0x80070002))),
            u"0x80070002 The system cannot find the file specified.");
}

}  // namespace
