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
      {"NUL, DEL and C1", std::string("n\0d\x7F\xC2\x80\xC2\x85\xC2\x9F", 10), "n\\x00d\\x7F\\u0080\\u0085\\u009F"},
      {"a stray byte and the character of its value", "\x85|\xC2\x85|\x80|\xC2\x80", "\\x85|\\u0085|\\x80|\\u0080"},
      {"bidi controls", "bidi\u202Eevil\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061C",
       "bidi\\u202Eevil\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u061C"},
      {"deprecated format controls", "\u206A\u206F", "\\u206A\\u206F"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"zero-width characters", "adm\u200Bin\u200C\u200D\u2060\u2061\u2064",
       "adm\\u200Bin\\u200C\\u200D\\u2060\\u2061\\u2064"},
      {"byte order mark, soft hyphen, Mongolian vowel separator", "\uFEFFad\u00ADmin\u180E",
       "\\uFEFFad\\u00ADmin\\u180E"},
      {"prepended signs and annotations", "\u0600\u0605\u06DD\u070F\u0890\u08E2\uFFF9\uFFFB",
       "\\u0600\\u0605\\u06DD\\u070F\\u0890\\u08E2\\uFFF9\\uFFFB"},
      {"tag characters, as UTF-16 units", "flag\U000E0001\U000E0067\U000E007F",
       "flag\\uDB40\\uDC01\\uDB40\\uDC67\\uDB40\\uDC7F"},
      {"other format characters beyond the basic plane", "\U000110BD\U0001343F\U0001BCA0\U0001D173",
       "\\uD804\\uDCBD\\uD80D\\uDC3F\\uD82F\\uDCA0\\uD834\\uDD73"},
      {"the neighbours of the hidden ranges",
       "\u00A0\u00AC\u00AE\u061B\u200A\u2010\u2027\u202F\u2065\u2070\uFEFE\uFFFC\U000110BC\U0001D172\U000E0080",
       "\u00A0\u00AC\u00AE\u061B\u200A\u2010\u2027\u202F\u2065\u2070\uFEFE\uFFFC\U000110BC\U0001D172\U000E0080"},
      {"a backslash before what looks like an escape", "back\\x0Aslash", "back\\\\x0Aslash"},
      {"invalid UTF-8", "a\xFF\xC3", "a\\xFF\\xC3"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zy::utf::Shown(c.in), c.shown) << c.name;
    // The same bytes carried through UTF-16 show alike, a stray byte as the byte.
    EXPECT_EQ(zy::utf::Shown(zy::utf::ToU16KeepingBytes(c.in)), ToU16(c.shown)) << c.name;
  }
  const std::u16string unpaired = u"a" + std::u16string(1, char16_t(0xD800)) + u"b" + std::u16string(1, char16_t(0xDC01));
  EXPECT_EQ(zy::utf::Shown(unpaired), u"a\\uD800b\\uDC01");
}

namespace {

// What a reader of a shown value takes it for: "\\" a backslash, "\xNN" the byte NN, "\uNNNN" the
// UTF-16 unit NNNN (two of them a surrogate pair); anything else stands for itself.
std::string ReadBack(const std::string& shown) {
  std::string out;
  std::u16string units;  // escaped units not yet joined to the text
  const auto flush = [&] {
    out += ToU8(units);
    units.clear();
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      flush();
      out.push_back(shown[i]);
    } else if (shown[i + 1] == '\\') {
      flush();
      out.push_back('\\');
      ++i;
    } else {
      const bool isByte = shown[i + 1] == 'x';
      const size_t digits = isByte ? 2 : 4;
      const auto value = static_cast<char16_t>(std::stoul(shown.substr(i + 2, digits), nullptr, 16));
      if (isByte) {
        flush();
        out.push_back(static_cast<char>(value));
      } else {
        units.push_back(value);
      }
      i += 1 + digits;
    }
  }
  flush();
  return out;
}

}  // namespace

// Any bytes, shown, read back as exactly those bytes: a stray byte never reads as a character, nor an
// escape in the value as one of ours; so two different values never show alike. The same bytes
// carried through UTF-16 (as a database's text reaches a program) show alike.
TEST(Utf, ShownReadsBackAsTheBytesItShows) {
  const std::vector<std::string> pieces = {
      "a",  "\\",          "\\x85",       "\\u0085",         "x",           "u",           "\x85",
      "\xC2\x85", "\xC2",        "\x1B",          "\x7F",            "\xFF",        "\xFE",        "\u202E",
      "\u2028", "\u00E9",      "\xED\xA0\x80", "\xED\xB2\x85",    "\n",          "\x80",        "\xC2\x80",
      "\u200B", "\uFEFF",      "\u00AD",       "\U000E0001",      "\U000E0067",  "\\uDB40",     "\\uDC01",
      "\xF3\xA0", "\U0001F3B5", "\\xDC",        "\xEF\xBF\xBD"};
  std::mt19937 rng(91);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(0, 12);
  for (int round = 0; round < 4000; ++round) {
    std::string value;
    for (size_t n = length(rng); n > 0; --n) value += pieces[pick(rng)];
    const std::string shown = zy::utf::Shown(value);
    EXPECT_EQ(ReadBack(shown), value) << shown;
    const std::u16string carried = zy::utf::ToU16KeepingBytes(value);
    EXPECT_EQ(zy::utf::ToU8KeepingBytes(carried), value) << shown;
    EXPECT_EQ(zy::utf::Shown(carried), ToU16(shown)) << shown;
  }
  // Two aliases that differ in their stray bytes alone.
  EXPECT_NE(zy::utf::Shown(zy::utf::ToU16KeepingBytes("bad\xFFjD")), zy::utf::Shown(zy::utf::ToU16KeepingBytes("bad\xFEjD")));
}
