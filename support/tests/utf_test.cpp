#include "support/utf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using zy::utf::ToU16;
using zy::utf::ToU8;

TEST(Utf, RoundTripsOutsideTheBasicPlane) {
  const std::string s = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // A é € 🎵 z
  std::u16string w;
  ASSERT_TRUE(zy::utf::Utf8ToUtf16(s, w));
  EXPECT_EQ(w, u"A\u00E9\u20AC\U0001F3B5z");
  EXPECT_EQ(w.size(), 6u);  // the note is a surrogate pair
  std::string back;
  ASSERT_TRUE(zy::utf::Utf16ToUtf8(w, back));
  EXPECT_EQ(back, s);
}

TEST(Utf, RejectsBadInputStrictlyAndReplacesItLeniently) {
  struct Case {
    const char* name;
    std::string utf8;
  };
  const Case bad[] = {
      {"lone continuation", "a\x80"},        {"truncated sequence", "a\xE2\x82"},
      {"overlong", "\xC0\xAF"},              {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"}, {"invalid lead byte", "\xFF"},
  };
  for (const auto& c : bad) {
    std::u16string w;
    EXPECT_FALSE(zy::utf::Utf8ToUtf16(c.utf8, w)) << c.name;
    EXPECT_NE(ToU16(c.utf8).find(u'\uFFFD'), std::u16string::npos) << c.name;
  }
  const std::u16string unpaired[] = {std::u16string(1, char16_t(0xD800)), u"x" + std::u16string(1, char16_t(0xDC00))};
  for (const auto& w : unpaired) {
    std::string out;
    EXPECT_FALSE(zy::utf::Utf16ToUtf8(w, out));
    EXPECT_NE(ToU8(w).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// Runs of ASCII around other characters and around bad input come through whole and in place.
TEST(Utf, MixedTextConvertsExactlyBothWays) {
  const std::u16string wide = u"ab\u00E9cd\u20AC\U0001F3B5ef";
  const std::string narrow = "ab\xC3\xA9" "cd\xE2\x82\xAC\xF0\x9F\x8E\xB5" "ef";
  EXPECT_EQ(ToU8(wide), narrow);
  EXPECT_EQ(ToU16(narrow), wide);
  EXPECT_EQ(ToU16("ab\x80" "cd"), u"ab\uFFFDcd");
  EXPECT_EQ(ToU8(u"ab" + std::u16string(1, char16_t(0xDC00)) + u"cd"), "ab\xEF\xBF\xBD" "cd");
}

TEST(Utf, Utf8LengthIsTheLengthOfTheConversion) {
  const std::u16string texts[] = {u"", u"plain", u"A\u00E9\u20AC\U0001F3B5z", std::u16string(1, char16_t(0xDBFF)) + u"x",
                                  u"x" + std::u16string(1, char16_t(0xDC00)), std::u16string(2, char16_t(0xD800))};
  for (const auto& w : texts) EXPECT_EQ(zy::utf::Utf8Length(w), ToU8(w).size()) << ToU8(w);
}

// A shown value keeps every printable character and escapes the rest, so that it reads back whole.
TEST(Utf, ShownEscapesControlsBackslashesAndWhatIsNoText) {
  struct Case {
    const char* name;
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"plain, beyond ASCII", "J\xC3\xBCrgen \xF0\x9F\x8E\xB5 &%()", "J\xC3\xBCrgen \xF0\x9F\x8E\xB5 &%()"},
      {"a terminal colour", "esc\x1B[31mred", "esc\\x1B[31mred"},
      {"line ends and a tab", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
      {"NUL, DEL and C1", std::string("n\0d\x7F\xC2\x85\xC2\x9F", 8), "n\\x00d\\x7F\\u0085\\u009F"},
      {"a stray byte and the character of its value", "\x85|\xC2\x85", "\\x85|\\u0085"},
      {"bidi controls", "bidi\u202Eevil\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061C",
       "bidi\\u202Eevil\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u061C"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"the neighbours of the hidden ranges", "\u00A0\u061B\u200D\u2027\u202F\u2065\u2070",
       "\u00A0\u061B\u200D\u2027\u202F\u2065\u2070"},
      {"a backslash before what looks like an escape", "back\\x0Aslash", "back\\\\x0Aslash"},
      {"invalid UTF-8", "a\xFF\xC3", "a\\xFF\\xC3"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zy::utf::Shown(c.in), c.shown) << c.name;
    if (ToU16(c.in).find(u'\uFFFD') == std::u16string::npos) {  // the same text in UTF-16 shows alike
      EXPECT_EQ(zy::utf::Shown(ToU16(c.in)), ToU16(c.shown)) << c.name;
    }
  }
  const std::u16string unpaired = u"a" + std::u16string(1, char16_t(0xD800)) + u"b" + std::u16string(1, char16_t(0xDC01));
  EXPECT_EQ(zy::utf::Shown(unpaired), u"a\\uD800b\\uDC01");
}

namespace {

// What a reader of a shown value takes it for: "\\" a backslash, "\xNN" the byte NN, "\uNNNN" the
// character U+NNNN; anything else stands for itself.
std::string ReadBack(const std::string& shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
    } else if (shown[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else {
      const bool isByte = shown[i + 1] == 'x';
      const size_t digits = isByte ? 2 : 4;
      const auto value = static_cast<char16_t>(std::stoul(shown.substr(i + 2, digits), nullptr, 16));
      out += isByte ? std::string(1, static_cast<char>(value)) : ToU8(std::u16string(1, value));
      i += 1 + digits;
    }
  }
  return out;
}

}  // namespace

// Any bytes, shown, read back as exactly those bytes: a stray byte never reads as a character, nor an
// escape in the value as one of ours.
TEST(Utf, ShownReadsBackAsTheBytesItShows) {
  const std::vector<std::string> pieces = {"a", "\\", "\\x85", "\\u0085", "x", "u", "\x85", "\xC2\x85", "\xC2",
                                           "\x1B", "\x7F", "\xFF", "\u202E", "\u2028", "\u00E9", "\xED\xA0\x80", "\n"};
  std::mt19937 rng(91);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(0, 12);
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    for (size_t n = length(rng); n > 0; --n) value += pieces[pick(rng)];
    const std::string shown = zy::utf::Shown(value);
    EXPECT_EQ(ReadBack(shown), value) << shown;
  }
}
