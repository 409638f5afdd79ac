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
      {"ok, in lower case", {"A1 UID FETCH 1 (UID)\r\n"}, {"a1 ok done"}, false},
      {"a word of neither", {"A1 UID FETCH 1 (UID)\r\n"}, {"A1 OK\"text\" done"}, true},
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
  // A continuation request not asked for ends the command, as the toolkit takes it (it sends its next
  // command without the tagged line): the next one is a command of its own, whose items are asked for.
  ResponseGuard guard;
  guard.Sent("A1 FETCH 1 UID\r\n");
  EXPECT_TRUE(guard.TakeFetchSent());
  EXPECT_EQ(guard.Line("+ go on"), GuardError::kNone);
  EXPECT_TRUE(guard.TakeCommandFailed());
  guard.Sent("A2 FETCH 1 BODY.PEEK[HEADER]\r\n");
  EXPECT_TRUE(guard.TakeFetchSent());
  EXPECT_EQ(guard.Line("* 1 FETCH (BODY[HEADER] NIL)"), GuardError::kNone);
  EXPECT_EQ(guard.KeptItem("BODY[HEADER]", true), zy::jov::imap::Kept::kYes);
  EXPECT_EQ(guard.Line("A1 OK late"), GuardError::kNone);
  EXPECT_EQ(guard.Line("A2 OK done"), GuardError::kNone);
  EXPECT_FALSE(guard.TakeCommandFailed());
}

}  // namespace

namespace {

// One reading of what the running FETCH asked for, for the guard's bounds and the answer reader: an
// item of FETCH data is kept when the FETCH asked for it (its name, in any case; its section, with an
// origin or without as asked; a field list's fields are no part of it) of the message it asked about
// (by number; by UID, the UID items of the data, wherever they stand); FLAGS and UID always.
TEST(ImapGuard, OneReadingOfWhatWasAsked) {
  using zy::jov::imap::Kept;
  const char* const text = "A1 FETCH 3 BODY[1]\r\n";
  const char* const fields = "A1 FETCH 3 (BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])\r\n";
  const char* const byUid = "A1 UID FETCH 7 BODY[1]\r\n";
  struct Case {
    const char* command;
    const char* line;
    const char* item;
    Kept kept;
    int kind;
  } cases[] = {
      {text, "* 3 FETCH (UID 7 BODY[1] NIL)", "BODY[1]", Kept::kYes, ZYIMAP_LITERAL_BODY},
      {text, "* 3 FETCH (body[1] NIL)", "body[1]", Kept::kYes, ZYIMAP_LITERAL_BODY},
      {text, "* 3 FETCH (BODY[1]<0> NIL)", "BODY[1]<0>", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {"A1 FETCH 3 BODY[1]<0.100>\r\n", "* 3 FETCH (BODY[1]<0> NIL)", "BODY[1]<0>", Kept::kYes, ZYIMAP_LITERAL_BODY},
      {text, "* 3 FETCH (BODY[2] NIL)", "BODY[2]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {text, "* 4 FETCH (BODY[1] NIL)", "BODY[1]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {text, "* 4 FETCH (UID 8 FLAGS (\\Seen))", "FLAGS", Kept::kYes, ZYIMAP_LITERAL_OTHER},
      {text, "* 4 FETCH (UID 8 FLAGS (\\Seen))", "UID", Kept::kYes, ZYIMAP_LITERAL_OTHER},
      {text, "* 3 FETCH (BODY[2.MIME] NIL)", "BODY[2.MIME]", Kept::kNo, ZYIMAP_LITERAL_HEADER},
      {text, "* 3 FETCH (BODY[1.TEXT] NIL)", "BODY[1.TEXT]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {text, "* 3 FETCH (BINARY[1] NIL)", "BINARY[1]", Kept::kNo, ZYIMAP_LITERAL_BINARY},
      {text, "* 3 FETCH (RFC822 NIL)", "RFC822", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {text, "* 3 FETCH (ENVELOPE NIL)", "ENVELOPE", Kept::kNo, ZYIMAP_LITERAL_OTHER},
      {fields, "* 3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] NIL)", "BODY[HEADER.FIELDS (FROM SUBJECT)]", Kept::kYes,
       ZYIMAP_LITERAL_HEADER},
      {fields, "* 3 FETCH (Body[Header.Fields (subject)] NIL)", "Body[Header.Fields (subject)]", Kept::kYes,
       ZYIMAP_LITERAL_HEADER},
      {fields, "* 3 FETCH (BODY[HEADER] NIL)", "BODY[HEADER]", Kept::kNo, ZYIMAP_LITERAL_HEADER},
      {fields, "* 1 FETCH (BODY[HEADER.FIELDS (FROM)] NIL)", "BODY[HEADER.FIELDS (FROM)]", Kept::kNo,
       ZYIMAP_LITERAL_HEADER},
      {"A1 FETCH 3 (ENVELOPE BODY RFC822.HEADER)\r\n", "* 3 FETCH (RFC822.HEADER NIL)", "RFC822.HEADER", Kept::kYes,
       ZYIMAP_LITERAL_HEADER},
      {"A1 FETCH 3 (ENVELOPE BODY RFC822.HEADER)\r\n", "* 3 FETCH (BODYSTRUCTURE NIL)", "BODYSTRUCTURE", Kept::kYes,
       ZYIMAP_LITERAL_OTHER},
      {"A1 FETCH 3 (ENVELOPE BODY RFC822.HEADER)\r\n", "* 3 FETCH (INTERNALDATE NIL)", "INTERNALDATE", Kept::kNo,
       ZYIMAP_LITERAL_OTHER},
      {"A1 FETCH 2:4,9 BODY[1.2]\r\n", "* 9 FETCH (BODY[1.2] NIL)", "BODY[1.2]", Kept::kYes, ZYIMAP_LITERAL_BODY},
      {"A1 FETCH 2:4,9 BODY[1.2]\r\n", "* 5 FETCH (BODY[1.2] NIL)", "BODY[1.2]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      // By UID: the answer's UID items name the message, wherever they stand.
      {"A1 UID FETCH 7 (UID FLAGS INTERNALDATE RFC822.SIZE)\r\n", "* 3 FETCH (UID 7 INTERNALDATE \"x\")",
       "INTERNALDATE", Kept::kYes, ZYIMAP_LITERAL_OTHER},
      {"A1 UID FETCH 7 (UID FLAGS INTERNALDATE RFC822.SIZE)\r\n", "* 3 FETCH (UID 7 BODY[] NIL)", "BODY[]", Kept::kNo,
       ZYIMAP_LITERAL_BODY},
      {"A1 UID FETCH 7 FAST\r\n", "* 3 FETCH (UID 7 RFC822.SIZE 5)", "RFC822.SIZE", Kept::kYes, ZYIMAP_LITERAL_OTHER},
      {byUid, "* 3 FETCH (BODY[1] NIL UID 7)", "BODY[1]", Kept::kYes, ZYIMAP_LITERAL_BODY},
      {byUid, "* 3 FETCH (BODY[1] NIL UID 8)", "BODY[1]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {byUid, "* 3 FETCH (BODY[1] NIL)", "BODY[1]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      {byUid, "* 3 FETCH (UID 7 BODY[1] NIL UID 8)", "BODY[1]", Kept::kNo, ZYIMAP_LITERAL_BODY},
      // No FETCH runs: only the state a server reports unasked.
      {"A1 NOOP\r\n", "* 3 FETCH (FLAGS (\\Seen) RFC822.SIZE 4)", "RFC822.SIZE", Kept::kNo, ZYIMAP_LITERAL_OTHER},
      {"A1 NOOP\r\n", "* 3 FETCH (FLAGS (\\Seen) RFC822.SIZE 4)", "FLAGS", Kept::kYes, ZYIMAP_LITERAL_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.line + " / " + c.item);
    ResponseGuard guard;
    guard.Sent(c.command);
    EXPECT_EQ(guard.TakeFetchSent(), std::strncmp(c.command, "A1 NOOP", 7) != 0);
    ASSERT_EQ(guard.Line(c.line), GuardError::kNone);
    EXPECT_EQ(guard.KeptItem(c.item, true), c.kept);
    EXPECT_EQ(zy::jov::imap::ItemLiteralKind(c.item), c.kind);
  }
  // By UID, before the data's UID item came: kept until then.
  ResponseGuard guard;
  guard.Sent(byUid);
  ASSERT_EQ(guard.Line("* 3 FETCH (BODY[1] {5}"), GuardError::kNone);
  EXPECT_EQ(guard.KeptItem("BODY[1]", false), Kept::kUntilUid);
}

// A header block's bound: 1 MiB (as a line) for one the toolkit gets, a body's 64 MiB for one it does
// not (read and dropped as a body is).
TEST(ImapGuard, AHeaderBlockNotAskedForIsBoundAsABody) {
  const struct {
    const char* command;
    std::string line;
    GuardError expected;
  } cases[] = {
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BODY[2.MIME] {1048577}", GuardError::kNone},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BODY[2.MIME] {67108864}", GuardError::kNone},
      {"A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (BODY[2.MIME] {67108865}", GuardError::kLiteralTooLarge},
      {"A1 FETCH 3 BODY[1]\r\n", "* 4 FETCH (BODY[HEADER] {2000000}", GuardError::kNone},
      {"A1 FETCH 3 BODY[2.MIME]\r\n", "* 3 FETCH (BODY[2.MIME] {1048576}", GuardError::kNone},
      {"A1 FETCH 3 BODY[2.MIME]\r\n", "* 3 FETCH (BODY[2.MIME] {1048577}", GuardError::kLiteralTooLarge},
      {"A1 FETCH 3 BODY[HEADER]\r\n", "* 3 FETCH (BODY[HEADER] {1048577}", GuardError::kLiteralTooLarge},
      {"A1 FETCH 3 RFC822.HEADER\r\n", "* 3 FETCH (RFC822.HEADER {1048577}", GuardError::kLiteralTooLarge},
      {"A1 FETCH 3 BODY.PEEK[HEADER.FIELDS (SUBJECT)]\r\n", "* 3 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {1048577}",
       GuardError::kLiteralTooLarge},
      // By UID, not known to be another message's until its UID item.
      {"A1 UID FETCH 7 BODY[HEADER]\r\n", "* 3 FETCH (BODY[HEADER] {1048577}", GuardError::kLiteralTooLarge},
      {"A1 UID FETCH 7 BODY[HEADER]\r\n", "* 3 FETCH (UID 8 BODY[HEADER] {1048577}", GuardError::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.line);
    ResponseGuard guard;
    guard.Sent(c.command);
    EXPECT_EQ(guard.Line(c.line), c.expected);
  }
}

// "* <n> EXPUNGED" is an expunge: refused where an EXPUNGE is, and its extra letter found.
TEST(ImapGuard, ExpungedIsAnExpunge) {
  ResponseGuard guard;
  EXPECT_EQ(guard.Line("* 18 EXPUNGED"), GuardError::kNone);
  EXPECT_EQ(guard.ExpungedAt(), std::string("* 18 EXPUNGE").size());
  EXPECT_EQ(guard.Line("* 18 EXPUNGE"), GuardError::kNone);
  EXPECT_EQ(guard.ExpungedAt(), 0u);
  EXPECT_EQ(guard.Line("* 18 expunged"), GuardError::kNone);
  EXPECT_EQ(guard.ExpungedAt(), 12u);
  guard.Sent("A1 FETCH 3 BODY[1]\r\n");
  EXPECT_EQ(guard.Line("* 2 EXPUNGED"), GuardError::kExpungeInCommand);
}

}  // namespace
