// The guard that the shim's network driver puts between an IMAP server and the toolkit's parser:
// which lines it lets through, how it follows a response across literals, and the padding it puts
// after a line. (Against the real toolkit and a hostile server: jov_imap_hostile_test.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "messaging/imap/zyjovimapguard.h"

namespace {

using zy::jov::imap::GuardError;
using zy::jov::imap::GuardLimits;
using zy::jov::imap::ResponseGuard;

TEST(ImapGuard, LinesOfOneResponse) {
  struct Case {
    const char* name;
    std::string line;
    GuardError expected;
  } cases[] = {
      {"fetch", "* 1 FETCH (UID 1 FLAGS (\\Seen NonJunk) RFC822.SIZE 12)", GuardError::kNone},
      {"envelope", "* 1 FETCH (ENVELOPE (\"d\" \"a (b\\\" c\" ((NIL NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL NIL))",
       GuardError::kNone},
      {"section with a list", "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] \"x\")", GuardError::kNone},
      {"search", "* SEARCH 1 2 3", GuardError::kNone},
      {"capability", "* CAPABILITY IMAP4rev1 NAMESPACE", GuardError::kNone},
      {"status text is free", "* OK [ALERT] :( {99999999999999999999} \"", GuardError::kNone},
      {"tagged text is free", "A1 NO (no", GuardError::kNone},
      {"continuation is free", "+ (", GuardError::kNone},
      {"exists", "* 3 EXISTS", GuardError::kNone},
      {"absurd literal", "* 1 FETCH (UID 1 BODY[1] {99999999999999999999}", GuardError::kLiteralTooLarge},
      {"literal above the limit", "* 1 FETCH (BODY[1] {67108865}", GuardError::kLiteralTooLarge},
      {"literal inside a line", "* 1 FETCH (BODY[1] {5} UID 1)", GuardError::kLiteralMisplaced},
      {"literal without digits", "* 1 FETCH (BODY[1] {}", GuardError::kLiteralMisplaced},
      {"literal inside a token", "* 1 FETCH (FLAGS (a{5}", GuardError::kLiteralMisplaced},
      {"unterminated flags", "* 1 FETCH (UID 1 FLAGS (", GuardError::kUnbalanced},
      {"one too many closed", "* 1 FETCH (UID 1))", GuardError::kUnbalanced},
      {"list closed inside a quote", "* 1 FETCH (FLAGS (\"a)\")", GuardError::kUnbalanced},
      {"unterminated quote", "* 1 FETCH (ENVELOPE (\"date)", GuardError::kUnterminatedQuote},
      {"escape at the end", "* 1 FETCH (ENVELOPE (\"date\\", GuardError::kUnterminatedQuote},
      {"quote inside a token", "* 1 FETCH (FLAGS (a\"b\"))", GuardError::kQuoteMisplaced},
      {"fetch without a list", "* 1 FETCH", GuardError::kNoDataList},
      {"fetch with an atom", "* 1 FETCH UID", GuardError::kNoDataList},
      {"store without a list", "* 1 STORE x", GuardError::kNoDataList},
      {"too deep", "* 1 FETCH (X " + std::string(256, '('), GuardError::kTooDeep},
      {"a name the list ends after", "* 1 FETCH (UID)", GuardError::kMissingValue},
      {"blanks before the words", " *  1  FETCH (UID)", GuardError::kMissingValue},
      {"two blanks before the list", "* 1 FETCH  (UID 1)", GuardError::kNoDataList},
      {"a lower-case fetch", "* 1 fetch (UID)", GuardError::kMissingValue},
      {"a name the line ends after", "* 1 FETCH (UID 1 FLAGS", GuardError::kMissingValue},
      {"a name with a blank and no value", "* 1 FETCH (UID 1 FLAGS )", GuardError::kMissingValue},
      {"a list for a name", "* 1 FETCH ((UID) 1)", GuardError::kMissingValue},
      {"an empty item list", "* 1 FETCH ()", GuardError::kNone},
      {"a bare line feed", "* 1 FETCH (UID\n1)", GuardError::kLineBreak},
      {"a bare line feed after the word", "* 1 FETCH\n(UID 1)", GuardError::kLineBreak},
      {"a bare line feed in a status", "* OK a\nb", GuardError::kLineBreak},
      {"a bare carriage return in a string", "* 1 FETCH (ENVELOPE (\"a\rb\"))", GuardError::kLineBreak},
      {"store", "* 1 STORE (FLAGS (\\Seen))", GuardError::kNone},
      {"a quote run into an atom", "* 1 FETCH (ENVELOPE (\"a\"b))", GuardError::kQuoteMisplaced},
      {"an unclosed section", "* 1 FETCH (BODY[HEADER.FIELDS (X)", GuardError::kUnbalanced},
      {"a literal in a section", "* 1 FETCH (BODY[{5}", GuardError::kLiteralMisplaced},
      {"a section with a quoted name", "* 1 FETCH (BODY[HEADER.FIELDS (\"X\")] NIL)", GuardError::kNone},
      {"a number without its word", "* 1", GuardError::kNoMessageWord},
      {"a number and a blank", "* 12 ", GuardError::kNoMessageWord},
      {"a word that is no number", "* 1x", GuardError::kNone},
      {"an expunge outside a command", "* 1 EXPUNGE", GuardError::kNone},
      // A body section may be large; a header block, a string and any other literal no more than a line.
      {"body at the limit", "* 1 FETCH (UID 1 BODY[1] {67108864}", GuardError::kNone},
      {"body with an origin", "* 1 FETCH (BODY[1.2]<0> {67108864}", GuardError::kNone},
      {"whole message", "* 1 FETCH (RFC822 {67108864}", GuardError::kNone},
      {"text of a message", "* 1 FETCH (BODY[TEXT] {67108864}", GuardError::kNone},
      {"header block at its limit", "* 1 FETCH (BODY[HEADER] {1048576}", GuardError::kNone},
      {"header block above", "* 1 FETCH (BODY[HEADER] {1048577}", GuardError::kLiteralTooLarge},
      {"header fields above", "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {1048577}", GuardError::kLiteralTooLarge},
      {"part header above", "* 1 FETCH (BODY[2.MIME] {1048577}", GuardError::kLiteralTooLarge},
      {"message header above", "* 1 FETCH (RFC822.HEADER {1048577}", GuardError::kLiteralTooLarge},
      {"envelope string above", "* 1 FETCH (ENVELOPE (NIL {1048577}", GuardError::kLiteralTooLarge},
      {"literal outside fetch above", "* LIST () \"/\" {1048577}", GuardError::kLiteralTooLarge},
      {"messages at the limit", "* 1000000 EXISTS", GuardError::kNone},
      {"messages above", "* 1000001 EXISTS", GuardError::kTooManyMessages},
      {"absurd messages", "* 99999999999999999999999 exists", GuardError::kTooManyMessages},
      // Sections the toolkit reads only in the protocol's form.
      {"whole message section", "* 1 FETCH (BODY[] NIL)", GuardError::kNone},
      {"part's fields not", "* 1 FETCH (BODY[1.2.HEADER.FIELDS.NOT (A B)] NIL)", GuardError::kNone},
      {"part's mime with an origin", "* 1 FETCH (body[3.mime]<10> NIL)", GuardError::kNone},
      {"a star in a part", "* 2 FETCH (BODY[1.1* ] {13}", GuardError::kBadSection},
      {"a malformed section where a value stands", "* 4 FETCH (FLAGS X Y BODY[1.1* ] {13}", GuardError::kBadSection},
      {"data after the list", "* 4 FETCH (FLAGS X) BODY[1.1* ] {13}", GuardError::kAfterDataList},
      {"blanks after the list", "* 4 FETCH (FLAGS (\\Seen))  ", GuardError::kNone},
      {"a part ending in a dot", "* 2 FETCH (BODY[1.] NIL)", GuardError::kBadSection},
      {"part zero", "* 2 FETCH (BODY[0] NIL)", GuardError::kBadSection},
      {"mime of the message", "* 2 FETCH (BODY[MIME] NIL)", GuardError::kBadSection},
      {"fields without a list", "* 2 FETCH (BODY[HEADER.FIELDS] NIL)", GuardError::kBadSection},
      {"an unknown text", "* 2 FETCH (BODY[1.TEXTX] NIL)", GuardError::kBadSection},
      {"an origin that is no number", "* 2 FETCH (BODY[1]<x> NIL)", GuardError::kBadSection},
      // Inside a value's lists no atom holds a section, well formed or not, at any depth; a flag may.
      {"a section inside a body structure", "* 2 FETCH (BODYSTRUCTURE (\"TEXT\" BODY[1.1* ] {13}",
       GuardError::kBadSection},
      {"a well-formed section deep in a structure", "* 2 FETCH (BODYSTRUCTURE ((\"TEXT\" (BODY[1] NIL))))",
       GuardError::kBadSection},
      {"a section in an envelope", "* 2 FETCH (ENVELOPE (NIL x[1]))", GuardError::kBadSection},
      {"a bracket in a flag", "* 2 FETCH (FLAGS (\\Seen $a[b]))", GuardError::kNone},
      {"a structure of strings", "* 2 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"[x]\") NIL NIL \"7BIT\" 3 1))",
       GuardError::kNone},
      // A tagged line's status, as the toolkit reads it (up to a NUL).
      {"a tag alone", "A0002", GuardError::kNoStatus},
      {"a tag and a blank", "A0002 ", GuardError::kNoStatus},
      {"a NUL after the tag", std::string("A0002 \0OK done", 14), GuardError::kNoStatus},
      {"a tagged status", "A0002 OK done", GuardError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseGuard guard;
    EXPECT_EQ(guard.Line(c.line), c.expected);
  }
  // The nesting limit counts every open list of the response, across its lines.
  ResponseGuard deep;
  const std::string full = "* 1 FETCH (X " + std::string(255, '(') + std::string(256, ')');
  EXPECT_EQ(deep.Line(full), GuardError::kNone);
  ResponseGuard shallow(GuardLimits{.maxLiteral = 10, .maxNesting = 2});
  EXPECT_EQ(shallow.Line("* 1 FETCH (BODY[1] {10}"), GuardError::kNone);
  shallow.Literal(10);
  EXPECT_EQ(shallow.Line(" X (Y (Z)))"), GuardError::kTooDeep);
}

// A literal's bytes do not count as lines; the line after them continues the response, whose lists
// must close by its end.
TEST(ImapGuard, AResponseGoesOnAfterEachLiteralItsReaderTook) {
  ResponseGuard guard;
  EXPECT_EQ(guard.Line("* 1 FETCH (BODY[1] {5}"), GuardError::kNone);
  EXPECT_TRUE(guard.Inside());
  guard.Literal(3);
  guard.Literal(2);
  EXPECT_EQ(guard.Line(" BODY[2] {0}"), GuardError::kNone);
  EXPECT_EQ(guard.Line(" FLAGS ("), GuardError::kUnbalanced);  // the response's last line
  EXPECT_EQ(guard.OpenLists(), 1);  // before it

  ResponseGuard closed;
  EXPECT_EQ(closed.Line("* 1 FETCH (BODY[1] {2}"), GuardError::kNone);
  closed.Literal(2);
  EXPECT_EQ(closed.Line(")"), GuardError::kNone);
  EXPECT_FALSE(closed.Inside());
  EXPECT_EQ(closed.Line("* 2 FETCH (UID 2)"), GuardError::kNone);

  // A literal its reader left unread: what follows are new responses, as the reader takes them.
  ResponseGuard skipped;
  EXPECT_EQ(skipped.Line("* 9 FETCH (BODY[1] {4}"), GuardError::kNone);
  EXPECT_EQ(skipped.Line("A1 OK done"), GuardError::kNone);
  EXPECT_FALSE(skipped.Inside());
  EXPECT_EQ(skipped.Line("* 1 FETCH (UID 1)"), GuardError::kNone);
}

// An EXPUNGE is refused while a FETCH, STORE or SEARCH by message number runs: from the client's
// command to the tagged line of its tag.
TEST(ImapGuard, AnExpungeWaitsForTheEndOfACommandByMessageNumber) {
  ResponseGuard guard;
  const char* const byNumber[] = {"A1 FETCH 1 (BODY.PEEK[HEADER])\r\n", "A1 store 1 +FLAGS (\\Seen)\r\n",
                                  "A1 SEARCH UNDELETED\r\n"};
  for (const char* command : byNumber) {
    SCOPED_TRACE(command);
    guard.Sent(command);
    EXPECT_EQ(guard.Line("* 1 EXPUNGE"), GuardError::kExpungeInCommand);
    EXPECT_EQ(guard.Line("+ go on"), GuardError::kNone);
    guard.Sent("more of the command\r\n");
    EXPECT_EQ(guard.Line("A0 OK another tag"), GuardError::kNone);
    EXPECT_EQ(guard.Line("* 2 expunge"), GuardError::kExpungeInCommand);
    EXPECT_EQ(guard.Line("a1 OK done"), GuardError::kNone);
    EXPECT_EQ(guard.Line("* 1 EXPUNGE"), GuardError::kNone);
  }
  for (const char* command : {"A2 UID FETCH 1 (UID FLAGS)\r\n", "A2 NOOP\r\n", "A2 EXPUNGE\r\n"}) {
    SCOPED_TRACE(command);
    guard.Sent(command);
    EXPECT_EQ(guard.Line("* 1 EXPUNGE"), GuardError::kNone);
    EXPECT_EQ(guard.Line("A2 OK done"), GuardError::kNone);
  }
}

// Header or body text in FETCH data is taken only while a FETCH (by number or UID) runs: in the answer
// to a NOOP it is refused (flags there are taken).
TEST(ImapGuard, MessageTextComesOnlyWithAFetch) {
  ResponseGuard guard;
  const struct {
    const char* command;
    const char* line;
    GuardError expected;
  } cases[] = {
      {"A1 NOOP\r\n", "* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {8}", GuardError::kUnaskedMessageText},
      {"A1 NOOP\r\n", "* 1 FETCH (UID 1 RFC822.HEADER {8}", GuardError::kUnaskedMessageText},
      {"A1 NOOP\r\n", "* 1 FETCH (FLAGS (\\Seen) RFC822.SIZE 10)", GuardError::kNone},
      {"A1 UID STORE 1 +FLAGS (\\Seen)\r\n", "* 1 FETCH (BODY[] {8}", GuardError::kUnaskedMessageText},
      {"A1 FETCH 1 BODY.PEEK[HEADER]\r\n", "* 1 FETCH (BODY[HEADER] {8}", GuardError::kNone},
      {"A1 UID FETCH 1 BODY[1]\r\n", "* 1 fetch (UID 1 body[1] {8}", GuardError::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.line);
    guard.Sent(c.command);
    EXPECT_EQ(guard.Line(c.line), c.expected);
    guard.Literal(8);
    guard.Line(")");
    EXPECT_EQ(guard.Line("A1 OK done"), GuardError::kNone);
  }
}

TEST(ImapGuard, ThePaddingEndsEveryScanOfTheToolkit) {
  std::vector<char> padding(zyimap_guard_padding_size());
  zyimap_guard_padding(padding.data());
  ASSERT_EQ(padding.front(), '\0');
  ASSERT_EQ(padding.back(), '\0');
  // Past the first NUL: more closing parentheses than any accepted nesting, then a double quote, and
  // again.
  const std::string text(padding.begin(), padding.end());
  const size_t close = text.find(')');
  ASSERT_NE(close, std::string::npos);
  const size_t quote = text.find('"');
  ASSERT_NE(quote, std::string::npos);
  EXPECT_GT(quote - close, static_cast<size_t>(zy::jov::imap::kMaxNesting));
  EXPECT_GT(text.find(')', quote) - quote, 0u);
  EXPECT_NE(text.find('"', quote + 1), std::string::npos);
}

// Random edits of a response line over the C interface: the guard reads no byte outside a line (the
// sanitizers watch), and a data response it accepts as whole has its lists closed.
TEST(ImapGuard, BoundedFuzz) {
  const std::string sample =
      "* 1 FETCH (UID 1 FLAGS (\\Seen) ENVELOPE (\"d\" \"s\" ((NIL NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL "
      "NIL) BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 5 1) \"MIXED\") "
      "BODY[1] {5}";
  const char specials[] = "(){}\"\\ N0[]*";
  std::mt19937 rng(55);
  for (int i = 0; i < 20000; ++i) {
    std::string line = sample;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % line.size();
      switch (rng() % 3) {
        case 0: line[at] = specials[rng() % (sizeof specials - 1)]; break;
        case 1: line.resize(at); break;
        default: line.insert(at, 1, specials[rng() % (sizeof specials - 1)]); break;
      }
      if (line.empty()) line = "*";
    }
    zyimap_guard* guard = zyimap_guard_new();
    ASSERT_NE(guard, nullptr);
    const char* why = zyimap_guard_line(guard, line.c_str());
    const bool inside = zyimap_guard_inside(guard) != 0;
    zyimap_guard_free(guard);
    if (why == nullptr && !inside && line.rfind("* 1 FETCH (", 0) == 0) {
      int depth = 0;
      bool quoted = false;
      for (size_t k = 0; k < line.size(); ++k) {
        if (quoted) {
          if (line[k] == '\\') ++k;
          else if (line[k] == '"') quoted = false;
        } else if (line[k] == '"') {
          quoted = true;
        } else {
          depth += line[k] == '(' ? 1 : line[k] == ')' ? -1 : 0;
          ASSERT_GE(depth, 0) << line;
        }
      }
      ASSERT_EQ(depth, 0) << line;
    }
  }
}

}  // namespace

namespace {

// Whether the running command was refused: its tagged NO or BAD, or a continuation request it did not
// ask for (a literal's size it sent, or AUTHENTICATE, asks for one).
TEST(ImapGuard, TheRunningCommandsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::string> lines;
    bool failed;
  } cases[] = {
      {"ok", {"A1 UID FETCH 1 (UID)\r\n"}, {"* 1 FETCH (UID 1)", "A1 OK done"}, false},
      {"no", {"A1 UID FETCH 1 (UID)\r\n"}, {"A1 NO not now"}, true},
      {"bad, in lower case", {"A1 UID FETCH 1 (UID)\r\n"}, {"a1 bad what"}, true},
      {"another tag's no", {"A1 NOOP\r\n"}, {"A0 NO old", "A1 OK done"}, false},
      {"an untagged no", {"A1 NOOP\r\n"}, {"* NO warning", "A1 OK done"}, false},
      {"a continuation not asked for", {"A1 UID FETCH 1 (UID)\r\n"}, {"+ go on", "A1 OK done"}, true},
      {"a continuation asked for", {"A1 LOGIN {3}\r\n", "abc {2}\r\n", "pw\r\n"}, {"+ go", "+ go", "A1 OK in"},
       false},
      {"authenticate", {"A1 AUTHENTICATE PLAIN\r\n", "AGEAYg==\r\n"}, {"+ ", "A1 OK in"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseGuard guard;
    size_t sent = 0;
    for (const std::string& line : c.lines) {
      if (sent < c.sent.size()) guard.Sent(c.sent[sent++]);
      EXPECT_EQ(guard.Line(line), GuardError::kNone);
    }
    EXPECT_EQ(guard.TakeCommandFailed(), c.failed);
    EXPECT_FALSE(guard.TakeCommandFailed());  // taken once
  }
}

}  // namespace

namespace {

// One reading of a literal's item for the bounds and the network driver: what it is (a header block,
// a body the toolkit reads, a BINARY body, a string), and whether the running FETCH asked for it (its
// message, by number or by UID, and its section; a partial answer's origin and a field list's fields
// are no part of the section). Data of an asked section is noted; NIL is none.
TEST(ImapGuard, OneReadingOfSectionNamesAndWhatWasAsked) {
  struct Case {
    const char* command;
    const char* line;
    int kind;
    bool asked;
    bool came;  // data of an asked section came
  } cases[] = {
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[1] {8}", ZYIMAP_LITERAL_BODY, true, true},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[1]<0> {8}", ZYIMAP_LITERAL_BODY, true, true},
      {"A1 FETCH 3 BODY[1]<0.100>\r\n", "* 3 FETCH (BODY[1]<0> {8}", ZYIMAP_LITERAL_BODY, true, true},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[2] {8}", ZYIMAP_LITERAL_BODY, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 4 FETCH (UID 8 BODY[1] {8}", ZYIMAP_LITERAL_BODY, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BODY[2.MIME] {8}", ZYIMAP_LITERAL_HEADER, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BODY[1.TEXT] {8}", ZYIMAP_LITERAL_BODY, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BINARY[1] {8}", ZYIMAP_LITERAL_BINARY, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (RFC822 {8}", ZYIMAP_LITERAL_BODY, false, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[1] NIL)", ZYIMAP_LITERAL_OTHER, true, false},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[1] \"\")", ZYIMAP_LITERAL_OTHER, true, true},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 7)", ZYIMAP_LITERAL_OTHER, true, false},
      {"A1 FETCH 3 (BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])\r\n",
       "* 3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] {8}", ZYIMAP_LITERAL_HEADER, true, true},
      {"A1 FETCH 3 (BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])\r\n", "* 3 FETCH (BODY[HEADER] {8}",
       ZYIMAP_LITERAL_HEADER, false, false},
      {"A1 FETCH 3 (BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])\r\n", "* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {8}",
       ZYIMAP_LITERAL_HEADER, false, false},
      {"A1 FETCH 3 (ENVELOPE BODY RFC822.HEADER)\r\n", "* 3 FETCH (RFC822.HEADER {8}", ZYIMAP_LITERAL_HEADER, true, true},
      {"A1 FETCH 2:4,9 BODY[1.2]\r\n", "* 9 FETCH (BODY[1.2] {8}", ZYIMAP_LITERAL_BODY, true, true},
      {"A1 FETCH 2:4,9 BODY[1.2]\r\n", "* 5 FETCH (BODY[1.2] {8}", ZYIMAP_LITERAL_BODY, false, false},
      // By UID: no section asked, so no body is; one asked, of the UID its answer names first.
      {"A1 UID FETCH 7 (UID FLAGS INTERNALDATE RFC822.SIZE)\r\n", "* 3 FETCH (UID 7 BODY[] {8}",
       ZYIMAP_LITERAL_BODY, false, false},
      {"A1 UID FETCH 7 BODY[1]\r\n", "* 3 FETCH (UID 7 BODY[1] {8}", ZYIMAP_LITERAL_BODY, true, true},
      {"A1 UID FETCH 7 BODY[1]\r\n", "* 3 FETCH (UID 8 BODY[1] {8}", ZYIMAP_LITERAL_BODY, false, false},
      // A string of a structure is no message text.
      {"A1 FETCH 3 BODYSTRUCTURE\r\n", "* 3 FETCH (BODYSTRUCTURE (\"TEXT\" {8}", ZYIMAP_LITERAL_OTHER, true, false},
      // No FETCH runs: nothing is asked.
      {"A1 NOOP\r\n", "* 3 FETCH (FLAGS ({8}", ZYIMAP_LITERAL_OTHER, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.line);
    zyimap_guard* guard = zyimap_guard_new();
    ASSERT_NE(guard, nullptr);
    zyimap_guard_sent(guard, c.command, std::strlen(c.command));
    EXPECT_EQ(zyimap_guard_take_fetch_sent(guard), std::strncmp(c.command, "A1 NOOP", 7) != 0 ? 1 : 0);
    const char* why = zyimap_guard_line(guard, c.line);
    EXPECT_EQ(why, nullptr) << why;
    EXPECT_EQ(zyimap_guard_owed_kind(guard), c.kind);
    EXPECT_EQ(zyimap_guard_owed_asked(guard) != 0, c.asked);
    EXPECT_EQ(zyimap_guard_take_asked(guard) != 0, c.came);
    if (zyimap_guard_owed(guard) > 0 && c.kind != ZYIMAP_LITERAL_OTHER) {
      // The item starts where its name does: what the network driver leaves out of the line.
      const std::string line = c.line;
      const std::string item = line.substr(zyimap_guard_owed_item(guard));
      EXPECT_TRUE(item.rfind("BODY[", 0) == 0 || item.rfind("BINARY[", 0) == 0 || item.rfind("RFC822", 0) == 0) << item;
    }
    zyimap_guard_free(guard);
  }
  // The bound of a MIME header block is a header's: 1 MiB, not a body's 64 MiB.
  ResponseGuard guard;
  guard.Sent("A1 FETCH 3 BODY[1]\r\n");
  EXPECT_EQ(guard.Line("* 3 FETCH (BODY[2.MIME] {" + std::to_string(zy::jov::imap::kMaxItemLiteral + 1) + "}"),
            GuardError::kLiteralTooLarge);
}

}  // namespace
