/*
 * Checks the length-prefixed strings of the Automation API: how they are laid out, how null
 * differs from empty, and what reallocation keeps or clears. The tests compare by stored length
 * rather than up to the first NUL, and free the string they end with, since a successful
 * reallocation replaces the pointer held in s.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/oleauto.h"

namespace {

// Builds the copy from the stored length, so embedded NULs survive; a null string has length 0 and
// gives an empty text.
std::u16string Text(BSTR s) { return std::u16string(s ? s : u"", SysStringLen(s)); }

TEST(Bstr, LengthPrefixTerminatorAndEmbeddedNuls) {
  BSTR s = SysAllocStringLen(u"a\0bc", 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  EXPECT_EQ(SysStringByteLen(s), 8u);
  EXPECT_EQ(Text(s), std::u16string(u"a\0bc", 4));
  // The terminator follows the four counted units and is not part of the length.
  EXPECT_EQ(s[4], u'\0');
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 8u);  // the byte length sits just before the text
  SysFreeString(s);
}

TEST(Bstr, NullIsEmptyAndEmptyIsNotNull) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
  BSTR zeroed = SysAllocStringLen(nullptr, 3);  // room for a caller to fill
  EXPECT_EQ(Text(zeroed), std::u16string(3, u'\0'));
  SysFreeString(zeroed);
}

TEST(Bstr, OddByteLengthKeepsItsBytesAndEndsInNuls) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole 16-bit unit, so the unit count rounds down while the byte count
  // stays exact.
  EXPECT_EQ(SysStringLen(s), 1u);
  const char* bytes = reinterpret_cast<const char*>(s);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(bytes[3], '\0');
  EXPECT_EQ(bytes[4], '\0');
  SysFreeString(s);
}

TEST(Bstr, ReallocationFromItsOwnTextAndToNothing) {
  BSTR s = SysAllocString(u"abcdef");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 2, 3));  // the source lies inside the old string
  EXPECT_EQ(Text(s), u"cde");
  // Source and target are the same string and 5 exceeds its length of 3, so the last two units
  // must come out as zeros, not as leftovers of "abcdef".
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 5));  // grows in place: old text kept, rest zero
  EXPECT_EQ(Text(s), std::u16string(u"cde\0\0", 5));
  ASSERT_TRUE(SysReAllocString(&s, u"xy"));
  EXPECT_EQ(Text(s), u"xy");
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(s);
}

// A string shrunk and grown again within its block: what lay past its length before never shows.
TEST(Bstr, ReallocationWithinItsRoomShowsNoOldText) {
  BSTR s = SysAllocString(u"abcdefghij");
  ASSERT_TRUE(SysReAllocStringLen(&s, u"xy", 2));
  EXPECT_EQ(Text(s), u"xy");
  EXPECT_EQ(s[2], u'\0');
  // A null source keeps the present text. If the block is reused, units 3 to 5 still hold "def"
  // from the first string and unit 6 holds "g", so both the gap and the new terminator have to be
  // written.
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 6));
  EXPECT_EQ(Text(s), std::u16string(u"xy\0\0\0\0", 6));
  EXPECT_EQ(s[6], u'\0');
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 1));
  EXPECT_EQ(Text(s), u"y");
  ASSERT_TRUE(SysReAllocStringLen(&s, u"0123456789abcdefghij0123456789", 30));  // past the block
  EXPECT_EQ(Text(s), u"0123456789abcdefghij0123456789");
  EXPECT_EQ(s[30], u'\0');
  SysFreeString(s);
}

}  // namespace
