// The IMAP back end against a hostile server (the scripted peer, testbed/imap_fault_peer.py): answers
// that the IMAP toolkit's parser cannot take end their request in the back end's failure codes, and
// this process (under the sanitizers) goes on. One scripted peer for the program; each case runs in a
// child process of its own, watched in time and memory (jov_imap_child.h), so that a case that
// crashes hides none after it and one that reads a flood for ever fails instead of taking the machine.
// With ZY_IMAP_TEST_CHILD_UNDER set (a memory checker's command, words apart: "valgrind
// --error-exitcode=99"), each child runs under it, with ten times the time (a tree without the
// sanitizers sees what the uninstrumented IMAP toolkit reads past its blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovconfig.h"
#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapguard.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "messaging/tests/jov_imap_child.h"
#include "messaging/tests/jov_imap_timeout.h"
#include "messaging/tests/jov_imap_walk.h"
#include "testbed/imap_peer.h"
#include "testbed/imap_session.h"
#include "testsupport/eventually.h"
#include "testsupport/heap.h"
#include "testsupport/spawn.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZY_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZY_SANITIZER_HEAP 1
#endif
#ifdef ZY_SANITIZER_HEAP
// The sanitizers' runtime (clang's and g++'s alike) calls these on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

// The toolkit's parser loses what it parsed of a malformed answer (a second copy of a section, a
// string of a list it gave up on, the line before a literal in extension data): those few bytes per
// answer are the toolkit's own leaks, not this library's, and the leak checker is told so: what its
// parser allocated. Every other leak still fails the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\n"; }

namespace {

using zy::testbed::ImapFaultPeer;

// Set in a child: the scripted peer's folder.
constexpr const char* kChildVariable = "ZY_IMAP_HOSTILE_CHILD";
// The longest a case may run in its child.
constexpr auto kCaseLimit = std::chrono::seconds(240);

#ifdef ZY_SANITIZER_HEAP
// The largest block allocated since the last reset, the toolkit's included (the sanitizer's hooks).
std::atomic<size_t> g_largestBlock{0};
void NoteBlock(const volatile void*, size_t size) {
  size_t seen = g_largestBlock.load(std::memory_order_relaxed);
  while (size > seen && !g_largestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void NoteFree(const volatile void*) {}
#endif

// The library's lines, from every thread.
class Lines : public zy::jov::DiagnosticSink {
 public:
  Lines() { zy::jov::SetDiagnosticSink(this); }
  ~Lines() override { zy::jov::SetDiagnosticSink(nullptr); }
  // Every flag, but the trace while `traced` is false.
  bool IsEnabled(LONG level) override { return level != JOV_TRACE || traced.load(); }
  void Write(LONG level, const std::u16string& line) override {
    // A callback that takes its time, on the driver's thread: the first line holding `stallOn`.
    if (const char16_t* on = stallOn.load(); on != nullptr && line.find(on) != std::u16string::npos &&
                                             stallOn.compare_exchange_strong(on, nullptr))
      std::this_thread::sleep_for(stallFor);
    std::lock_guard<std::mutex> hold(mu_);
    if (std::getenv("ZY_IMAP_TEST_LINES") != nullptr && level >= 18) std::fprintf(stderr, "%s\n", zy::ToU8(line).c_str());
    lines_.push_back(line);
    levels_.push_back(level);
  }
  std::atomic<bool> traced{true};
  std::atomic<const char16_t*> stallOn{nullptr};
  std::chrono::milliseconds stallFor{0};

  size_t Count(const std::u16string& part) {
    std::lock_guard<std::mutex> hold(mu_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::u16string& l) { return l.find(part) != std::u16string::npos; });
  }
  // The lines that hold `part`, written at `level`.
  size_t CountAt(const std::u16string& part, LONG level) {
    std::lock_guard<std::mutex> hold(mu_);
    size_t n = 0;
    for (size_t i = 0; i < lines_.size(); ++i) n += levels_[i] == level && lines_[i].find(part) != std::u16string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::u16string> lines_;
  std::vector<LONG> levels_;
};

class ImapHostile : public ::testing::Test {
 protected:
  // This program sets up the machine and the peer; a child finds both (the machine root in its
  // environment, the peer's folder in kChildVariable).
  static void SetUpTestSuite() {
    lines_ = new Lines();
    if (const char* folder = std::getenv(kChildVariable)) {
      peerFolder_ = folder;
      return;
    }
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovhostile", u"Pw-2718x");
    ASSERT_EQ(SetDbCredentials(u"jovhostile", u"Pw-2718x"), S_OK);
    ASSERT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", 4000), S_OK);
    peerFolder_ = zy::dbtest::Server().root() / "imap-fault-peer";
    peer_ = new ImapFaultPeer(peerFolder_);
    zy::testbed::SetImapPort(zy::dbtest::Server().root(), peer_->port());
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete lines_;
    lines_ = nullptr;
  }

  // In this program: runs the current case in a child of its own, watched, and reports how it ended
  // (true: the case is done). In the child: false, and the case runs.
  static bool RanInChild() {
    if (std::getenv(kChildVariable) != nullptr) return false;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::filesystem::path output = peerFolder_ / (std::string(info->name()) + ".out");
    zy::testsupport::SpawnOptions options;
    options.set = {std::string(kChildVariable) + "=" + peerFolder_.string()};
    options.output = output.string();
    options.error = output.string();
    std::vector<std::string> args;
    std::istringstream under(std::getenv("ZY_IMAP_TEST_CHILD_UNDER") != nullptr ? std::getenv("ZY_IMAP_TEST_CHILD_UNDER") : "");
    for (std::string word; under >> word;) args.push_back(word);
    const auto limit = args.empty() ? kCaseLimit : 10 * kCaseLimit;
    // The program by its path (a checker's own would stand for /proc/self/exe in the child).
    args.push_back(std::filesystem::read_symlink(zy::testsupport::SelfProgram()).string());
    args.push_back("--gtest_filter=" + name);
    const pid_t pid = zy::testsupport::Spawn(args, options);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return true;
    const zy::jov::imaptest::WatchedEnd end = zy::jov::imaptest::WatchChild(pid, limit);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(end.overTime) << "the case ran past " << limit.count() << " s";
    EXPECT_FALSE(end.overMemory) << "the case held more than " << (zy::jov::imaptest::kChildResidentLimit >> 20)
                                 << " MiB";
    EXPECT_EQ(end.status, 0) << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
    // A case that cannot run in this tree skips in its child: the skip, and its reason, are this
    // program's result too.
    if (end.status == 0)
      if (const std::optional<std::string> why = zy::testsupport::SkippedInChild(text))
        GTEST_MESSAGE_(why->c_str(), ::testing::TestPartResult::kSkip);
    return true;
  }

  static void SetFault(const std::string& fault) { zy::testbed::SetImapFault(peerFolder_, fault); }
  // Every line the peer read from its clients, in order.
  static std::vector<std::string> PeerLog() {
    std::ifstream in(peerFolder_ / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Of the lines from the `from`th on, those that hold `part` (the commands that reached the server).
  static size_t PeerSent(size_t from, const std::string& part) {
    const std::vector<std::string> lines = PeerLog();
    return static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                             lines.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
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
  // The first part of the mailbox's one message, a text part (null when it is not).
  static CZyJovImapTextPart* FirstTextPart(CZyJovMailbox& mailbox) {
    CZyJovImapServerMessage* m = First(mailbox);
    CZyJovPart* part = nullptr;
    if (m == nullptr || m->GetSubPart(0, &part) != S_OK) return nullptr;
    return dynamic_cast<CZyJovImapTextPart*>(part);
  }
  // The answer of that part's GetText (a failure of the test when there is no such part).
  static HRESULT FirstText(CZyJovMailbox& mailbox) {
    CZyJovImapTextPart* text = FirstTextPart(mailbox);
    if (text == nullptr) {
      ADD_FAILURE() << "the message's first part is no text part";
      return E_UNEXPECTED;
    }
    std::u16string body;
    return text->GetText(body);
  }

  static ImapFaultPeer* peer_;  // this program's; none in a child
  static std::filesystem::path peerFolder_;
  static Lines* lines_;
};

ImapFaultPeer* ImapHostile::peer_ = nullptr;
std::filesystem::path ImapHostile::peerFolder_;
Lines* ImapHostile::lines_ = nullptr;

using zy::jov::imaptest::AccessTimeout;

// Also with a line of the longest length the network driver takes before every FETCH answer.
TEST_F(ImapHostile, AWellBehavedPeerServesItsMessage) {
  if (RanInChild()) return;
  // What is shown is that the line is taken, not its speed: a megabyte before each FETCH answer takes
  // the thread sanitizer's build seconds on a loaded machine.
  const AccessTimeout limit(30000);
  const std::string longest = "long " + std::to_string(1048576 - std::strlen("* OK "));  // a line of 1 MiB
  for (const std::string& fault : {std::string(), longest}) {
    SCOPED_TRACE(fault);
    SetFault(fault);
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
  if (RanInChild()) return;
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
    SetFault(c.fault);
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
  if (RanInChild()) return;
  struct Case {
    const char* fault;
    HRESULT expected;
    size_t leafDepth;
  } cases[] = {{"deep 100", S_OK, 100}, {"deep 101", E_JOV_IMAP_FETCH_FAILED, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SetFault(c.fault);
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
  if (RanInChild()) return;
  SetFault("raw * 1 FETCH (UID 1)\\r\\n");  // no structure, then the peer hangs up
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
  if (RanInChild()) return;
  SetFault("after * SEARCH 1\\r\\n");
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
  if (RanInChild()) return;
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
    SetFault(c.fault);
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
  if (RanInChild()) return;
  constexpr uint32_t kUids = 200000;
  // What is shown is the answer read in pieces, not its speed: a loaded machine gets time enough.
  const AccessTimeout limit(30000);
  // Two trace lines a UID would take the search past its time limit under the thread sanitizer.
  lines_->traced = false;
  struct Traced {
    ~Traced() { lines_->traced = true; }
  } traced;
  SetFault("search " + std::to_string(kUids));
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

// A server whose answer never ends, or comes a byte at a time: the network driver ends the connection
// once the answer has gone on as long as the time limit, so that the mailbox's end, which waits for its
// driver, comes (and a search's list stops growing). The caller waits as long: whichever of the two
// comes first answers it, so the cut is looked for in its line, once the driver's thread has ended (the
// peer stops a flood after 30 s: a driver that never cut it would log no such line).
TEST_F(ImapHostile, AnAnswerWithoutEndIsCutAtTheTimeLimit) {
  if (RanInChild()) return;
  const AccessTimeout limit(1000);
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
    SetFault(c.fault);
    const size_t before = lines_->Count(cut);
    auto mailbox = Open();
    CZyJovFolder* inbox = nullptr;
    ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
    HRESULT hr = S_OK;
    if (c.search) {
      int count = 0;
      hr = inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count);
    } else {
      CZyJovImapServerMessage* m = First(*mailbox);
      ASSERT_NE(m, nullptr);
      hr = m->FetchAllHeaders();
    }
    EXPECT_TRUE(hr == E_JOV_IMAP_TIMEOUT_EXCEEDED || hr == E_FAIL) << std::hex << hr;
    mailbox.Reset();  // waits for the driver's thread
    EXPECT_EQ(lines_->Count(cut), before + 1);
  }
}

// A server that says OK to STARTTLS and then nothing: the handshake ends at the connection's deadline
// (the mailbox falls back to no TLS on this machine), so that the mailbox's end, which waits for it,
// comes within a few times the limit.
TEST_F(ImapHostile, AHandshakeThatNeverEndsIsCutAtTheTimeLimit) {
  if (RanInChild()) return;
  constexpr int kLimitMs = 1000;
  const AccessTimeout limit(kLimitMs);
  SetFault("on STARTTLS hush TAG OK begin TLS now\\r\\n");
  auto mailbox = Open();
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  int count = 0;
  EXPECT_EQ(inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count), E_JOV_IMAP_TIMEOUT_EXCEEDED);
  std::atomic<bool> ended{false};
  std::thread end([&] {
    mailbox.Reset();  // waits for the driver's thread
    ended = true;
  });
  EXPECT_TRUE(zy::testsupport::Eventually([&] { return ended.load(); }, std::chrono::milliseconds(6 * kLimitMs)))
      << "the mailbox's end took more than 6 times the limit";
  end.join();  // the peer ends the connection after 30 s at the latest
}

}  // namespace

namespace {

// Random edits of a rich FETCH answer, through the network driver and the toolkit: every structure
// fetch ends in success or one of the back end's failure codes, and this process goes on (the
// sanitizers watch what reaches our code). Fixed seed, a bounded number of rounds.
TEST_F(ImapHostile, BoundedFuzzOfFetchAnswers) {
  if (RanInChild()) return;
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
    SetFault("raw " + zy::testbed::ImapPeerText(answer));
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    const HRESULT hr = m->FetchSubParts();
    EXPECT_TRUE(allowed.count(hr)) << std::hex << hr;
  }
}

}  // namespace

namespace {

// What the server refuses is the request's failure, not an empty success: a fetch answered NO, BAD, a
// status word of neither or with a continuation request it did not ask for fails with the fetch's
// code, a refused STORE or
// EXPUNGE with the flag's or the expunge's; the mailbox goes on.
TEST_F(ImapHostile, ACommandTheServerRefusesFailsItsRequest) {
  if (RanInChild()) return;
  enum class Call { kHeaders, kText, kSeen, kEmptyTrash };
  const struct {
    const char* fault;
    Call call;
    HRESULT expected;
  } cases[] = {
      {"on HEADER.FIELDS refuse TAG NO not now\\r\\n", Call::kHeaders, E_JOV_IMAP_FETCH_FAILED},
      {"on HEADER.FIELDS refuse TAG BAD what\\r\\n", Call::kHeaders, E_JOV_IMAP_FETCH_FAILED},
      {"on HEADER.FIELDS refuse + go on\\r\\nTAG OK done\\r\\n", Call::kHeaders, E_JOV_IMAP_FETCH_FAILED},
      {"on BODY[1] refuse TAG NO not now\\r\\n", Call::kText, E_JOV_IMAP_FETCH_FAILED},
      // A status word of neither: the toolkit takes it as a failure, and answers the text empty.
      {"on BODY[1] refuse * 1 FETCH (UID 1 BODY[1] {7}\\r\\nhello\\r\\n)\\r\\nTAG OKAY done\\r\\n", Call::kText,
       E_JOV_IMAP_FETCH_FAILED},
      {"on STORE refuse TAG NO read-only\\r\\n", Call::kSeen, E_JOV_IMAP_FETCH_FAILED},
      {"on EXPUNGE refuse TAG NO read-only\\r\\n", Call::kEmptyTrash, E_JOV_IMAP_SRCH_FAILED},
      // Answered well, each of them.
      {"", Call::kHeaders, S_OK},
      {"", Call::kText, S_OK},
      {"", Call::kSeen, S_OK},
      {"", Call::kEmptyTrash, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SetFault(c.fault);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    HRESULT hr = S_OK;
    switch (c.call) {
      case Call::kHeaders: hr = m->FetchAllHeaders(); break;
      case Call::kText: {
        CZyJovPart* part = nullptr;
        ASSERT_EQ(m->GetSubPart(0, &part), S_OK);
        auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
        ASSERT_NE(text, nullptr);
        std::u16string body;
        hr = text->GetText(body);
        break;
      }
      case Call::kSeen: hr = m->SetSeen(false); break;
      case Call::kEmptyTrash: {
        CZyJovFolder* trash = nullptr;
        ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::TRASH, &trash), S_OK);
        hr = trash->DeleteAll();
        break;
      }
    }
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
  }
  // A continuation request with no tagged line after it: the toolkit takes it as the header fetch's end
  // and sends its next command, whose answer (the text) is that command's own.
  SetFault("on X-Priority refuse + go on\\r\\n");
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_FETCH_FAILED);
  CZyJovImapTextPart* text = FirstTextPart(*mailbox);
  ASSERT_NE(text, nullptr);
  std::u16string body;
  EXPECT_EQ(text->GetText(body), S_OK);
  EXPECT_EQ(body, u"hello\r\n");
}

// A header fetch whose answer is empty because the server went away under it fails the mailbox with
// the connection's code, not the fetch's (the toolkit answers an empty block then, as for a refusal).
TEST_F(ImapHostile, AnEmptyHeaderOnAConnectionThatDiedFailsTheConnection) {
  if (RanInChild()) return;
  SetFault("on HEADER.FIELDS close * 1 FETCH (UID 1 BODY[HEADER.FIELDS (X-PRIORITY)] \"\")\\r\\n");
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_CONNECT_FAILED);
  EXPECT_TRUE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
}

// What a server may make the library hold is bounded by the library: a literal longer than its item
// takes, more messages than a mailbox may announce, more UIDs than a search takes; each is refused
// with its code and a line, and what a server says once does not make the host hold the maximum.
TEST_F(ImapHostile, MemoryIsBoundedByTheLibraryNotTheServer) {
  if (RanInChild()) return;
  const std::string fields = "BODY[HEADER.FIELDS (X-PRIORITY)]";
  const std::string overItem = "1048577";     // a string's literal: 1 MiB and a byte
  const std::string overExists = "1000001";   // messages: a million and one
  enum class Call { kOpen, kHeaders, kStructure };
  const struct {
    std::string fault;
    Call call;
    HRESULT expected;
    const char16_t* line;
  } cases[] = {
      {"on HEADER.FIELDS close * 1 FETCH (UID 1 " + fields + " {" + overItem + "}\\r\\n", Call::kHeaders, E_FAIL,
       u"a literal larger than the library reads"},
      {"on ENVELOPE close * 1 FETCH (UID 1 ENVELOPE (NIL {" + overItem + "}\\r\\n", Call::kStructure, E_FAIL,
       u"a literal larger than the library reads"},
      {"on SELECT before * " + overExists + " EXISTS\\r\\n", Call::kOpen, E_JOV_IMAP_CONNECT_FAILED,
       u"a message count larger than the library takes"},
      {"on HEADER.FIELDS before * " + overExists + " EXISTS\\r\\n", Call::kHeaders, E_FAIL,
       u"a message count larger than the library takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SetFault(c.fault);
    const size_t before = lines_->Count(c.line);
    auto mailbox = Open();
    HRESULT hr = S_OK;
    if (c.call == Call::kOpen) {
      CZyJovFolder* inbox = nullptr;
      ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
      int count = 0;
      hr = inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count);
    } else {
      CZyJovImapServerMessage* m = First(*mailbox);
      ASSERT_NE(m, nullptr);
      hr = c.call == Call::kHeaders ? m->FetchAllHeaders() : m->FetchSubParts();
    }
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    EXPECT_EQ(lines_->Count(c.line), before + 1);
  }
}

// A body literal of the largest size announced, the connection closed 4 KiB inside it: the line that
// announced it never reaches the toolkit, which would size the literal's whole buffer at once (and
// abandon it); the network driver's own buffer grows only with what arrives.
TEST_F(ImapHostile, ALiteralCutShortIsNeverSized) {
  if (RanInChild()) return;
#ifndef ZY_SANITIZER_HEAP
  GTEST_SKIP() << "sees the allocations through the sanitizers' hooks";
#else
  ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(NoteBlock, NoteFree), 0);
  SetFault("on BODY[1] close * 1 FETCH (UID 1 BODY[1] {67108864}\\r\\n" + std::string(4096, 'x'));  // 64 MiB
  const auto once = [&] {
    auto mailbox = Open();
    EXPECT_EQ(FirstText(*mailbox), E_FAIL);
  };
  g_largestBlock = 0;
  once();
  EXPECT_LT(g_largestBlock.load(), size_t{1} << 20);
  EXPECT_EQ(lines_->Count(u"the connection ended inside a literal"), 1u);
#endif
}

// A header block whose last line has no line feed (the toolkit's filter would read past it) is read
// with one, a block sent as a quoted string (which holds none) too: the fields of every line are
// found, the last one's too, and the mailbox goes on.
TEST_F(ImapHostile, AHeaderBlockWithoutItsLastLineFeedIsCompleted) {
  if (RanInChild()) return;
  const struct {
    std::string rule;
    const char16_t* subject;
  } cases[] = {
      {"on HEADER.FIELDS header Subject: s\\r\\nX-Priority: 1", u"s"},
      {"on HEADER.FIELDS header Subject: s\\r\\nX-Priority: 1\\r", u"s"},
      // One line at most.
      {"on X-Priority refuse * 1 FETCH (UID 1 BODY[HEADER.FIELDS (X-PRIORITY)] \"X-Priority: 1\")\\r\\nTAG OK done\\r\\n",
       u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    SetFault(c.rule);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    for (int fetch = 0; fetch < 2; ++fetch) {
      EXPECT_EQ(m->FetchAllHeaders(), S_OK);
      std::u16string subject;
      EXPECT_EQ(m->GetSubject(subject), S_OK);
      EXPECT_EQ(subject, c.subject);
      CZyJovMessage::ImportanceValue importance{};
      EXPECT_EQ(m->GetImportance(importance), S_OK);
      EXPECT_EQ(importance, CZyJovMessage::IMPORTANCE_HIGH);
    }
  }
  EXPECT_EQ(lines_->Count(u"a header block without a line feed at its end"), 0u);
}

// A text part's body is read only as far as the part can use it: its structure's size with a quarter
// and 4 KiB more, never more than the text maximum (65,536 by default), and never the guard's 64 MiB.
// A longer one costs that text alone: it is read to its end and dropped, the text answers as one over
// the maximum (empty), and the mailbox goes on, the same text asked again included.
TEST_F(ImapHostile, ABodyLongerThanItsPartCanUseIsRefused) {
  if (RanInChild()) return;
  ASSERT_EQ(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::MAX_EMAIL_TEXT_LENGTH), 65536);
  const std::u16string dropped = u"a body larger than the request reads, read to its end and left out";
  const struct {
    uint32_t structure;  // the part's size in its structure (7: the peer's own)
    uint32_t bytes;      // what the server sends
    HRESULT expected;
  } cases[] = {
      {7, 7, S_OK},
      {7, 4104, S_OK},  // 7 + 1 + 4,096
      {7, 4105, S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED},
      {60000, 65536, S_OK},  // 60,000 + 15,000 + 4,096 is past the maximum
      {60000, 65537, S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED},
      {60000, 70000, S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.structure) + " in the structure, " + std::to_string(c.bytes) + " sent");
    std::string fault = "on BODY[1] refuse * 1 FETCH (UID 1 BODY[1] {" + std::to_string(c.bytes) + "}\\r\\n" +
                        std::string(c.bytes, 'b') + ")\\r\\nTAG OK done\\r\\n";
    if (c.structure != 7)
      fault = "on BODYSTRUCTURE structure (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" " + std::to_string(c.structure) +
              " 1)\n" + fault;
    SetFault(fault);
    const size_t before = lines_->Count(dropped);
    auto mailbox = Open();
    CZyJovImapTextPart* text = FirstTextPart(*mailbox);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->GetSize(), static_cast<LONG>(c.structure));
    const bool over = c.expected != S_OK;
    for (int fetch = 0; fetch < 2; ++fetch) {  // the second asks the server again
      std::u16string body = u"left";
      const HRESULT hr = text->GetText(body);
      EXPECT_EQ(hr, c.expected) << std::hex << hr;
      EXPECT_EQ(body.size(), over ? 0u : c.bytes);
    }
    EXPECT_EQ(lines_->Count(dropped), before + (over ? 2 : 0));
    EXPECT_EQ(First(*mailbox)->FetchAllHeaders(), S_OK);
    EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
  }
  // Only a body item's own value is left out: a literal inside another item's list is a string (the
  // guard's bound for one holds it), which the toolkit does not read as a literal in a list of flags:
  // refused, never parsed as lines.
  SetFault("on BODY[1] refuse * 1 FETCH (UID 1 FLAGS (\\\\Seen BODY[1] {5000}\\r\\n" + std::string(5000, 'b') +
           ") BODY[1] {7}\\r\\nhello\\r\\n)\\r\\nTAG OK done\\r\\n");
  const std::u16string refused = u"refused, connection ended: a literal where the toolkit reads none";
  const size_t before = lines_->Count(refused);
  auto mailbox = Open();
  EXPECT_EQ(FirstText(*mailbox), E_FAIL);
  EXPECT_EQ(lines_->Count(refused), before + 1);
}

// A server that answers the text of a part inside an attached message with the whole attached message
// (7,263 bytes where its structure says 10), or a part of 60,000 bytes with 70,000: that text answers
// as one over the maximum and every other call of a walk of the mailbox answers as it would.
TEST_F(ImapHostile, ATextLongerThanItsPartCostsThatTextAlone) {
  if (RanInChild()) return;
  constexpr HRESULT kOver = S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED;
  // The attached message: a header of lines of about 70 bytes, a blank line and its 10-byte text.
  std::string attached = "From: in@example.org\r\nSubject: in\r\n";
  for (int line = 0; attached.size() + 70 + 10 + 12 <= 7263; ++line) {
    const std::string start = "X-Pad-" + std::to_string(line) + ": ";
    attached += start + std::string(68 - start.size(), 'p') + "\r\n";
  }
  attached += "X-Pad: " + std::string(7263 - 12 - attached.size() - 9, 'q') + "\r\n\r\n0123456789";
  ASSERT_EQ(attached.size(), 7263u);
  const std::string nested =
      "((\"text\" \"plain\" NIL NIL NIL \"7BIT\" 5 0 NIL NIL NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7BIT\" 7263 "
      "(NIL \"in\" ((NIL NIL \"in\" \"example.org\")) ((NIL NIL \"in\" \"example.org\")) ((NIL NIL \"in\" "
      "\"example.org\")) NIL NIL NIL NIL NIL)(\"text\" \"plain\" NIL NIL NIL \"7BIT\" 10 0 NIL NIL NIL) 104 NIL NIL "
      "NIL) \"mixed\" (\"boundary\" \"L3\") NIL NIL)";
  const struct {
    const char* name;
    std::string structure;
    std::string section;
    std::string body;
    std::vector<HRESULT> expected;  // the mailbox, a count, a list; headers, recipients, parts, texts;
                                    // two flags, a deletion, the trash's count and its emptying
  } cases[] = {
      {"the attached message for its text", nested, "2.1", attached,
       {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, kOver, S_OK, S_OK, S_OK, S_OK, S_OK}},
      {"70,000 bytes for 60,000", "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 60000 1)", "1", std::string(70000, 't'),
       {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, kOver, S_OK, S_OK, S_OK, S_OK, S_OK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFault("on BODYSTRUCTURE structure " + zy::testbed::ImapPeerText(c.structure) + "\non BODY[" + c.section +
             "] refuse * 1 FETCH (UID 1 BODY[" + c.section + "] {" + std::to_string(c.body.size()) + "}\\r\\n" +
             zy::testbed::ImapPeerText(c.body) + ")\\r\\nTAG OK done\\r\\n");
    const std::vector<HRESULT> codes = zy::jovtest::WalkImapMailbox(zy::jovtest::ImapWalk::kAll, u"{H1}", u"pw");
    EXPECT_EQ(zy::jovtest::ImapCodesText(codes), zy::jovtest::ImapCodesText(c.expected));
  }
}

// A body longer than its part can use that does not end by its answer's deadline (a byte every 50 ms
// of 70,000) fails as a time-out, and the connection ends by that deadline: the mailbox's end, which
// waits for its driver, finds the cut in its line (the peer would end the trickle only after 30 s, with
// the connection, a line of its own).
TEST_F(ImapHostile, ABodyOverItsBoundThatDoesNotEndTimesOut) {
  if (RanInChild()) return;
  const AccessTimeout limit(1000);
  SetFault("on BODY[1] trickle * 1 FETCH (UID 1 BODY[1] {70000}\\r\\n");
  const std::u16string cut = u"an answer that went on past the time limit";
  const std::u16string skipped = u"a body larger than the request reads, read to its end and left out";
  const size_t before = lines_->Count(cut), skippedBefore = lines_->Count(skipped);
  auto mailbox = Open();
  EXPECT_EQ(FirstText(*mailbox), E_JOV_IMAP_TIMEOUT_EXCEEDED);
  mailbox.Reset();  // waits for the driver's thread
  EXPECT_EQ(lines_->Count(cut), before + 1);
  EXPECT_EQ(lines_->Count(skipped), skippedBefore) << "a body cut short was reported as read and left out";
}

// A mailbox that announces the most messages it may costs the host what it asks for, not an entry of
// the toolkit's cache for every message announced (about 200 bytes and 4 us each in the sanitizers'
// build): a count, a list, and the newest message's structure, headers and text (a list puts it first),
// each answered within the default time limit.
TEST_F(ImapHostile, AMailboxAtItsMessageMaximumCostsWhatIsAskedFor) {
  if (RanInChild()) return;
  ASSERT_EQ(zy::jov::imap::kMaxExists, 1000000u);
  SetFault("message 1000000");
  const size_t before = zy::testsupport::HeapInUse();
  auto mailbox = Open();
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  int count = 0;
  EXPECT_EQ(inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count), S_OK);
  EXPECT_EQ(count, 1);
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetUid(), 1000000u);
  EXPECT_EQ(m->FetchSubParts(), S_OK);
  EXPECT_EQ(m->FetchAllHeaders(), S_OK);
  std::u16string subject;
  EXPECT_EQ(m->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"one");
  CZyJovPart* part = nullptr;
  ASSERT_EQ(m->GetSubPart(0, &part), S_OK);
  auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
  ASSERT_NE(text, nullptr);
  std::u16string body;
  EXPECT_EQ(text->GetText(body), S_OK);
  EXPECT_EQ(body, u"hello\r\n");
  // The toolkit's table of a pointer a message (and the sanitizers' share) is all it may hold for the
  // messages not asked about: 17 MB here, 32 MiB allowed, against about 200 MB with an entry for each.
  const size_t after = zy::testsupport::HeapInUse();
  const size_t held = after > before ? after - before : 0;
  EXPECT_LT(held, size_t{32} << 20) << held;
}

// A search lists at most kMaxSearchResults messages: exactly that many are listed, one more fails the
// list with a line naming the maximum (the library would make a message of each), and the mailbox goes
// on; a count makes no message, so a mailbox over the list maximum is still counted.
TEST_F(ImapHostile, ASearchListsAtMostItsMaximumAndCountsAny) {
  if (RanInChild()) return;
  constexpr size_t kMax = 500000;  // CZyJovImapSearchRequest::kMaxSearchResults
  // Half a million numbers take the sanitizers' build a few seconds on a loaded machine.
  const AccessTimeout limit(60000);
  lines_->traced = false;  // two trace lines a UID
  struct Traced {
    ~Traced() { lines_->traced = true; }
  } traced;
  const std::u16string tooMany = u"found more than " + zy::ToU16(std::to_string(kMax)) + u" messages";
  const struct {
    size_t found;
    bool count;  // GetMessageCount, else the list's search request
    HRESULT expected;
    size_t listed;  // or counted
    size_t lines;   // naming the maximum
  } cases[] = {{kMax, false, S_OK, kMax, 0},
               {kMax + 1, false, E_JOV_IMAP_SRCH_FAILED, 0, 1},
               {kMax + 1, true, S_OK, kMax + 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.found) + (c.count ? " counted" : " listed"));
    SetFault("search " + std::to_string(c.found));
    const size_t before = lines_->Count(tooMany);
    auto mailbox = Open();
    auto& imap = static_cast<CZyJovImapMailbox&>(*mailbox);
    ASSERT_NE(imap.GetDriver(), nullptr);
    if (c.count) {
      CZyJovFolder* inbox = nullptr;
      ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
      int count = -1;
      EXPECT_EQ(inbox->GetMessageCount(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), count), c.expected);
      EXPECT_EQ(static_cast<size_t>(count), c.listed);
    } else {
      // The request a list makes, without a message object of each UID.
      search_program* program = zyimap_searchpgm_new();
      ASSERT_NE(program, nullptr);
      zyimap_searchpgm_flags(program, 0, 0, 0, 1);
      std::unique_ptr<CZyJovImapRequest> request =
          std::make_unique<CZyJovImapSearchRequest>(imap.GetMailboxName(), program);
      EXPECT_EQ(imap.GetDriver()->ExecuteRequest(request), c.expected);
      ASSERT_NE(request, nullptr);
      EXPECT_EQ(static_cast<CZyJovImapSearchRequest&>(*request).m_results.size(), c.listed);
    }
    EXPECT_EQ(lines_->Count(tooMany), before + c.lines);
    EXPECT_FALSE(imap.GetDriver()->HasFailed());
  }
  // The list of a folder fails the same way, with its code.
  SetFault("search " + std::to_string(kMax + 1));
  auto mailbox = Open();
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  CZyJovMessageSet set;
  EXPECT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), E_JOV_IMAP_SRCH_FAILED);
  EXPECT_EQ(set.Size(), 0);
}

}  // namespace

namespace {

// Message text a fetch did not ask for (another section of the message, in the answer to any of the
// library's fetches) is read to its end and dropped: the asked section answers with its own bytes, the
// other section, asked later, with its own (the server is asked: nothing of the unasked one was kept),
// and the mailbox goes on. An unasked header block (BODY[2.MIME]) larger than the text bound is the
// same (the guard and the network driver read its name alike).
TEST_F(ImapHostile, MessageTextNotAskedForIsDroppedWhereverItComes) {
  if (RanInChild()) return;
  const std::string structure =
      "on BODYSTRUCTURE structure ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 7 1)(\"TEXT\" \"PLAIN\" NIL NIL NIL "
      "\"7BIT\" 9 1) \"MIXED\")\n";
  const std::string second = "on BODY[2] refuse * 1 FETCH (UID 1 BODY[2] {10}\\r\\nsecond\\r\\n\\r\\n)\\r\\nTAG OK done\\r\\n\n";
  const std::string unasked = "BODY[2] {5000}\\r\\n" + std::string(5000, 'u');
  const std::string mime = "BODY[2.MIME] {70000}\\r\\n" + std::string(70000, 'm');
  const struct {
    const char* name;
    std::string rule;
  } cases[] = {
      {"before the asked body, in its answer",
       "on BODY[1] refuse * 1 FETCH (UID 1 " + unasked + " BODY[1] {7}\\r\\nhello\\r\\n)\\r\\nTAG OK done\\r\\n"},
      {"after the asked body, in its answer",
       "on BODY[1] refuse * 1 FETCH (UID 1 BODY[1] {7}\\r\\nhello\\r\\n " + unasked + ")\\r\\nTAG OK done\\r\\n"},
      {"a MIME header over the text bound, in the body's answer",
       "on BODY[1] refuse * 1 FETCH (UID 1 " + mime + " BODY[1] {7}\\r\\nhello\\r\\n)\\r\\nTAG OK done\\r\\n"},
      {"in the header fetch's answer", "on HEADER.FIELDS after * 1 FETCH (" + unasked + ")\\r\\n"},
      {"in the structure's answer", "on BODYSTRUCTURE after * 1 FETCH (" + unasked + " " + mime + ")\\r\\n"},
      {"in the UID FETCH's answer", "on INTERNALDATE after * 1 FETCH (" + unasked + ")\\r\\n"},
  };
  const std::u16string refused = u"refused, connection ended";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The structure rule first: the structure's own answer is the case's only where the case says so.
    const bool ofStructure = c.rule.rfind("on BODYSTRUCTURE", 0) == 0;
    SetFault(ofStructure ? c.rule + "\n" + second
                         : structure + c.rule + "\n" + second);
    const size_t before = lines_->Count(refused);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FetchAllHeaders(), S_OK);
    std::u16string subject;
    EXPECT_EQ(m->GetSubject(subject), S_OK);
    EXPECT_EQ(subject, u"one");
    if (ofStructure) {  // the peer's own one-part structure
      EXPECT_EQ(FirstText(*mailbox), S_OK);
    } else {
      std::vector<std::u16string> texts;
      for (unsigned int i = 0; i < 2; ++i) {
        CZyJovPart* part = nullptr;
        ASSERT_EQ(m->GetSubPart(i, &part), S_OK);
        auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
        ASSERT_NE(text, nullptr);
        std::u16string body;
        EXPECT_EQ(text->GetText(body), S_OK) << i;
        texts.push_back(body);
      }
      EXPECT_EQ(texts[0], u"hello\r\n");
      EXPECT_EQ(texts[1], u"second\r\n\r\n");
    }
    EXPECT_EQ(lines_->Count(refused), before);
    EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
  }
}

// What an unasked body costs is its reading, never its keeping: a structure's fetch and 4 header
// fetches, each answered with an unasked body of 8 MiB, leave the heap within 4 MiB of where it stood
// (a body kept by the toolkit's cache holds 8 MiB at least, one a message in a walk of many).
TEST_F(ImapHostile, AnUnaskedBodyIsNeverKept) {
  if (RanInChild()) return;
  constexpr size_t kBody = size_t{8} << 20;
  constexpr size_t kBound = size_t{4} << 20;
  const AccessTimeout limit(60000);  // 40 MiB through the sanitizers' build on a loaded machine
  SetFault("on HEADER.FIELDS after * 1 FETCH (BODY[1] {" + std::to_string(kBody) + "}\\r\\n" +
           zy::testbed::ImapPeerText(std::string(kBody, 'x')) + ")\\r\\n");
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  // Before the structure's fetch, which asks for header fields too (the rule answers it as well).
  const size_t before = zy::testsupport::HeapInUse();
  ASSERT_EQ(m->FetchSubParts(), S_OK);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(m->FetchAllHeaders(), S_OK) << i;
    const size_t now = zy::testsupport::HeapInUse();
    EXPECT_LT(now > before ? now - before : 0, kBound) << "after fetch " << i;
  }
  EXPECT_EQ(FirstText(*mailbox), S_OK);  // asked for, the text is the server's
}

// A section the server never sends is no success: "came" is what the toolkit filed of the answer. A
// text answered NIL, with no data for it, with another section, a part of it for all of it, an atom,
// its data and then NIL, or an empty text ("" or {0}), where the structure gives it bytes, and a header
// fetch answered without a header block (another section's, or its block and then NIL), fail as a
// fetch that failed, with a line naming the section; a part the structure sizes 0 stays an empty text.
// The mailbox goes on; the text asked again asks the server again (nothing of the failed answer is
// kept), a message's header fetch that got no header block is answered so from then on without
// asking again, its header getters included (one round trip a message, not one a getter).
TEST_F(ImapHostile, ASectionNeverSentIsNoSuccess) {
  if (RanInChild()) return;
  const std::string nineBytes = "on BODYSTRUCTURE structure (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 9 1)\n";
  const std::string noBytes = "on BODYSTRUCTURE structure (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 1)\n";
  const auto text = [&](const std::string& sizes, const std::string& data) {
    return sizes + "on BODY[1] refuse * 1 FETCH (UID 1 " + data + ")\\r\\nTAG OK done\\r\\n";
  };
  const std::string fields = "BODY[HEADER.FIELDS (SUBJECT)]";
  const struct {
    const char* name;
    std::string fault;
    bool text;  // the text's fetch, else the headers'
    HRESULT expected;
    const char16_t* section;
    size_t fetches = 0;  // of the section that reach the server (0: each text's, one header fetch)
  } cases[] = {
      {"NIL for 9 bytes", text(nineBytes, "BODY[1] NIL"), true, E_JOV_IMAP_FETCH_FAILED, u"section 1 "},
      {"no data for 9 bytes", text(nineBytes, "FLAGS ()"), true, E_JOV_IMAP_FETCH_FAILED, u"section 1 "},
      {"another section for 9 bytes", text(nineBytes, "BODY[1.MIME] {4}\\r\\nA: b"), true, E_JOV_IMAP_FETCH_FAILED,
       u"section 1 "},
      {"a part of it for all of it", text(nineBytes, "BODY[1]<0> {9}\\r\\n123456789"), true, E_JOV_IMAP_FETCH_FAILED,
       u"section 1 "},
      {"an atom", text(nineBytes, "BODY[1] TEXT"), true, E_JOV_IMAP_FETCH_FAILED, u"section 1 "},
      {"its data and then NIL", text(nineBytes, "BODY[1] {9}\\r\\n123456789)\\r\\n* 1 FETCH (BODY[1] NIL"), true,
       E_JOV_IMAP_FETCH_FAILED, u"section 1 "},
      {"an empty string for 9 bytes", text(nineBytes, "BODY[1] \"\""), true, E_JOV_IMAP_FETCH_FAILED, u"section 1 "},
      {"an empty literal for 9 bytes", text(nineBytes, "BODY[1] {0}\\r\\n"), true, E_JOV_IMAP_FETCH_FAILED,
       u"section 1 "},
      {"NIL for 0 bytes", text(noBytes, "BODY[1] NIL"), true, S_OK, nullptr},
      // Filed, and kept: the text asked again is answered from the toolkit's cache.
      {"an empty string for 0 bytes", text(noBytes, "BODY[1] \"\""), true, S_OK, nullptr, 1},
      {"no header block", "on X-Priority refuse * 1 FETCH (UID 1)\\r\\nTAG OK done\\r\\n", false,
       E_JOV_IMAP_FETCH_FAILED, u"section HEADER.FIELDS "},
      {"the whole header for the fields",
       "on X-Priority refuse * 1 FETCH (UID 1 BODY[HEADER] {14}\\r\\nSubject: x\\r\\n\\r\\n)\\r\\nTAG OK done\\r\\n", false,
       E_JOV_IMAP_FETCH_FAILED, u"section HEADER.FIELDS "},
      {"the header block and then NIL",
       "on X-Priority refuse * 1 FETCH (UID 1 " + fields + " {14}\\r\\nSubject: x\\r\\n\\r\\n)\\r\\n* 1 FETCH (" + fields +
           " NIL)\\r\\nTAG OK done\\r\\n",
       false, E_JOV_IMAP_FETCH_FAILED, u"section HEADER.FIELDS "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFault(c.fault);
    const std::u16string line = u"IMAP server sent no data for " + std::u16string(c.section != nullptr ? c.section : u"");
    const size_t before = lines_->Count(line);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    // The structure's fetch files header fields of its own, which the header fetch asks for anew.
    if (!c.text) ASSERT_EQ(m->FetchSubParts(), S_OK);
    const size_t sent = PeerLog().size();
    for (int fetch = 0; fetch < 2; ++fetch) {
      if (c.text) {
        std::u16string body = u"left";
        CZyJovImapTextPart* text = FirstTextPart(*mailbox);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->GetText(body), c.expected);
        EXPECT_EQ(body, c.expected == S_OK ? u"" : u"left");
      } else {
        EXPECT_EQ(m->FetchAllHeaders(), c.expected);
      }
    }
    if (!c.text) {  // the getters, too, answer without asking
      std::u16string subject;
      EXPECT_EQ(m->GetSubject(subject), c.expected);
      bool seen = false;
      EXPECT_EQ(m->IsSeen(seen), c.expected);
      CZyJovMessage::ImportanceValue importance{};
      EXPECT_EQ(m->GetImportance(importance), c.expected);
    }
    EXPECT_EQ(lines_->Count(line), before + (c.section == nullptr ? 0 : c.text ? 2 : 1));
    EXPECT_EQ(PeerSent(sent, c.text ? "BODY[1]" : "HEADER.FIELDS"), c.fetches != 0 ? c.fetches : c.text ? 2u : 1u);
    EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
  }
}

// A LOGOUT answered after its wait of a second ends the connection with a line of its own at the
// back end's information flag (18), no refusal: every call succeeded. The mailbox's end waits that
// second, at least 900 ms of it, and comes within 2.5 s (a margin for a loaded machine), the peer
// answering only after 3 s.
TEST_F(ImapHostile, ALateLogoutAnswerIsALineOfItsOwn) {
  if (RanInChild()) return;
  SetFault("on LOGOUT wait 3");
  const std::u16string late = u"no answer to LOGOUT within 1 s";
  const std::u16string refused = u"refused, connection ended";
  const size_t lateBefore = lines_->CountAt(late, 18), refusedBefore = lines_->Count(refused);
  auto mailbox = Open();
  ASSERT_NE(First(*mailbox), nullptr);
  const auto start = std::chrono::steady_clock::now();
  mailbox.Reset();  // the driver's thread ends after its LOGOUT
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), 900) << "the mailbox's end took " << took.count() << " ms";
  EXPECT_LT(took.count(), 2500) << "the mailbox's end took " << took.count() << " ms";
  EXPECT_EQ(lines_->CountAt(late, 18), lateBefore + 1);
  EXPECT_EQ(lines_->Count(late), lateBefore + 1);
  EXPECT_EQ(lines_->Count(refused), refusedBefore);
}

// No command is written after the caller's deadline: a request whose deadline passes between two of
// its commands (a callback of the first answer takes its time on the driver's thread, the answer's end
// already read with it) sends neither the second nor, at the mailbox's end, a LOGOUT. The peer records
// every line the client sends.
TEST_F(ImapHostile, NoCommandIsWrittenAfterTheCallersDeadline) {
  if (RanInChild()) return;
  const AccessTimeout limit(1000);
  // The UID FETCH's answer and its tagged line in one write.
  SetFault("on INTERNALDATE refuse * 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" RFC822.SIZE 80 "
           "FLAGS (\\\\Seen))\\r\\nTAG OK done\\r\\n");
  auto mailbox = Open();
  CZyJovImapServerMessage* m = First(*mailbox);
  ASSERT_NE(m, nullptr);
  const auto log = [&] {
    std::ifstream in(peerFolder_ / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const size_t before = log().size();
  lines_->stallFor = std::chrono::milliseconds(1500);
  lines_->stallOn = u"mm_flags";  // the answer to the header request's first command, its UID FETCH
  EXPECT_EQ(m->FetchAllHeaders(), E_JOV_IMAP_TIMEOUT_EXCEEDED);
  mailbox.Reset();  // waits for the driver's thread
  lines_->stallOn = nullptr;
  EXPECT_TRUE(zy::testsupport::Eventually([&] {
    const std::vector<std::string> now = log();
    return !now.empty() && now.back() == "* gone";
  }));
  const std::vector<std::string> lines = log();
  std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end());
  std::string sent;
  for (const std::string& l : after) sent += l + "\n";
  // The header request's UID FETCH went, its FETCH of the header fields did not, nor a LOGOUT: after
  // the UID FETCH the peer saw only connections end.
  const auto fetch = std::find_if(after.begin(), after.end(),
                                  [](const std::string& l) { return l.find("UID FETCH") != std::string::npos; });
  ASSERT_NE(fetch, after.end()) << sent;
  for (auto l = fetch + 1; l != after.end(); ++l) EXPECT_EQ(*l, "* gone") << sent;
}

}  // namespace

namespace {

// What a walk of the peer's message read: each call's code, then its values.
struct Read {
  std::vector<HRESULT> codes;  // headers, recipients, parts, both texts
  std::u16string subject, sender;
  LONG size = 0;
  double arrival = 0;
  std::vector<std::u16string> to, texts;
};

// The message the peer serves, of two text parts ("parts"): read headers, recipients, parts and texts,
// in that order.
Read ReadMessage(CZyJovImapServerMessage& m) {
  Read read;
  read.codes.push_back(m.FetchAllHeaders());
  m.GetSubject(read.subject);
  m.GetSender(read.sender);
  m.GetSize(read.size);
  m.GetArrivalTime(read.arrival);
  std::vector<CZyJovAddress> to;
  read.codes.push_back(m.GetRecipients(CZyJovMessage::RCPT_TO, to));
  for (const CZyJovAddress& a : to) read.to.push_back(a.GetRFC822Address());
  unsigned int parts = 0;
  read.codes.push_back(m.GetSubPartCount(parts));
  for (unsigned int i = 0; i < parts; ++i) {
    CZyJovPart* part = nullptr;
    auto* text = m.GetSubPart(i, &part) == S_OK ? dynamic_cast<CZyJovImapTextPart*>(part) : nullptr;
    std::u16string body;
    read.codes.push_back(text != nullptr ? text->GetText(body) : E_UNEXPECTED);
    read.texts.push_back(body);
  }
  return read;
}

// Items the running fetch did not ask for, in every form (a literal, two and fifty in a row, a quoted
// string, an empty one, {0}, NIL, an atom, a list with literals inside, a part's header of 2 MB, the
// whole header as a quoted string) and wherever they stand (before, between and after the asked
// ones), in the answers to each of the library's fetches (the header request's UID FETCH and its
// fields, the structure, the first text), and of another message in each: the toolkit gets none of
// them. Every call answers the server's own values (texts, Subject and From, recipients, size and
// arrival date), and every later fetch of such a section reaches the server (the peer's log): the
// second text's, the header fields'.
TEST_F(ImapHostile, ItemsNotAskedForNeverReachTheToolkit) {
  if (RanInChild()) return;
  const AccessTimeout limit(30000);  // 2 MB dropped in some cases, under the thread sanitizer
  const std::string crlf = "\\r\\n";
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "BODY[2] {100}" + crlf + std::string(100, 'f') + " ";
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"a literal", "BODY[2] {5000}" + crlf + std::string(5000, 'u')},
      {"two literals in a row",
       "BODY[2] {500}" + crlf + std::string(500, 'a') + " BODY[3] {500}" + crlf + std::string(500, 'b')},
      {"fifty literals in a row", fifty + "BODY[3] {1}" + crlf + "z"},
      {"a quoted string", "BODY[2] \"zz\""},
      {"an empty quoted string", "BODY[2] \"\""},
      {"an empty literal", "BODY[2] {0}" + crlf},
      {"NIL", "BODY[2] NIL"},
      {"an atom", "BODY[2] X"},
      {"a list with literals inside", "X-EXTRA (\"a\" {4}" + crlf + "evil (\"b\" {3}" + crlf + "bad))"},
      {"a part's header of 2 MB", "BODY[2.MIME] {2000000}" + crlf + "{{2000000*m}}"},
      {"the whole header, quoted", "BODY[HEADER] \"Subject: evil\""},
  };
  // The answers, by a word only their command holds.
  const char* const answers[] = {"INTERNALDATE", "X-Priority", "BODYSTRUCTURE", "BODY[1]"};
  const char* const places[] = {"before", "between", "after"};
  struct Case {
    std::string name, rules;
  };
  std::vector<Case> cases;
  for (size_t a = 0; a < std::size(answers); ++a) {
    for (size_t f = 0; f < forms.size(); ++f) {
      const size_t place = (a + f) % 3;
      const std::string& item = forms[f].second;
      const std::string items = place == 0 ? item + " %*" : place == 1 ? "% " + item + " %*" : "%* " + item;
      cases.push_back({std::string(answers[a]) + ": " + forms[f].first + ", " + places[place],
                       "parts\non " + std::string(answers[a]) + " items " + items});
    }
    // Another message's data, before and after the answer's own (the peer's message is number 3).
    const std::string other[] = {"BODY[1] \"evil\"", "BODY[2] NIL", "BODY[2] {0}" + crlf,
                                 "BODY[HEADER.FIELDS (SUBJECT)] {15}" + crlf + "Subject: evil" + crlf,
                                 "ENVELOPE (NIL \"evil\" NIL NIL NIL ((NIL NIL \"e\" \"evil.example\")) NIL NIL NIL NIL)",
                                 "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 4 1)"};
    for (size_t o = 0; o < std::size(other); ++o) {
      const bool before = (a + o) % 2 == 0;
      cases.push_back({std::string(answers[a]) + ": another message's " + other[o].substr(0, other[o].find(' ')) +
                           (before ? ", before" : ", after"),
                       "parts\nmessage 3\non " + std::string(answers[a]) + (before ? " before" : " after") +
                           " * 2 FETCH (" + other[o] + ")" + crlf});
    }
  }
  const std::u16string refused = u"refused, connection ended";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFault(c.rules);
    const size_t before = lines_->Count(refused);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    if (m == nullptr) {  // the other cases still run
      ADD_FAILURE() << "no message listed";
      continue;
    }
    const size_t sent = PeerLog().size();
    const Read read = ReadMessage(*m);
    EXPECT_EQ(zy::jovtest::ImapCodesText(read.codes), " 0 0 0 0 0");
    EXPECT_EQ(read.subject, u"one");
    EXPECT_EQ(read.sender, u"a@example.com");
    EXPECT_EQ(read.size, 89);
    EXPECT_EQ(read.arrival, 45292.0);  // 1 January 2024, midnight UTC
    EXPECT_EQ(read.to, std::vector<std::u16string>{u"b@example.com"});
    EXPECT_EQ(read.texts, (std::vector<std::u16string>{u"hello\r\n", u"second\r\n\r\n"}));
    EXPECT_EQ(PeerSent(sent, "Return-Receipt-To"), 1u);
    EXPECT_EQ(PeerSent(sent, "BODY[2]"), 1u);
    EXPECT_EQ(lines_->Count(refused), before);
    EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
  }
}

// What one answer may make the host hold is bounded per answer, not per string, and an item the fetch
// did not ask for is never held: a walk of six messages, each answer of which but the structure's
// holds the message's text as a quoted string of a megabyte (not asked for), each structure answer 40
// strings of 1 MiB in its parameter list (asked for, past the 2 MiB one answer may keep: left out, the
// fetch failed, the mailbox going on), holds at its peak within 16 MiB of where it began and keeps
// within 4 MiB of it after the walk. (Kept, the quoted texts held a megabyte a message, and the
// structure 42 MB while its message was read.) An envelope past the bound fails its fetch alike.
TEST_F(ImapHostile, OneAnswerHoldsLittleWhateverItsStrings) {
  if (RanInChild()) return;
  const AccessTimeout limit(60000);  // 480 MiB of strings through the thread sanitizer's tree
  constexpr int kMessages = 6;
  std::string parameters;
  for (int i = 0; i < 40; ++i) parameters += "\"N" + std::to_string(i) + "\" {1048576}\\r\\n{{1048576*p}} ";
  SetFault("messages " + std::to_string(kMessages) + "\non BODYSTRUCTURE structure (\"TEXT\" \"PLAIN\" (" + parameters +
           ") NIL NIL \"7BIT\" 7 1)\nitems %* BODY[TEXT] \"{{1000000*q}}\"");
  const std::u16string leftOut = u"an item past what the library keeps of one answer";
  auto mailbox = Open();
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  CZyJovMessageSet set;
  ASSERT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), S_OK);
  ASSERT_EQ(set.AsVector().size(), static_cast<size_t>(kMessages));
  const size_t before = zy::testsupport::HeapInUse();
  std::atomic<size_t> peak{before};
  std::atomic<bool> walking{true};
  std::thread sampler([&] {
    while (walking) {
      const size_t now = zy::testsupport::HeapInUse();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (CZyJovServerMessage* message : set.AsVector()) {
    auto* m = dynamic_cast<CZyJovImapServerMessage*>(message);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FetchAllHeaders(), S_OK);
    std::u16string subject;
    EXPECT_EQ(m->GetSubject(subject), S_OK);
    EXPECT_EQ(subject, u"one");
    EXPECT_EQ(m->FetchSubParts(), E_JOV_IMAP_FETCH_FAILED);
  }
  walking = false;
  sampler.join();
  const size_t after = zy::testsupport::HeapInUse();
  EXPECT_LT(peak - before, size_t{16} << 20) << "peak " << peak - before;
  EXPECT_LT(after > before ? after - before : 0, size_t{4} << 20) << "kept " << after - before;
  EXPECT_EQ(lines_->Count(leftOut), static_cast<size_t>(kMessages));
  EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());

  // An envelope past it fails the fetch that asked for it: the toolkit would answer with what it made
  // of the header fields fetched before (no recipients).
  std::string strings;
  for (int i = 0; i < 3; ++i) strings += "{1048576}\\r\\n{{1048576*e}} ";
  SetFault("on BODYSTRUCTURE items % % %- ENVELOPE (" + strings +
           "NIL NIL NIL ((NIL NIL \"b\" \"example.com\")) NIL NIL NIL NIL) %*");
  auto other = Open();
  CZyJovImapServerMessage* m = First(*other);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FetchAllHeaders(), S_OK);
  EXPECT_EQ(m->FetchAllRecipients(), E_JOV_IMAP_FETCH_FAILED);
  EXPECT_EQ(lines_->Count(leftOut), static_cast<size_t>(kMessages) + 1);
  EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*other).GetDriver()->HasFailed());
}

// Section and item names in lower and mixed case are the protocol's: a server that writes them so
// has its headers, structure and texts read.
TEST_F(ImapHostile, NamesInAnyCaseAreRead) {
  if (RanInChild()) return;
  const std::string crlf = "\\r\\n";
  const std::string header = "Subject: one" + crlf + "From: a@example.com" + crlf + crlf;
  const std::string fields = " {" + std::to_string(12 + 2 + 19 + 2 + 2) + "}" + crlf + header;
  for (const char* section : {"body[header.fields (subject from)]", "Body[Header.Fields (Subject From)]"}) {
    SCOPED_TRACE(section);
    SetFault("parts\non X-Priority refuse * 1 FETCH (uid 1 " + std::string(section) + fields + ")" + crlf +
             "TAG OK done" + crlf + "\non BODY[2] refuse * 1 FETCH (Uid 1 body[2] {10}" + crlf + "second" + crlf +
             crlf + ")" + crlf + "TAG OK done" + crlf);
    auto mailbox = Open();
    CZyJovImapServerMessage* m = First(*mailbox);
    ASSERT_NE(m, nullptr);
    const Read read = ReadMessage(*m);
    EXPECT_EQ(zy::jovtest::ImapCodesText(read.codes), " 0 0 0 0 0");
    EXPECT_EQ(read.subject, u"one");
    EXPECT_EQ(read.sender, u"a@example.com");
    EXPECT_EQ(read.texts, (std::vector<std::u16string>{u"hello\r\n", u"second\r\n\r\n"}));
  }
}

}  // namespace
