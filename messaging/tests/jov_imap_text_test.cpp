// The IMAP back end's pieces that need no server: the text filters (in place, length kept), widening
// by charset, the mailbox name with its checks, and the internal date in UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimapmailboxname.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "testbed/imap_peer.h"
#include "testbed/temp_server.h"

namespace {

struct FilterCase {
  const char* name;
  std::string in;
  std::string out;
};

std::string Qp(std::string s) {
  CZyJovImapTextPart::FilterQuotedPrintableInPlace(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}

std::string Xml(std::string s) {
  CZyJovImapTextPart::FilterXmlInPlace(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}

TEST(ImapTextFilters, QuotedPrintableKeepsTheLengthAndPadsWithBlanks) {
  const FilterCase cases[] = {
      {"upper-case escape of =", "a=3Db", "a=  b"},
      {"lower-case escape", "a=3db", "a=  b"},
      {"soft line break", "ab=\r\ncd", "ab   cd"},
      {"escape in the last three bytes", "ab=41", "abA  "},
      {"escape cut by the end", "ab=4", "ab=4"},
      {"not hexadecimal", "a=zzb", "a=zzb"},
      {"blank between words", "one=20two", "one   two"},
  };
  for (const auto& c : cases) EXPECT_EQ(Qp(c.in), c.out) << c.name;
}

TEST(ImapTextFilters, XmlBlanksMarkupAndDecodesEntitiesInPlace) {
  const FilterCase cases[] = {
      {"tag pair around a word", "<b>word</b>", "   word    "},
      {"a < before any >", "x<<y>z", "x    z"},  // the second "<" opens the tag
      {"unclosed <", "x < y", "x   y"},
      {"&lt;", "&lt;", "<   "},
      {"upper-case entity", "&AMP;", "&    "},
      {"three-digit numeric", "&#065;", "A     "},
      {"two-digit numeric stays", "&#65;", "&#65;"},
      {"blank stops the scan", "& lt;", "& lt;"},
      {"unknown entity", "&foo;", "&foo;"},
      {"nbsp", "a&nbsp;b", "a      b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Xml(c.in), c.out) << c.name;
}

// A fetched text, how it is encoded and what GetText makes of it.
struct DecodeCase {
  const char* name;
  std::string in;
  bool qp, markup;
  const char* charset;
  std::u16string out;
};

// What GetText makes of a fetched text: escapes and entities decoded to the bytes they stand for,
// then widened by the part's charset once, so that a character of several bytes stays whole.
TEST(ImapTextFilters, DecodedToBytesThenWidenedOnce) {
  const DecodeCase cases[] = {
      {"UTF-8 escapes", "Gr=C3=BC=C3=9Fe", true, false, "utf-8", u"Gr\u00fc\u00dfe"},
      {"lower-case UTF-8 escapes", "Gr=c3=bc=c3=9fe", true, false, "UTF-8", u"Gr\u00fc\u00dfe"},
      {"a character cut by a soft line break", "Gr=C3=\r\n=BC=C3=9Fe", true, false, "utf-8", u"Gr\u00fc\u00dfe"},
      {"Latin-1 escape", "caf=E9", true, false, "iso-8859-1", u"caf\u00e9"},
      {"escape of = in upper case", "a=3Db", true, false, "", u"a=b"},
      {"soft line break", "ab=\r\ncd", true, false, "", u"abcd"},
      {"escape in the last three bytes", "ab=41", true, false, "", u"abA"},
      {"escape cut by the end", "ab=4", true, false, "", u"ab=4"},
      {"no escapes outside quoted-printable", "a=3Db", false, false, "", u"a=3Db"},
      {"numeric entity in UTF-8", "caf&#233;", false, true, "utf-8", u"caf\u00e9"},
      {"numeric entity with no charset", "R&#233;sum&#233;", false, true, "", u"R\u00e9sum\u00e9"},
      {"numeric entity in Latin-1", "caf&#233;", false, true, "iso-8859-1", u"caf\u00e9"},
      {"named entity", "a&LT;b&amp;c", false, true, "utf-8", u"a<b&c"},
      {"two-digit numeric stays", "&#65;", false, true, "utf-8", u"&#65;"},
      {"markup stays blanks", "<b>Gr\xc3\xbc\xc3\x9f</b>e", false, true, "utf-8", u"   Gr\u00fc\u00df    e"},
      {"escaped entity in quoted-printable HTML", "caf=26#233;=3Cb>", true, true, "utf-8", u"caf\u00e9   "},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(zy::jov::imap::DecodeText(c.in, c.qp, c.markup, c.charset), c.out) << c.name;
}

// The filters against the tables read the plain way (each "=" and "&" looked up in them, a scan up to
// the ";" as long as it goes), on random texts made of what they look for: the same bytes.
std::string QpByTable(std::string s) {
  const auto& escapes = EntityMapBuilder::Instance().escapeMap_;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '=') continue;
    std::string key = s.substr(i, 3);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = escapes.find(key);
    if (found == escapes.end()) continue;
    s[i] = found->second;
    s[i + 1] = s[i + 2] = ' ';
  }
  return s;
}

std::string XmlByTable(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '<') continue;
    s[i] = ' ';
    size_t j = i + 1;
    while (j < s.size() && s[j] != '>' && s[j] != '<') ++j;
    if (j < s.size() && s[j] == '>') std::fill(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(j) + 1, ' ');
  }
  const auto& entities = EntityMapBuilder::Instance().entityMap_;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') continue;
    size_t j = i + 1;
    while (j < s.size() && static_cast<signed char>(s[j]) >= 33 && s[j] != ';') ++j;
    if (j >= s.size()) continue;
    std::string key = s.substr(i, j - i + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = entities.find(key);
    if (found == entities.end()) continue;
    s[i] = found->second;
    std::fill(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(j) + 1, ' ');
  }
  return s;
}

TEST(ImapTextFilters, TheSameBytesAsTheTablesReadThePlainWay) {
  const std::string alphabet = "=&<>;#\r\n 0123456789aAbBcCdDeEfFxXlLtTgGmMpPqQuUoOsSnN\xC3\xBC\x80";
  std::mt19937 random(78);
  for (int round = 0; round < 20000; ++round) {
    std::string s(random() % 40, ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    if (round % 4 == 0) s.insert(random() % (s.size() + 1), "&#" + std::to_string(100 + random() % 156) + ";");
    if (round % 4 == 1) s.insert(random() % (s.size() + 1), "&nbsp;");
    ASSERT_EQ(Qp(s), QpByTable(s)) << round;
    ASSERT_EQ(Xml(s), XmlByTable(s)) << round;
  }
  // A long text of "&"s and no ";": one pass, not a scan to its end from each of them.
  std::string amps(1 << 20, '&');
  EXPECT_EQ(Xml(amps), amps);
}

// What GetText decodes from a fetched text: a NUL byte is a blank, in a UTF-8 text widened straight
// from the fetch as in one copied first.
TEST(ImapTextFilters, FetchedTextsHaveTheirNulBytesBlanked) {
  const DecodeCase cases[] = {
      {"UTF-8", std::string("a\0b\xC3\xBC", 5), false, false, "utf-8", u"a b\u00fc"},
      {"NUL after a lead byte", std::string("\xC3\0x", 3), false, false, "", u"\ufffd x"},
      {"Latin-1", std::string("caf\xE9\0", 5), false, false, "iso-8859-1", u"caf\u00e9 "},
      {"quoted-printable", std::string("=C3=BC\0", 7), true, false, "utf-8", u"\u00fc "},
      {"markup", std::string("<b>\0</b>", 8), false, true, "utf-8", std::u16string(8, u' ')},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(zy::jov::imap::DecodeFetchedText(c.in, c.qp, c.markup, c.charset), c.out) << c.name;
}

TEST(ImapTextFilters, WidenByCharset) {
  EXPECT_EQ(zy::jov::imap::Widen("caf\xc3\xa9", 5, "UTF-8"), u"caf\u00e9");
  EXPECT_EQ(zy::jov::imap::Widen("caf\xe9", 4, "iso-8859-1"), u"caf\u00e9");
  EXPECT_EQ(zy::jov::imap::Widen("caf\xe9", 4, ""), u"caf\ufffd");
  EXPECT_EQ(zy::jov::imap::Widen("abc", 3, "no-such-charset"), u"abc");
}

TEST(ImapMailboxName, FormsAndRefusals) {
  zy::testbed::TempServer server;
  server.SetAsMachineRoot();
  std::string mailboxName;
  ASSERT_TRUE(zy::jov::imap::FormatMailboxName(u"mail.example.com", u"svc/1234", true, mailboxName));
  EXPECT_EQ(mailboxName, "{mail.example.com:993/imap/ssl/user=\"svc/1234\"}INBOX");
  ASSERT_TRUE(zy::jov::imap::FormatMailboxName(u"mail.example.com", u"svc/1234", false, mailboxName));
  EXPECT_EQ(mailboxName, "{mail.example.com:143/imap/tls-sslv23/user=\"svc/1234\"}INBOX");
  // Only a loopback server may go without TLS, and only on port 143.
  std::string plain;
  EXPECT_FALSE(zy::jov::imap::LoopbackPlainFallback(mailboxName, plain));
  const std::pair<const char16_t*, bool> servers[] = {
      {u"127.0.0.1", true}, {u"LocalHost", true}, {u"[::1]", true}, {u"127.example.com", false}, {u"127.0.0.1.x", false}};
  for (const auto& [server, loopback] : servers) {
    ASSERT_TRUE(zy::jov::imap::FormatMailboxName(server, u"m", false, mailboxName));
    EXPECT_EQ(zy::jov::imap::LoopbackPlainFallback(mailboxName, plain), loopback) << mailboxName;
    if (loopback) {
      EXPECT_EQ(plain, "{" + zy::ToU8(server) + ":143/imap/notls/user=\"m\"}INBOX");
    }
    ASSERT_TRUE(zy::jov::imap::FormatMailboxName(server, u"m", true, mailboxName));
    EXPECT_FALSE(zy::jov::imap::LoopbackPlainFallback(mailboxName, plain)) << mailboxName;
  }

  for (const char16_t* bad : {u"a}b", u"a{b", u"a/b", u"a:1", u"a\"b", u"a\r\nb", u""})
    EXPECT_FALSE(zy::jov::imap::FormatMailboxName(bad, u"m", true, mailboxName)) << zy::testbed::kImapPortValue;
  for (const std::u16string& bad : std::vector<std::u16string>{u"a}b", u"a\"b", u"a\nb", u"{x}", std::u16string(65, u'a')})
    EXPECT_FALSE(zy::jov::imap::FormatMailboxName(u"localhost", bad, true, mailboxName));
  EXPECT_TRUE(zy::jov::imap::FormatMailboxName(u"localhost", std::u16string(64, u'a'), true, mailboxName));
  EXPECT_EQ(zy::jov::imap::MailboxIdForLogin(u"{AB-12}"), u"AB-12");

  zy::testbed::SetImapPort(server.root(), 10993);
  ASSERT_TRUE(zy::jov::imap::FormatMailboxName(u"localhost", u"m", true, mailboxName));
  EXPECT_EQ(mailboxName, "{localhost:10993/imap/ssl/user=\"m\"}INBOX");
}

// The header filter on blocks whose last line has no CR LF, or holds a NUL: the toolkit answers one
// byte more for them than it was given. Lengths 1 to 64 and around the allocator's sizes; under ASan a
// write past the copy is a failure.
TEST(ImapServerMessage, HeaderFilterKeepsToTheBlockItWasGiven) {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 64; ++n) lengths.push_back(n);
  for (size_t size : {128u, 256u, 512u, 1024u, 4096u, 65536u})
    for (size_t n = size - 9; n <= size + 1; ++n) lengths.push_back(n);
  struct Block {
    const char* what;
    std::string prefix;  // then "X:" and filler up to the length
    bool nulInside;
    std::string kept;  // what the filter keeps for "X": "" for the whole block
  };
  const std::vector<Block> blocks = {
      {"one line", "", false, ""},
      {"a line before", "Subject: a\r\n", false, ""},
      {"a NUL inside", "", true, ""},
      {"another field last", "X: a\r\n", false, "X: a\r\n"},
  };
  for (const Block& b : blocks) {
    for (size_t n : lengths) {
      std::string block = b.kept.empty() ? b.prefix + "X:" : b.prefix + "Y:";
      if (block.size() > n) continue;
      block.resize(n, 'v');
      if (b.nulInside && n >= 4) block[3] = '\0';
      SCOPED_TRACE(std::string(b.what) + ", length " + std::to_string(n));
      size_t filtered = 0;
      std::unique_ptr<char, void (*)(void*)> out(zyimap_filter_header(block.data(), block.size(), "X", &filtered),
                                                 zyimap_free);
      ASSERT_TRUE(out);
      const std::string expected = b.kept.empty() ? (b.prefix.empty() ? block : block.substr(b.prefix.size())) : b.kept;
      EXPECT_EQ(std::string(out.get(), filtered), expected);
      EXPECT_EQ(out.get()[filtered], '\0');
    }
  }
  std::u16string value;
  CZyJovImapServerMessage::Get822HeaderValue("Subject: a\r\nX-Priority: 5", "X-Priority", value);
  EXPECT_EQ(value, u"5");
}

TEST(ImapServerMessage, InternalDateInUtc) {
  // 23:30 five hours west of UTC is 04:30 of the next day; the carry crosses a year.
  const double west = zy::jov::imap::InternalDateToUtc(2026, 12, 31, 23, 30, 0, true, 5, 0);
  const double east = zy::jov::imap::InternalDateToUtc(2027, 1, 1, 0, 15, 0, false, 1, 30);
  SYSTEMTIME t{};
  ASSERT_TRUE(VariantTimeToSystemTime(west, &t));
  EXPECT_EQ(t.wYear, 2027);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 4);
  EXPECT_EQ(t.wMinute, 30);
  ASSERT_TRUE(VariantTimeToSystemTime(east, &t));
  EXPECT_EQ(t.wYear, 2026);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wHour, 22);
  EXPECT_EQ(t.wMinute, 45);
}

TEST(ImapServerMessage, NumericValueStopsAtTheFirstBlank) {
  EXPECT_EQ(CZyJovImapServerMessage::GetNumericValue(u"1 (Highest)"), 1);
  EXPECT_EQ(CZyJovImapServerMessage::GetNumericValue(u"5"), 5);
  EXPECT_EQ(CZyJovImapServerMessage::GetNumericValue(u"high"), 0);
  EXPECT_EQ(CZyJovImapServerMessage::GetNumericValue(u""), 0);
}

}  // namespace
