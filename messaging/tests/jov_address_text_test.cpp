// Display names in sender and recipient texts: one form whatever their source (encoded words decoded,
// control characters dropped, then quoted and escaped once), and a sender header parsed as stored, so
// that no name, encoded or not, becomes the address a reply goes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovaddress.h"
#include "messaging/zyjovmessage.h"
#include "platform/base/text.h"

using namespace jovtest;

namespace {

// "x\" <evil@e.f> \"" as an encoded word, and that word encoded once more.
constexpr const char16_t* kEvilWord = u"=?UTF-8?B?eCIgPGV2aWxAZS5mPiAi?=";
constexpr const char16_t* kEvilTwice = u"=?UTF-8?B?PT9VVEYtOD9CP2VDSWdQR1YyYVd4QVpTNW1QaUFpPz0=?=";
constexpr const char16_t* kEvilQuoted = u"\"x\\\" <evil@e.f> \\\"\"";

TEST(AddressText, EveryDisplayNameTakesOneFormAndReadsBackTheAddress) {
  struct Case {
    const char* name;
    std::u16string displayName;
    std::u16string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", u"Kim Lee", u"\"Kim Lee\""},
      {"quotes and brackets", u"x\" <evil@e.f> \"", kEvilQuoted},
      {"an encoded word that decodes to quotes and brackets", kEvilWord, kEvilQuoted},
      {"the same word encoded twice", kEvilTwice, kEvilQuoted},
      {"CR LF", u"Kim\r\nBcc: evil@e.f", u"\"KimBcc: evil@e.f\""},
      {"CR LF in an encoded word", u"=?UTF-8?B?S2ltDQpCY2M6IGV2aWxAZS5m?=", u"\"KimBcc: evil@e.f\""},
      {"tab, DEL, a C1 control, a NUL", std::u16string(u"a\tb\x7F" u"c\x85" u"d") + u'\0' + u"e", u"\"abcde\""},
      {"an unterminated word stays", u"=?UTF-8?B?eCIg", u"\"=?UTF-8?B?eCIg\""},
      {"backslash", u"back\\slash", u"\"back\\\\slash\""},
      {"beyond ASCII", u"J\u00fcrgen", u"\"J\u00fcrgen\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZyJovQuotedName(c.displayName), c.quoted);
    CZyJovAddress address(c.displayName, u"Kim@X.example");
    std::u16string text;
    address.ToString(text);
    EXPECT_EQ(text, c.quoted + u" <kim@x.example>");
    EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos);
    CZyJovAddress back;
    ASSERT_EQ(back.Set(text), S_OK);
    EXPECT_EQ(back.GetRFC822Address(), u"kim@x.example");
  }
}

// A sender header is parsed as it is stored; its display name alone is decoded, when it is read.
TEST(AddressText, TheSenderAddressComesFromTheHeadersAddressField) {
  struct Case {
    const char* name;
    std::u16string header;
    std::u16string displayName;
  };
  const std::vector<Case> cases = {
      {"a quoted encoded word", u"\"" + std::u16string(kEvilWord) + u"\" <Real@X.example>", u"x\" <evil@e.f> \""},
      {"an unquoted encoded word, as a server's From field has it", u"=?UTF-8?B?eCA8ZXZpbEBlLmY+IA==?= <real@x.example>",
       u"x <evil@e.f> "},
      {"an unterminated word", u"=?UTF-8?B?eCIgPGV2aWxAZS5m <real@x.example>", u"=?UTF-8?B?eCIgPGV2aWxAZS5m"},
      {"the library's own header form", std::u16string(kEvilQuoted) + u" <real@x.example>", u"x\" <evil@e.f> \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZyJovMessage message;
    VARIANT v = Text(c.header.c_str());
    message.SetHeader(CZyJovMessage::HDR_SENDER, &v);
    VariantClear(&v);
    CZyJovAddress sender;
    ASSERT_EQ(message.GetSender(sender), S_OK);
    EXPECT_EQ(sender.GetRFC822Address(), u"real@x.example");
    EXPECT_EQ(sender.GetDisplayName(), c.displayName);
    // A reply names it in the one form: the same address again.
    std::u16string text;
    sender.ToString(text);
    CZyJovAddress again;
    ASSERT_EQ(again.Set(text), S_OK);
    EXPECT_EQ(again.GetRFC822Address(), u"real@x.example");
  }
}

// A bare sender address written with a comment, as RFC 5322 lets a mail client write it, names the
// address alone: a reply goes there. A "(" inside a quoted local part is the address's own.
TEST(AddressText, ABareAddressLeavesItsCommentsOut) {
  const struct {
    const char16_t* text;
    const char16_t* address;
  } cases[] = {
      {u"Pat@Example.com (Pat)", u"pat@example.com"},
      {u"  pat(work)@example.com (Pat (nested)) ", u"pat@example.com"},
      {u"\"a (b)\"@example.com", u"\"a (b)\"@example.com"},
      {u"pat@example.com", u"pat@example.com"},
  };
  for (const auto& c : cases) {
    CZyJovAddress address(u"Kept", u"");
    ASSERT_EQ(address.Set(c.text), S_OK);
    EXPECT_EQ(address.GetRFC822Address(), c.address) << zy::ToU8(c.text);
    EXPECT_EQ(address.GetDisplayName(), u"Kept");
  }
}

}  // namespace
