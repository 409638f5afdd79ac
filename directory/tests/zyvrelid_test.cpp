/*
 * Pins down how CZyVrelID reads text, 32-bit numbers and VARIANTs, and how CZyVrelID_compare
 * orders ids. Text renders an id in its braced upper-case form, so a wrong byte shows up as
 * readable text.
 */
#include "directory/zyvrelid.h"

#include <gtest/gtest.h>

#include <map>

namespace {

std::u16string Text(const CZyVrelID& id) {
  std::u16string s;
  id.AsWstring(s);
  return s;
}

// Digits are taken in pairs, and input that runs short leaves the remaining bytes zero. In "A-BC"
// the separator discards the lone A, so the first byte is BC. In "ABC" the unpaired C is lost.
TEST(VrelId, TextFormsParseToTheSameBytes) {
  struct Case {
    const char* name;
    std::u16string input;
    std::u16string text;
  } cases[] = {
      {"canonical", u"{00112233-4455-6677-8899-AABBCCDDEEFF}", u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"lower case, no separators", u"00112233445566778899aabbccddeeff", u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"empty", u"", u"{00000000-0000-0000-0000-000000000000}"},
      {"braces alone", u"{}", u"{00000000-0000-0000-0000-000000000000}"},
      {"odd digit dropped", u"ABC", u"{AB000000-0000-0000-0000-000000000000}"},
      {"separator splits a pair", u"A-BC", u"{BC000000-0000-0000-0000-000000000000}"},
      {"more than 32 digits", u"00112233445566778899aabbccddeeff1234", u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"quote and percent", u"'%; drop", u"{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(CZyVrelID(c.input)), c.text) << c.name;
  EXPECT_FALSE(CZyVrelID(std::u16string(u"{}")).IsValid());
}

TEST(VrelId, NumberAndVariantForms) {
  for (uint32_t n : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    uint32_t in = n, out = 0;
    CZyVrelID id(in);
    id.AsLong(out);
    EXPECT_EQ(out, n);
    EXPECT_EQ(id.IsValid(), n != 0);
  }
  uint32_t n = 0x12345678;
  // The number lands in the first four bytes lowest byte first, and the text shows bytes in stored
  // order, so 0x12345678 reads 78563412.
  EXPECT_EQ(Text(CZyVrelID(n)), u"{78563412-0000-0000-0000-000000000000}");

  CZyVrelID id(std::u16string(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  VARIANT bstr, array, null;
  VariantInit(&bstr);
  VariantInit(&array);
  VariantInit(&null);
  null.vt = VT_NULL;
  id.AsVariantBstr(bstr);
  id.AsVariantArray(array);
  EXPECT_EQ(CZyVrelID(bstr), id);
  EXPECT_EQ(CZyVrelID(array), id);
  EXPECT_FALSE(CZyVrelID(null).IsValid());
  VariantClear(&bstr);
  VariantClear(&array);

  SAFEARRAY* four = SafeArrayCreateVector(VT_UI1, 0, 4);
  static_cast<uint8_t*>(four->pvData)[0] = 0xAB;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = four;
  EXPECT_EQ(Text(CZyVrelID(v)), u"{AB000000-0000-0000-0000-000000000000}");
  VariantClear(&v);
}

TEST(VrelId, OrdersByLittleEndianWords) {
  // Byte by byte b would come first. Read as little-endian words, a starts with 1 and b with
  // 0x0100, so a is smaller.
  CZyVrelID a(std::u16string(u"01000000")), b(std::u16string(u"00010000"));
  CZyVrelID_compare less;
  EXPECT_TRUE(less(a, b));
  EXPECT_FALSE(less(b, a));
  EXPECT_FALSE(less(a, a));
  std::map<CZyVrelID, int, CZyVrelID_compare> m{{a, 1}, {b, 2}};
  EXPECT_EQ(m.begin()->second, 1);
}

}  // namespace
