/*
 * Checks message texts from the inside out: first the expansion of inserts and escapes in a single
 * text, then the parsing of a catalogue, then a module that finds its catalogue files through the
 * registry, and last the cache that hands out modules by source name. The parser and module tests
 * share kCatalogue, so changing a text there changes what several of them expect. The module tests
 * write and register their files before the module is made, because loading happens in its
 * constructor.
 */
#include "common/qemessagemodule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "common/zyregistry.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/env.h"

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }

// Message 100 stands under both languages, so the choice of language can be seen. The doubled
// backslash reaches the parser as a backslash and n, which it turns into a line break, whereas %n
// passes through the parser and is left for the formatter.
constexpr const char* kCatalogue =
    "ZY-MESSAGES 1\n"
    "# the test source's texts\n"
    "LANGUAGE 1033\n"
    "100 File %1, line %2: %3\n"
    "101 Plain text\\nwith a break%n and a hard one.\n"
    "102 Only %1 and %5 here\n"
    "1 Category one\n"
    "LANGUAGE 0x407\n"
    "100 Datei %1\n"
    "END\n";

std::u16string Format(std::u16string_view text, std::vector<std::u16string> strings, bool ignore = false,
                      DWORD width = kQeMaxWidth) {
  std::vector<const WCHAR*> p;
  // The loop variable has to be a reference: the pointers then lead into strings, which lives
  // until the call is over, and not into a copy that dies with each round.
  for (auto& s : strings) p.push_back(s.c_str());
  return QeFormatMessageText(text, p.data(), static_cast<DWORD>(p.size()), ignore, width);
}

TEST(QeMessageTextTest, Inserts) {
  // An insert number may have two digits, so %10 is the tenth string and not the first followed by
  // 0. A percent sign before a letter without a meaning is dropped, as in %x, while one at the
  // very end stays.
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> strings;
    const char16_t* expected;
  } cases[] = {
      {u"%1 and %2", {u"a", u"b"}, u"a and b"},
      {u"%2%1", {u"a", u"b"}, u"ba"},
      {u"%10!", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"ten"}, u"ten!"},
      {u"[%1!5s!][%1!-5s!][%1!.2s!]", {u"abc"}, u"[  abc][abc  ][ab]"},
      {u"%1!ls!", {u"wide"}, u"wide"},
      {u"%1!d!", {u"5"}, u"%1!d!"},                 // not a text form: left as it stands
      {u"%1 %2 %3!s!", {u"only"}, u"only %2 %3!s!"},  // more inserts than strings
      {u"100%% sure%.%!%b|%t|", {}, u"100% sure.! |\t|"},
      {u"one\r\ntwo\nthree\r\n", {}, u"one two three"},
      {u"keep%nbreak%0 never", {}, u"keep\r\nbreak"},
      {u"trailing %", {}, u"trailing %"},
      {u"%x %", {}, u"x %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.text));
    EXPECT_EQ(Format(c.text, c.strings), c.expected);
  }
  // Width 0 keeps the line breaks of the text, which kQeMaxWidth turned into spaces in the table
  // above.
  EXPECT_EQ(Format(u"a\r\nb", {}, false, 0), u"a\r\nb");
  std::u16string longText(700, u'y');  // no fixed work buffer: any length comes out whole
  EXPECT_EQ(Format(longText + u" %1", {std::u16string(600, u'z')}), longText + u" " + std::u16string(600, u'z'));
  // With inserts ignored, %1 stands although a string for it is given, but %% still shrinks to one
  // sign.
  EXPECT_EQ(Format(u"%1 %2!s! %%", {u"x"}, true), u"%1 %2!s! %");
  // Without an array the inserts stay as they are; a null entry inside an array, as below, counts
  // as an empty string instead.
  EXPECT_EQ(QeFormatMessageText(u"%1|%2", nullptr, 0, false, kQeMaxWidth), u"%1|%2");
  const WCHAR* withNull[] = {nullptr, u"b"};
  EXPECT_EQ(QeFormatMessageText(u"[%1][%2]", withNull, 2, false, kQeMaxWidth), u"[][b]");
}

TEST(QeMessageCatalogueTest, ReadsLanguagesAndRefusesBadFiles) {
  DWORD error = 0;
  auto cat = CQeMessageCatalogue::Parse(kCatalogue, error);
  ASSERT_NE(cat, nullptr);
  // Counted per language: message 100 under 1033 and under 0x407 makes two of the five.
  EXPECT_EQ(cat->MessageCount(), 5u);
  EXPECT_EQ(*cat->Find(100), u"File %1, line %2: %3");
  EXPECT_EQ(*cat->Find(100, 0x407), u"Datei %1");
  // The low ten bits hold the primary language, and both 0x407 and 0x807 give 0x07 there.
  EXPECT_EQ(*cat->Find(100, 0x807), u"Datei %1");  // the same primary language
  // Message 101 exists only under 1033, so a request for 0x407 falls back to the other language
  // rather than failing.
  EXPECT_EQ(*cat->Find(101, 0x407), u"Plain text\r\nwith a break%n and a hard one.");
  EXPECT_EQ(cat->Find(999), nullptr);

  // Two kinds of refusal are told apart. A file that starts well but stops before its END line
  // gives ERROR_HANDLE_EOF; a wrong header, a message ahead of any LANGUAGE line, a repeated
  // number, an unknown escape, invalid UTF-8 or text after END gives ERROR_BAD_FORMAT.
  struct Bad {
    const char* text;
    DWORD error;
  } bad[] = {
      {"", ERROR_BAD_FORMAT},
      {"MZ\x90\x00 not a catalogue", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 2\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\n100 before a language\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE x\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\nabc text\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\n1 a\n1 b\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\n1 bad \\q escape\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\n1 \xff\xfe\nEND\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\nEND\nmore\n", ERROR_BAD_FORMAT},
      {"ZY-MESSAGES 1\nLANGUAGE 9\n1 cut sh", ERROR_HANDLE_EOF},
  };
  for (const Bad& b : bad) {
    std::string reason;
    EXPECT_EQ(CQeMessageCatalogue::Parse(b.text, error, &reason), nullptr) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
    EXPECT_FALSE(reason.empty());
  }
  // Every cut of a real file is refused or read whole; random flips never crash the reader.
  std::string whole = kCatalogue;
  // The longest cut lacks just the newline after END, so the loop accepts a parsed catalogue as
  // well as a refusal, and checks the error code only for the latter.
  for (size_t n = 0; n < whole.size(); ++n) {
    auto part = CQeMessageCatalogue::Parse(whole.substr(0, n), error);
    if (part == nullptr) {
      EXPECT_TRUE(error == ERROR_BAD_FORMAT || error == ERROR_HANDLE_EOF);
    }
  }
  // The fixed seed makes the damaged inputs the same from run to run, so a crash can be repeated.
  std::mt19937 rng(19);
  for (int i = 0; i < 3000; ++i) {
    std::string s = whole;
    for (int k = 0; k < 3; ++k) s[rng() % s.size()] = static_cast<char>(rng());
    // The + 1 lets the full length come up too, so damaged text is also tried uncut.
    auto c = CQeMessageCatalogue::Parse(s.substr(0, rng() % (s.size() + 1)), error);
    if (c) c->Find(100);
  }
}

// Test fixtures are built anew for each test, so root_ and the files written under it are not
// shared between tests.
class QeMessageModuleTest : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = root_.path() + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its path is handed to Register. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void Register(const char16_t* source, const std::string& eventFile, const std::string& categoryFile) {
    CZyRegistry reg(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + source).c_str(), true);
    reg.SetStringValue(u"EventMessageFile", zy::ToU16(eventFile).c_str());
    // Without a category file the value is left out altogether, not written as an empty string.
    if (!categoryFile.empty()) reg.SetStringValue(u"CategoryMessageFile", zy::ToU16(categoryFile).c_str());
  }
  static bool KeyExists(const std::u16string& path) {
    CZyRegistry reg(HKEY_LOCAL_MACHINE, path.c_str(), false);
    return reg.Open(false) == ERROR_SUCCESS;
  }
  zy::TempMachineRoot root_;
};

TEST_F(QeMessageModuleTest, FormatsFromTheRegisteredCatalogue) {
  // The registered paths name %ZY_MSG_DIR%, which is expanded while the module loads, so the
  // variable has to be set before the module is made.
  zy::testsupport::ScopedEnv msgDir("ZY_MSG_DIR", root_.path());
  WriteFile("events.msg", kCatalogue);
  WriteFile("categories.msg", "ZY-MESSAGES 1\nLANGUAGE 1033\n1 Separate category\nEND\n");
  Register(u"TestSource", "%ZY_MSG_DIR%/events.msg", "%ZY_MSG_DIR%/categories.msg");
  CQeMessageModule module(u"TestSource");
  EXPECT_EQ(module.GetLoadError(), ERROR_SUCCESS);
  EXPECT_EQ(Text(module.FormatMessage(100, {u"a.cpp", u"12", u"boom"}, FALSE)), u"File a.cpp, line 12: boom");
  // The break that the parser made from the escape comes out as a space; only %n yields a hard
  // break.
  EXPECT_EQ(Text(module.FormatMessage(101, {}, FALSE)), u"Plain text with a break\r\n and a hard one.");
  // TRUE asks for a category text. The event catalogue also has a message 1, so getting "Separate
  // category" shows which of the two files was read.
  EXPECT_EQ(Text(module.FormatMessage(1, nullptr, 0, TRUE)), u"Separate category");
  EXPECT_EQ(Text(module.FormatMessage(100, nullptr, 0, FALSE)), u"File %1, line %2: %3");
  EXPECT_TRUE(module.FormatMessage(999, {}, FALSE).IsEmpty());
  EXPECT_EQ(module.Load(u"TestSource"), nullptr);  // acts once

  // The same file for both: categories come from the event file.
  Register(u"SameFile", root_.path() + "/events.msg", root_.path() + "/events.msg");
  CQeMessageModule same(u"SameFile");
  EXPECT_FALSE(same.HasCategoryFile());
  EXPECT_EQ(Text(same.FormatMessage(1, nullptr, 0, TRUE)), u"Category one");
}

TEST_F(QeMessageModuleTest, FailuresAreClearAndLeaveNoTrace) {
  std::u16string unknownKey = std::u16string(kQeEventSourceKey) + u"NoSuchSource";
  CQeMessageModule unknown(u"NoSuchSource");
  EXPECT_EQ(unknown.GetLoadError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(unknown.FormatMessage(100, {}, FALSE).IsEmpty());
  // Looking up an unregistered source must not create its key as a side effect.
  EXPECT_FALSE(KeyExists(unknownKey));

  Register(u"Corrupt", WriteFile("corrupt.msg", "ZY-MESSAGES 1\nLANGUAGE 1033\nnot a line\nEND\n"), "");
  EXPECT_EQ(CQeMessageModule(u"Corrupt").GetLoadError(), ERROR_BAD_FORMAT);
  Register(u"Cut", WriteFile("cut.msg", "ZY-MESSAGES 1\nLANGUAGE 1033\n100 half"), "");
  EXPECT_EQ(CQeMessageModule(u"Cut").GetLoadError(), ERROR_HANDLE_EOF);
  Register(u"Missing", root_.path() + "/absent.msg", "");
  EXPECT_EQ(CQeMessageModule(u"Missing").GetLoadError(), ERROR_FILE_NOT_FOUND);

  // A name is never a path: separators are refused, a dotted name is looked for beside this module.
  for (const char16_t* path : {u"..\\..\\etc\\passwd", u"/etc/passwd", u"sub/x.msg", u".hidden"}) {
    EXPECT_EQ(CQeMessageModule(path).GetLoadError(), ERROR_INVALID_NAME) << zy::ToU8(path);
  }
  // This name passes the check on its form and fails merely for want of the file, hence the
  // different error from the names above.
  EXPECT_EQ(CQeMessageModule(u"not-beside-the-tests.msg").GetLoadError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(QeMessageModuleTest, CacheKeepsOneModuleAndRetriesAFailure) {
  CQeMessageModuleCache cache;
  CQeMessageModule* first = cache.GetModule(u"Later");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->HasEventFile());
  // The source becomes loadable only after its first look-up failed. The next check relies on the
  // default retry interval being longer than the time these few lines take.
  Register(u"Later", WriteFile("later.msg", kCatalogue), "");
  // Within the retry interval the failed look-up stands, the same object both times.
  EXPECT_EQ(cache.GetModule(u"Later"), first);
  EXPECT_FALSE(first->HasEventFile());
  // At zero the retry is due at once, so the test needs no sleep.
  cache.SetRetryInterval(std::chrono::milliseconds(0));
  // The retry makes a new module; the one handed out before stays as it was, and stays valid.
  CQeMessageModule* loaded = cache.GetModule(u"Later");
  ASSERT_NE(loaded, first);
  EXPECT_TRUE(loaded->HasEventFile());
  EXPECT_FALSE(first->HasEventFile());
  EXPECT_TRUE(first->FormatMessage(100, {u"f", u"1", u"x"}, FALSE).IsEmpty());
  EXPECT_EQ(Text(loaded->FormatMessage(100, {u"f", u"1", u"x"}, FALSE)), u"File f, line 1: x");
  EXPECT_EQ(cache.GetModule(u"Later"), loaded);  // loaded: never replaced again
  EXPECT_NE(cache.GetModule(u"Other"), loaded);
}

}  // namespace
