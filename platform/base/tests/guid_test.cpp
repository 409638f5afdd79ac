/*
 * Checks GUIDs as text, as 16 bytes and as newly made values, through both the zy helpers and the
 * COM functions. The two sets differ on purpose: ParseGuid takes text with or without braces,
 * CLSIDFromString insists on them, and each reports failure in its own way. Text and byte
 * conversions are run in both directions, so an error in one cannot be hidden by the other.
 */
#include "platform/base/guid.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/base/text.h"

namespace {

// All sixteen bytes differ, so a swapped byte or field changes the result.
const GUID kSample{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};

TEST(Guid, TextRoundTrip) {
  struct Case {
    GUID guid;
    const char16_t* text;
  };
  const Case cases[] = {
      {GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
      {kSample, u"{12345678-9ABC-DEF0-0102-030405060708}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {{0x0000000A, 0x000B, 0x000C, {0, 0x0D, 0, 0, 0, 0, 0, 0x0E}}, u"{0000000A-000B-000C-000D-00000000000E}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.text));
    EXPECT_EQ(zy::GuidToString(c.guid), c.text);
    OLECHAR buf[39];
    // 32 digits, 4 hyphens and 2 braces make 38 units; the NUL makes 39, and the returned count
    // includes it.
    ASSERT_EQ(StringFromGUID2(c.guid, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), c.text);
    GUID back{};
    ASSERT_EQ(CLSIDFromString(c.text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, c.guid));
    std::u16string lower = c.text;
    for (auto& ch : lower) ch = (ch >= u'A' && ch <= u'F') ? ch + 32 : ch;
    // Skips the opening brace and takes the 36 units up to the closing one.
    ASSERT_TRUE(zy::ParseGuid(lower.substr(1, 36), back));  // lower case, no braces
    EXPECT_EQ(back, c.guid);
  }
  OLECHAR small[38];
  // 38 units would hold the text but not its NUL, so nothing is converted and the result is 0.
  EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
}

// The first three fields are stored low byte first, so 0x12345678 becomes 78 56 34 12; the eight
// bytes of Data4 keep their order.
TEST(Guid, ByteOrderIsLittleEndianFieldsThenData4) {
  const std::array<uint8_t, 16> bytes = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(zy::GuidToBytes(kSample), bytes);
  EXPECT_EQ(zy::GuidFromBytes(bytes.data()), kSample);
  // The same bytes as a GUID's memory image on the platform it comes from.
  static_assert(sizeof(GUID) == 16);
  const uint8_t number[16] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(zy::GuidToString(zy::GuidFromBytes(number)), u"{12345678-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextIsRejected) {
  const char16_t* bad[] = {
      u"",
      u"{}",
      u"{12345678-9ABC-DEF0-0102-030405060708",   // no closing brace
      u"12345678-9ABC-DEF0-0102-030405060708}",   // no opening brace
      u"{12345678-9ABC-DEF0-0102-03040506070}",   // one digit short
      u"{12345678-9ABC-DEF0-0102-0304050607080}", // one digit long
      u"{12345678-9ABCD-EF0-0102-030405060708}",  // hyphen misplaced
      u"{12345678 9ABC-DEF0-0102-030405060708}",
      u"{12345678-9ABC-DEF0-0102-03040506070G}",
      u"{123456789ABCDEF00102030405060708}",      // no hyphens
      u" {12345678-9ABC-DEF0-0102-030405060708}",
      u"{+2345678-9ABC-DEF0-0102-030405060708}",
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(zy::ToU8(text));
    // Preset to a known value, so that a parser writing fields before it finds the error would be
    // caught.
    GUID g = kSample;
    EXPECT_FALSE(zy::ParseGuid(text, g));
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLSSTRING);
    // The same bad text gives another error code here than from CLSIDFromString.
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG);
    EXPECT_EQ(g, kSample);  // untouched
  }
  GUID g = kSample;
  EXPECT_EQ(CLSIDFromString(u"12345678-9ABC-DEF0-0102-030405060708", &g), CO_E_CLSSTRING);  // braces required
  // Null text is not an error: it succeeds and sets the null GUID over the old value.
  EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version, 4 for random; the top two bits of Data4[0] must
    // be binary 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    EXPECT_NE(g, GUID_NULL);
    seen.insert(zy::GuidToString(g));
  }
  // The set drops duplicates, so 200 entries mean 200 different texts.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_NE(zy::NewGuid(), zy::NewGuid());
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace
