// The answer reader between the server and the IMAP toolkit: what the toolkit gets of each FETCH
// answer (the exact bytes, as its reads would take them), item by item, whatever form the items it did
// not ask for take and wherever they stand; what it keeps of one answer; what it reads and drops.
// (Through the real toolkit and a scripted server: jov_imap_hostile_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/imap/zyjovimapanswer.h"
#include "messaging/imap/zyjovimapguard.h"

namespace {

using zy::jov::imap::AnswerReader;
using zy::jov::imap::GuardError;
using zy::jov::imap::ResponseGuard;

// A server's bytes, read as the network driver reads them; counts what it held at most at once.
struct Server {
  std::string bytes;
  size_t at = 0;
  uint64_t largestRead = 0;  // the most bytes one read asked to hold
  AnswerReader::Io Io() {
    AnswerReader::Io io;
    io.line = [this](std::string& line, bool& toolong) {
      toolong = false;
      const size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) return false;
      line = bytes.substr(at, end - at);
      at = end + 2;
      return true;
    };
    io.bytes = [this](char* out, uint64_t size) {
      if (bytes.size() - at < size) return false;
      if (out != nullptr) {
        largestRead = std::max(largestRead, size);
        std::memcpy(out, bytes.data() + at, size);
      }
      at += size;
      return true;
    };
    return io;
  }
};

// The toolkit's side of a connection: the guard and the reader that reads with it.
struct Toolkit {
  ResponseGuard guard;
  AnswerReader reader{guard};
};

// What the toolkit gets of the answers of the server's bytes to `command` (a tagged OK after them
// ends it): their lines (CR LF after each) and literals, in order, as one text; "refused: <why>"
// when the reader refuses one.
std::string Answer(const std::string& command, const std::string& bytes, uint64_t bodyLimit = 0,
                   Toolkit* keep = nullptr, Server* seen = nullptr) {
  Toolkit own;
  Toolkit& t = keep != nullptr ? *keep : own;
  Server local;
  Server& s = seen != nullptr ? *seen : local;
  const std::string done = "A1 OK done\r\n";
  s.bytes = bytes + done;
  s.at = 0;
  t.guard.Sent(command);
  AnswerReader::Io io = s.Io();
  std::string line, out;
  bool toolong = false;
  while (io.line(line, toolong)) {
    if (const GuardError error = t.guard.Line(line); error != GuardError::kNone)
      return std::string("refused: ") + zy::jov::imap::GuardErrorText(error);
    if (!t.reader.Takes()) {
      out += line + "\r\n";
      continue;
    }
    if (const char* why = t.reader.Read(line, io, bodyLimit)) return std::string("refused: ") + why;
    while (t.reader.Queued()) {
      if (const std::string* l = t.reader.Line()) {
        out += *l + "\r\n";
        t.reader.Next();
        continue;
      }
      // A literal: its bytes, as the toolkit reads them after the line that announced it.
      const uint64_t size = std::stoull(out.substr(out.rfind('{') + 1));
      std::string literal(size, '\0');
      EXPECT_TRUE(t.reader.Literal(literal.data(), size));
      out += literal;
    }
  }
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), done.size())), done);
  out.resize(out.size() - std::min(out.size(), done.size()));
  return out;
}

// A long text in a failure's message: its size and its ends.
std::string Short(const std::string& text) {
  if (text.size() <= 200) return text;
  return std::to_string(text.size()) + " bytes: " + text.substr(0, 80) + " ... " + text.substr(text.size() - 80);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The asked text, with items of every form before, between and after it, alone and in runs of 2 to
// 50: the toolkit gets the asked items, framed anew, and none of the others.
TEST(ImapAnswer, OnlyTheAskedItemsOfTheAskedMessage) {
  const std::string fetch = "A1 FETCH 3 BODY[1]\r\n";
  const std::string kept = "* 3 FETCH (UID 3 BODY[1] {7}\r\nhello\r\n)\r\n";
  const std::string literal = "BODY[2] {5000}\r\n" + std::string(5000, 'u');
  const std::string mime = "BODY[2.MIME] {500}\r\n" + std::string(500, 'm');
  struct Case {
    const char* name;
    std::string command;
    std::string server;
    std::string toolkit;
  } cases[] = {
      {"as asked", fetch, "* 3 FETCH (UID 3 BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"a literal before", fetch, "* 3 FETCH (" + literal + " UID 3 BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"a literal between", fetch, "* 3 FETCH (UID 3 " + literal + " BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"a literal after", fetch, "* 3 FETCH (UID 3 BODY[1] {7}\r\nhello\r\n " + literal + ")\r\n", kept},
      {"two literals in a row", fetch,
       "* 3 FETCH (UID 3 BODY[2] {5000}\r\n" + std::string(5000, 'x') + " BODY[3] {5000}\r\n" + std::string(5000, 'y') +
           " BODY[1] {7}\r\nhello\r\n)\r\n",
       kept},
      {"two right after the list opens", fetch,
       "* 3 FETCH (" + literal + " " + literal + " UID 3 BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"fifty in a row", fetch, "* 3 FETCH (UID 3 " + Repeat(literal + " ", 50) + "BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"a part's header and its body", fetch,
       "* 3 FETCH (UID 3 " + mime + " " + literal + " BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"quoted", fetch, "* 3 FETCH (UID 3 BODY[2] \"zz\" BODY[1] {7}\r\nhello\r\n)\r\n", kept},
      {"empty quoted", fetch, "* 3 FETCH (BODY[2] \"\" UID 3 BODY[1] {7}\r\nhello\r\n BODY[3] \"\")\r\n", kept},
      {"empty literals", fetch, "* 3 FETCH (BODY[2] {0}\r\n UID 3 BODY[1] {7}\r\nhello\r\n BODY[3] {0}\r\n)\r\n", kept},
      {"NIL and an atom", fetch, "* 3 FETCH (BODY[2] NIL UID 3 BODY[1] {7}\r\nhello\r\n BODY[3] X)\r\n", kept},
      {"a list with literals inside", fetch,
       "* 3 FETCH (ENVELOPE (NIL {3}\r\nabc NIL ((NIL NIL {4}\r\nuser \"x\"))) UID 3 BODY[1] {7}\r\nhello\r\n)\r\n",
       kept},
      {"a partial body for the whole", fetch, "* 3 FETCH (UID 3 BODY[1]<0> {7}\r\nhello\r\n)\r\n",
       "* 3 FETCH (UID 3)\r\n"},
      {"the section in lower case", fetch, "* 3 FETCH (uid 3 body[1] {7}\r\nhello\r\n)\r\n",
       "* 3 FETCH (uid 3 body[1] {7}\r\nhello\r\n)\r\n"},
      {"another message's data", fetch, "* 2 FETCH (BODY[1] \"evil\")\r\n", ""},
      {"another message's data and its flags", fetch, "* 2 FETCH (BODY[1] {4}\r\nevil UID 2 FLAGS (\\Seen))\r\n",
       "* 2 FETCH (UID 2 FLAGS (\\Seen))\r\n"},
      {"another message's NIL and empty text", fetch, "* 2 FETCH (BODY[1] NIL)\r\n* 4 FETCH (BODY[1] {0}\r\n)\r\n", ""},
      // The header request's first command: the whole header is no answer to it.
      {"the fast items", "A1 UID FETCH 3 (UID INTERNALDATE RFC822.SIZE FLAGS)\r\n",
       "* 1 FETCH (UID 3 BODY[HEADER] \"Subject: evil\" INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" " + literal +
           " " + literal + " RFC822.SIZE 80 FLAGS (\\Seen))\r\n",
       "* 1 FETCH (UID 3 INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" RFC822.SIZE 80 FLAGS (\\Seen))\r\n"},
      // By UID, the text before the UID item that names its message.
      {"by UID, the UID after the text", "A1 UID FETCH 7 BODY[1]\r\n", "* 3 FETCH (BODY[1] {7}\r\nhello\r\n UID 7)\r\n",
       "* 3 FETCH (BODY[1] {7}\r\nhello\r\n UID 7)\r\n"},
      {"by UID, another UID after the text", "A1 UID FETCH 7 BODY[1]\r\n",
       "* 3 FETCH (BODY[1] {7}\r\nhello\r\n UID 8)\r\n", "* 3 FETCH (UID 8)\r\n"},
      // A header block without its last line feed gets one.
      {"a header block's last line", "A1 FETCH 3 BODY.PEEK[HEADER.FIELDS (SUBJECT)]\r\n",
       "* 3 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {10}\r\nSubject: s)\r\n",
       "* 3 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {12}\r\nSubject: s\r\n)\r\n"},
      {"a header block as a quoted string", "A1 FETCH 3 BODY.PEEK[HEADER.FIELDS (SUBJECT)]\r\n",
       "* 3 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] \"Subject: \\\"s\\\"\")\r\n",
       "* 3 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] {14}\r\nSubject: \"s\"\r\n)\r\n"},
      // Answers of other kinds pass as they came.
      {"a list", "A1 LIST \"\" *\r\n", "* LIST () \"/\" {5}\r\nINBOX\r\n", "* LIST () \"/\" {5}\r\nINBOX\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(c.command, c.server), c.toolkit);
  }
}

// An item the toolkit does not get is read and dropped as it comes, never held, however large; an
// unasked header block too.
TEST(ImapAnswer, WhatIsDroppedIsNeverHeld) {
  Server server;
  const std::string body(50u << 20, 'b');
  const std::string answer = Answer("A1 FETCH 3 BODY[1]\r\n",
                                    "* 3 FETCH (BODY[2] {52428800}\r\n" + body + " BODY[2.MIME] {2000000}\r\n" +
                                        std::string(2000000, 'm') + " BODY[1] {2}\r\nhi)\r\n",
                                    0, nullptr, &server);
  EXPECT_EQ(Short(answer), "* 3 FETCH (BODY[1] {2}\r\nhi)\r\n");
  EXPECT_EQ(server.largestRead, 2u);
}

// An asked body longer than the fetch can use is read to its end and handed empty (counted); an asked
// BINARY body that long is refused.
TEST(ImapAnswer, AnAskedBodyOverItsBoundIsHandedEmpty) {
  Toolkit t;
  AnswerReader& reader = t.reader;
  EXPECT_EQ(Answer("A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 3 BODY[1] {11}\r\nhello world)\r\n", 10, &t),
            "* 3 FETCH (UID 3 BODY[1] {0}\r\n)\r\n");
  EXPECT_EQ(reader.TakeSkipped(), 1);
  EXPECT_EQ(Answer("A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 3 BODY[1] {10}\r\nhello worl)\r\n", 10, &t),
            "* 3 FETCH (UID 3 BODY[1] {10}\r\nhello worl)\r\n");
  EXPECT_EQ(reader.TakeSkipped(), 0);
  // Another section's, never asked, counts nothing.
  EXPECT_EQ(Answer("A1 FETCH 3 BODY[1]\r\n", "* 3 FETCH (UID 3 BODY[2] {11}\r\nhello world)\r\n", 10, &t),
            "* 3 FETCH (UID 3)\r\n");
  EXPECT_EQ(reader.TakeSkipped(), 0);
  EXPECT_EQ(Answer("A1 FETCH 3 BINARY[1]\r\n", "* 3 FETCH (BINARY[1] {11}\r\nhello world)\r\n", 10),
            "refused: a body larger than the request reads");
}

// What the toolkit may keep of one answer beyond its asked bodies is 2 MiB: a structure whose
// parameters hold 40 strings of 1 MiB is left out (counted), the rest of the answer is read and the
// other items kept; an asked body counts nothing against it. Any other answer is refused past it.
TEST(ImapAnswer, OneAnswerKeepsAtMostTwoMebibytes) {
  const std::string mebibyte = "{1048576}\r\n" + std::string(1048576, 'p');
  std::string parameters;
  for (int i = 0; i < 40; ++i) parameters += "\"N" + std::to_string(i) + "\" " + mebibyte + " ";
  const std::string structure = "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (" + parameters + ") NIL NIL \"7BIT\" 7 1)";
  Toolkit t;
  AnswerReader& reader = t.reader;
  Server server;
  EXPECT_EQ(Short(Answer("A1 FETCH 3 (ENVELOPE BODYSTRUCTURE FLAGS)\r\n",
                   "* 3 FETCH (FLAGS (\\Seen) " + structure + " ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
                         0, &t, &server)),
            "* 3 FETCH (FLAGS (\\Seen) ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
  EXPECT_EQ(reader.TakeRefused(), 1);
  EXPECT_LE(server.largestRead, 1048576u);
  // Two such strings fit: 2 MiB in all with the item's text is past it, one is not.
  const std::string one = "* 3 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"N\" " + mebibyte + ") NIL NIL \"7BIT\" 7 1))\r\n";
  EXPECT_EQ(Short(Answer("A1 FETCH 3 BODYSTRUCTURE\r\n", one, 0, &t)), Short(one));
  EXPECT_EQ(reader.TakeRefused(), 0);
  const std::string two = "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"N\" " + mebibyte + " \"M\" " + mebibyte +
                          ") NIL NIL \"7BIT\" 7 1)";
  EXPECT_EQ(Short(Answer("A1 FETCH 3 BODYSTRUCTURE\r\n", "* 3 FETCH (UID 3 " + two + ")\r\n", 0, &t)),
            "* 3 FETCH (UID 3)\r\n");
  EXPECT_EQ(reader.TakeRefused(), 1);
  // Not another message's, which is never kept.
  EXPECT_EQ(Short(Answer("A1 FETCH 3 BODYSTRUCTURE\r\n", "* 4 FETCH (UID 4 " + two + ")\r\n", 0, &t)),
            "* 4 FETCH (UID 4)\r\n");
  EXPECT_EQ(reader.TakeRefused(), 0);
  // An asked body of 3 MiB beside a header block of 1 MiB.
  const std::string bodyAndHeader = "* 3 FETCH (BODY[1] {3145728}\r\n" + std::string(3u << 20, 'b') +
                                    " BODY[HEADER] {1048576}\r\n" + std::string(1048574, 'h') + "\r\n)\r\n";
  EXPECT_EQ(Short(Answer("A1 FETCH 3 (BODY[1] BODY.PEEK[HEADER])\r\n", bodyAndHeader, 0, &t)), Short(bodyAndHeader));
  EXPECT_EQ(reader.TakeRefused(), 0);
  EXPECT_EQ(Short(Answer("A1 LIST \"\" *\r\n", "* LIST () \"/\" " + mebibyte + " " + mebibyte + "\r\n")),
            "refused: an answer larger than the library holds");
}

// The toolkit reads a literal where the answer holds one, all of it, before its next line; a read of
// more than is there, or where a line stands, is refused.
TEST(ImapAnswer, ALiteralIsReadWhereItStands) {
  ResponseGuard guard;
  guard.Sent("A1 FETCH 3 BODY[1]\r\n");
  AnswerReader reader(guard);
  Server server{"* 3 FETCH (ENVELOPE (\"d\" {3}\r\nabc NIL) BODY[1] {2}\r\nhi)\r\n"};
  std::string line;
  bool toolong = false;
  AnswerReader::Io io = server.Io();
  ASSERT_TRUE(io.line(line, toolong));
  ASSERT_EQ(guard.Line(line), GuardError::kNone);
  ASSERT_TRUE(reader.Takes());
  // ENVELOPE was not asked for.
  ASSERT_EQ(reader.Read(line, io, 0), nullptr);
  char bytes[4] = {};
  EXPECT_FALSE(reader.Literal(bytes, 2));  // a line stands first
  ASSERT_NE(reader.Line(), nullptr);
  EXPECT_EQ(*reader.Line(), "* 3 FETCH (BODY[1] {2}");
  reader.Next();
  EXPECT_EQ(reader.Line(), nullptr);
  EXPECT_EQ(reader.Lists(), 1);
  EXPECT_FALSE(reader.Literal(bytes, 3));  // more than it holds
  EXPECT_TRUE(reader.Literal(bytes, 1));
  EXPECT_TRUE(reader.Literal(bytes + 1, 1));
  EXPECT_EQ(std::string(bytes), "hi");
  ASSERT_NE(reader.Line(), nullptr);
  EXPECT_EQ(*reader.Line(), ")");
}

}  // namespace
