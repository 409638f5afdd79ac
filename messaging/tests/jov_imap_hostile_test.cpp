// The IMAP back end against a hostile server (the scripted peer, testbed/imap_fault_peer.py): answers
// that the IMAP toolkit's parser cannot take end their request in the back end's failure codes, and
// this process (under the sanitizers) goes on. One scripted peer for the program; the cases run in
// one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/zyjovcodes.h"
#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/imap_peer.h"
#include "testbed/imap_session.h"

// The toolkit's parser loses what it parsed of a malformed answer (a second copy of a section, a
// string of a list it gave up on, the line before a literal in extension data): those few bytes per
// answer are the toolkit's own leaks, not this library's, and the leak checker is told so: what its
// parser allocated, and the lines the network driver handed it (they are the toolkit's from then on).
// Every other leak still fails the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\nleak:zyimap_padded\n"; }

namespace {

using zy::testbed::ImapFaultPeer;

// The library's lines, from every thread.
class Lines : public zy::jov::DiagnosticSink {
 public:
  Lines() { zy::jov::SetDiagnosticSink(this); }
  ~Lines() override { zy::jov::SetDiagnosticSink(nullptr); }
  // Every flag, but the trace while `traced` is false.
  bool IsEnabled(LONG level) override { return level != JOV_TRACE || traced.load(); }
  void Write(LONG level, const std::u16string& line) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (std::getenv("ZY_IMAP_TEST_LINES") != nullptr && level >= 18) std::fprintf(stderr, "%s\n", zy::ToU8(line).c_str());
    lines_.push_back(line);
  }
  std::atomic<bool> traced{true};

  size_t Count(const std::u16string& part) {
    std::lock_guard<std::mutex> hold(mu_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::u16string& l) { return l.find(part) != std::u16string::npos; });
  }

 private:
  std::mutex mu_;
  std::vector<std::u16string> lines_;
};

class ImapHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovhostile", u"Pw-2718x");
    ASSERT_EQ(SetDbCredentials(u"jovhostile", u"Pw-2718x"), S_OK);
    ASSERT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", 4000), S_OK);
    lines_ = new Lines();
    peer_ = new ImapFaultPeer(zy::dbtest::Server().root() / "imap-fault-peer");
    zy::testbed::SetImapPort(zy::dbtest::Server().root(), peer_->port());
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete lines_;
    lines_ = nullptr;
  }

  // A mailbox on the peer (this machine: no TLS), and its message of UID 1.
  static TZyJovCountedPtr<CZyJovMailbox> Open() {
    TZyJovCountedPtr<CZyJovMailbox> mailbox;
    EXPECT_EQ(ZyJovCreateImapMailbox(nullptr, u"{H1}", true, true, u"127.0.0.1", nullptr, u"unused", u"pw", false,
                                     mailbox),
              S_OK);
    return mailbox;
  }
  static CZyJovImapServerMessage* First(CZyJovMailbox& mailbox) {
    CZyJovFolder* inbox = nullptr;
    EXPECT_EQ(mailbox.GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
    CZyJovMessageSet set;
    EXPECT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), S_OK);
    return set.AsVector().size() == 1 ? dynamic_cast<CZyJovImapServerMessage*>(set.AsVector()[0]) : nullptr;
  }

  static ImapFaultPeer* peer_;
  static Lines* lines_;
};

ImapFaultPeer* ImapHostile::peer_ = nullptr;
Lines* ImapHostile::lines_ = nullptr;

// Also with a line of the longest length the network driver takes before every FETCH answer.
TEST_F(ImapHostile, AWellBehavedPeerServesItsMessage) {
  const std::string longest = "long " + std::to_string(ZYIMAP_MAX_LINE - std::strlen("* OK "));
  for (const std::string& fault : {std::string(), longest}) {
    SCOPED_TRACE(fault);
    peer_->SetFault(fault);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    unsigned int parts = 0;
    ASSERT_EQ(m->GetSubPartCount(parts), S_OK);
    ASSERT_EQ(parts, 1u);
    CZyJovPart* part = nullptr;
    ASSERT_EQ(m->GetSubPart(0, &part), S_OK);
    auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
    ASSERT_NE(text, nullptr);
    std::u16string body;
    EXPECT_EQ(text->GetText(body), S_OK);
    EXPECT_EQ(body, u"hello\r\n");
  }
}

// What the toolkit's parser would crash on, or read past its buffer for: the network driver ends the
// connection at each such answer, its request fails (as at the toolkit's fatal error, E_FAIL) with the
// mailbox, and this process goes on.
TEST_F(ImapHostile, AnswersTheToolkitCannotTakeFailTheirRequest) {
  const struct {
    const char* fault;
    const char16_t* why;
  } cases[] = {
      {"literal", u"a literal larger than the library reads"},
      {"flags", u"lists that are not closed, or closed more often than opened"},
      {"deep 5000", u"lists nested deeper than the library reads"},
      {"deep 100000", u"lists nested deeper than the library reads"},
      // One byte over the longest line, outside any literal: never held whole.
      {"long 1048572", u"a line longer than the library reads"},
      // A message number whose word the toolkit would read from nowhere.
      {"before * 1\\r\\n", u"a message number without its data"},
      {"before * 1 \\r\\n", u"a message number without its data"},
      {"before * 1\\x00 FETCH (UID 1)\\r\\n", u"a message number without its data"},
      // The connection ends 3 bytes into a literal of 14: the toolkit's buffer is never left unterminated.
      {"on ENVELOPE close * 1 FETCH (UID 1 ENVELOPE ({14}\\r\\nabc", u"the connection ended inside a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    peer_->SetFault(c.fault);
    const size_t before = lines_->Count(c.why);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FetchSubParts(), E_FAIL);
    EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_CONNECT_FAILED);  // the mailbox has failed
    EXPECT_EQ(lines_->Count(c.why), before + 1);
  }
}

}  // namespace

namespace {

// The part tree takes 100 levels of sections: a structure one level deeper (within what the network
// driver lets through) makes no tree and fails with the fetch's code, and the mailbox goes on.
TEST_F(ImapHostile, APartTreeDeeperThanItsLimitFailsAndTheMailboxGoesOn) {
  struct Case {
    const char* fault;
    HRESULT expected;
    size_t leafDepth;
  } cases[] = {{"deep 100", S_OK, 100}, {"deep 101", E_JOV_IMAP_FETCH_FAILED, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    peer_->SetFault(c.fault);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FetchSubParts(), c.expected);
    size_t depth = 0;
    CZyJovPart* part = nullptr;
    for (auto* at = static_cast<CZyJovMultiPart*>(m); at->GetSubPart(0, &part) == S_OK && part != nullptr;) {
      depth = part->GetPosition().size();
      at = dynamic_cast<CZyJovMultiPart*>(part);
      if (at == nullptr) break;
    }
    EXPECT_EQ(depth, c.leafDepth);
    EXPECT_EQ(m->FetchAllHeaders(), S_OK);
  }
}

// A fetch that finds no structure because the server went away under it: the connection is lost,
// and with it the mailbox, for good (unlike a structure the server simply does not have).
TEST_F(ImapHostile, AConnectionLostUnderAFetchFailsTheMailbox) {
  peer_->SetFault("raw * 1 FETCH (UID 1)\\r\\n");  // no structure, then the peer hangs up
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FetchSubParts(), E_JOV_IMAP_CONNECT_FAILED);
  EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_CONNECT_FAILED);
  EXPECT_TRUE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
}

// A SEARCH answer the server adds to the answers of later commands: no search waits for it, so it is
// dropped (and logged at the trace flag), and the next search gets its own answer.
TEST_F(ImapHostile, ASearchAnswerOutsideASearchIsDropped) {
  peer_->SetFault("after * SEARCH 1\\r\\n");
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);  // a search ran, and ended
  ASSERT_NE(m, nullptr);
  const std::u16string dropped = u"the TLS result list is not allocated";
  const size_t before = lines_->Count(dropped);
  EXPECT_EQ(m->FetchAllHeaders(), S_OK);
  EXPECT_EQ(m->FetchSubParts(), S_OK);
  EXPECT_GE(lines_->Count(dropped), before + 2);
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  int count = 0;
  EXPECT_EQ(inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count), S_OK);
  EXPECT_EQ(count, 1);
}

// What the server answers around the header fetch. An EXPUNGE while the FETCH by message number runs
// is refused (the toolkit would free the message's entry under it); during a UID command it is allowed,
// and the message is gone. A server that says BYE and closes loses the mailbox's connection.
TEST_F(ImapHostile, AnswersAroundTheHeaderFetch) {
  const struct {
    const char* fault;
    HRESULT first, next;
  } cases[] = {
      {"on HEADER.FIELDS before * 1 EXPUNGE\\r\\n", E_FAIL, E_JOV_IMAP_CONNECT_FAILED},
      {"on HEADER.FIELDS after * 1 EXPUNGE\\r\\n", E_FAIL, E_JOV_IMAP_CONNECT_FAILED},
      {"on INTERNALDATE before * 1 EXPUNGE\\r\\n", E_JOV_IMAP_FETCH_FAILED, E_JOV_IMAP_FETCH_FAILED},
      {"on HEADER.FIELDS close * BYE going away\\r\\n", E_JOV_IMAP_CONNECT_FAILED, E_JOV_IMAP_CONNECT_FAILED},
  };
  const std::u16string refused = u"an EXPUNGE while a FETCH, STORE or SEARCH by message number runs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    peer_->SetFault(c.fault);
    const size_t before = lines_->Count(refused);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FetchAllHeaders(), c.first);
    EXPECT_EQ(lines_->Count(refused), before + (c.first == E_FAIL ? 1 : 0));
    EXPECT_EQ(m->FetchAllHeaders(), c.next);
  }
}

// A SEARCH answer longer than any line the network driver holds (200,000 UIDs, about 1.3 MB) reaches
// the search whole, in pieces.
TEST_F(ImapHostile, ASearchAnswerLongerThanALineIsReadInPieces) {
  constexpr uint32_t kUids = 200000;
  // Two trace lines a UID would take the search past its time limit under the thread sanitizer.
  lines_->traced = false;
  struct Traced {
    ~Traced() { lines_->traced = true; }
  } traced;
  peer_->SetFault("search " + std::to_string(kUids));
  auto mailbox = Open();
  auto& imap = static_cast<CZyJovImapMailbox&>(*mailbox);
  ASSERT_NE(imap.GetDriver(), nullptr);
  search_program* program = zyimap_searchpgm_new();
  ASSERT_NE(program, nullptr);
  zyimap_searchpgm_flags(program, 0, 0, 0, 1);
  std::unique_ptr<CZyJovImapRequest> request =
      std::make_unique<CZyJovImapSearchRequest>(imap.GetMailboxName(), program);
  CZyJovImapDriver* driver = imap.GetDriver();
  ASSERT_EQ(driver->ExecuteRequest(request), S_OK);
  const std::list<uint32_t>& found = static_cast<CZyJovImapSearchRequest&>(*request).m_results;
  ASSERT_EQ(found.size(), kUids);
  uint32_t expected = 1;
  for (uint32_t uid : found) ASSERT_EQ(uid, expected++);
}

// A server whose answer never ends, or comes a byte at a time: the caller is answered at its time
// limit, and the network driver ends the connection once the answer has gone on as long, so that the
// mailbox's end, which waits for its driver, comes (and a search's list stops growing).
TEST_F(ImapHostile, AnAnswerWithoutEndIsCutAtTheTimeLimit) {
  ASSERT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", 1000), S_OK);
  struct Restore {
    ~Restore() { CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", 4000); }
  } restore;
  const std::u16string cut = u"an answer that went on past the time limit";
  const struct {
    const char* fault;
    bool search;
  } cases[] = {{"on HEADER.FIELDS flood * OK more\\r\\n", false},
               {"on SEARCH flood * SEARCH 1 2 3\\r\\n", true},
               // A byte in each read time-out, inside a literal that would take an hour.
               {"on HEADER.FIELDS trickle * 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {200000}\\r\\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    peer_->SetFault(c.fault);
    const size_t before = lines_->Count(cut);
    auto mailbox = Open();
    CZyJovFolder* inbox = nullptr;
    ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
    if (c.search) {
      int count = 0;
      EXPECT_EQ(inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count), E_JOV_IMAP_TIMEOUT_EXCEEDED);
    } else {
      CZyJovImapServerMessage* m = First(*mailbox);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_TIMEOUT_EXCEEDED);
    }
    mailbox.Reset();  // waits for the driver's thread
    EXPECT_EQ(lines_->Count(cut), before + 1);
  }
}

}  // namespace

namespace {

// Random edits of a rich FETCH answer, through the network driver and the toolkit: every structure
// fetch ends in success or one of the back end's failure codes, and this process goes on (the
// sanitizers watch what reaches our code). Fixed seed, a bounded number of rounds.
TEST_F(ImapHostile, BoundedFuzzOfFetchAnswers) {
  const std::string header = "Subject: x\r\n\r\n";
  // Unsolicited data the toolkit parses whenever it comes, then the FETCH answer.
  const std::string sample =
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* STATUS INBOX (MESSAGES 1 UIDNEXT 2)\r\n"
      "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n* THREAD (1 (2)(3 4))\r\n* FLAGS (\\Seen NonJunk)\r\n"
      "* 1 FETCH (UID 1 FLAGS (\\Seen NonJunk) INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" RFC822.SIZE 310 "
      "ENVELOPE (\"Mon, 1 Jan 2024 00:00:00 +0000\" \"a \\\"q\\\" (b)\" ((\"Al\" NIL \"a\" \"example.com\")) "
      "NIL NIL ((NIL NIL \"b\" \"example.com\")(NIL NIL \"g\" NIL)(NIL NIL NIL NIL)) NIL NIL NIL \"<id@x>\") "
      "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"QUOTED-PRINTABLE\" 12 1 NIL "
      "(\"INLINE\" NIL) NIL NIL)(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 100 (\"d\" \"s\" NIL NIL NIL NIL "
      "NIL NIL NIL NIL) (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1) 4 NIL NIL NIL NIL)(\"APPLICATION\" "
      "\"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 8 NIL (\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\")) NIL "
      "NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL NIL) BODY[HEADER] {" +
      std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  const char specials[] = "(){}\"\\ N0[]\r\n";
  const std::set<HRESULT> allowed = {S_OK, E_FAIL, E_JOV_IMAP_FETCH_FAILED, E_JOV_IMAP_CONNECT_FAILED,
                                     E_JOV_IMAP_TIMEOUT_EXCEEDED};
  std::mt19937 rng(5505);
  for (int round = 0; round < 100; ++round) {
    std::string answer = sample;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !answer.empty(); ++e) {
      const size_t at = rng() % answer.size();
      switch (rng() % 4) {
        case 0: answer[at] = specials[rng() % (sizeof specials - 1)]; break;
        case 1: answer.resize(at); break;
        case 2: answer.insert(at, 1, specials[rng() % (sizeof specials - 1)]); break;
        default: answer.insert(at, answer.substr(at, rng() % 64)); break;
      }
    }
    SCOPED_TRACE(answer);
    peer_->SetFault("raw " + zy::testbed::ImapPeerText(answer));
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    const HRESULT hr = m->FetchSubParts();
    EXPECT_TRUE(allowed.count(hr)) << std::hex << hr;
  }
}

}  // namespace
