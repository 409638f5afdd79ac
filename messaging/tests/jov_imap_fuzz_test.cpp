// A bounded fuzz of the IMAP back end through the toolkit: what Dovecot answered to the library's own
// commands (jov_imap_fuzz_session.txt, recorded once by the Record case below), mutated with a fixed
// seed and replayed by the scripted peer (testbed/imap_fault_peer.py) to the library in child
// processes of this program. Every call of the walk ends in one of the back end's codes, and no child
// crashes, trips a sanitizer or hangs past the time-outs; a child that dies is reported with its
// round, and the rounds after it go on in a new child.
//
// To record the session again (after a change of the walk): run this program with
// ZY_IMAP_FUZZ_RECORD=1 and --gtest_filter=ImapFuzzRecord.*; it rewrites the file in the source tree.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovcodes.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/imap_peer.h"
#include "messaging/tests/jov_imap_child.h"
#include "testbed/imap_session.h"
#include "testsupport/spawn.h"

// What the toolkit's parser loses of a malformed answer is its own leak (jov_imap_hostile_test says
// which). Every other leak fails the child, this library's and its OpenSSL use's among them.
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\nleak:zyimap_padded\n"; }

namespace {

namespace fs = std::filesystem;
using zy::testbed::ImapSession;

constexpr uint32_t kSeed = 20240611;
// About a minute on two cores; each round replays one walk with one answer mutated.
constexpr int kRounds = 300;
// The library's time limit.
constexpr LONG kAccessTimeoutMs = 3000;
// The messages of the INBOX the walk reads (the rest of a mutated search answer is left alone).
constexpr size_t kWalkedMessages = 4;
// The library's calls in a walk (Walk): the mailbox, a count and a list; for each message its headers,
// recipients and parts, two texts and two flags; a deletion, the trash's count and its emptying.
constexpr int kWalkCalls = 3 + static_cast<int>(kWalkedMessages) * 7 + 3;
// The most a round may take: each call waits at most the time limit, and the mailbox's end waits for
// its driver's last request, which the network driver cuts at the limit too.
constexpr auto kRoundDeadline = std::chrono::milliseconds((kWalkCalls + 2) * kAccessTimeoutMs);

constexpr const char* kChildVariable = "ZY_IMAP_FUZZ_CHILD";
constexpr const char* kRecordVariable = "ZY_IMAP_FUZZ_RECORD";
const char16_t* const kMailboxId = u"fuzz";
const char16_t* const kPassword = u"Fuzz-Pw.1";

// The answers of the back end a walk may end in.
const std::set<HRESULT> kAllowed = {S_OK,
                                    S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED,
                                    E_FAIL,
                                    E_JOV_IMAP_CONNECT_FAILED,
                                    E_JOV_IMAP_FETCH_FAILED,
                                    E_JOV_IMAP_SRCH_FAILED,
                                    E_JOV_IMAP_TIMEOUT_EXCEEDED};

void TextsOf(CZyJovPart* part, std::vector<HRESULT>& codes, int& left) {
  if (auto* text = dynamic_cast<CZyJovImapTextPart*>(part)) {
    if (left-- > 0) {
      std::u16string body;
      codes.push_back(text->GetText(body));
    }
    return;
  }
  auto* multi = dynamic_cast<CZyJovMultiPart*>(part);
  unsigned int count = 0;
  if (multi == nullptr || multi->GetSubPartCount(count) != S_OK) return;
  for (unsigned int i = 0; i < count; ++i) {
    CZyJovPart* child = nullptr;
    if (multi->GetSubPart(i, &child) == S_OK && child != nullptr) TextsOf(child, codes, left);
  }
}

// The library's walk of the mailbox on the server at the test port: the answer of each call. It
// lists, reads headers, recipients, part trees and texts, sets and clears flags, empties the trash
// and logs out; the same walk records the session and replays it.
std::vector<HRESULT> Walk() {
  std::vector<HRESULT> codes;
  TZyJovCountedPtr<CZyJovMailbox> mailbox;
  codes.push_back(ZyJovCreateImapMailbox(nullptr, kMailboxId, true, true, u"127.0.0.1", nullptr, u"unused",
                                         kPassword, false, mailbox));
  CZyJovFolder* inbox = nullptr;
  CZyJovFolder* trash = nullptr;
  if (FAILED(codes.back()) || mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox) != S_OK ||
      mailbox->GetFolder(CZyJovMailbox::TRASH, &trash) != S_OK)
    return codes;
  const CZyJovSearchTerm all(CZyJovFolder::SRCH_ALL);
  int count = 0;
  codes.push_back(inbox->GetMessageCount(all, count));
  CZyJovMessageSet set;
  codes.push_back(inbox->GetMessages(all, set));
  std::vector<CZyJovServerMessage*> messages = set.AsVector();
  if (messages.size() > kWalkedMessages) messages.resize(kWalkedMessages);
  for (CZyJovServerMessage* message : messages) {
    auto* m = dynamic_cast<CZyJovImapServerMessage*>(message);
    if (m == nullptr) continue;
    codes.push_back(m->FetchAllHeaders());
    codes.push_back(m->FetchAllRecipients());
    codes.push_back(m->FetchSubParts());
    int texts = 2;
    TextsOf(m, codes, texts);
    codes.push_back(m->SetSeen(false));
    codes.push_back(m->SetAnswered(true));
  }
  if (!messages.empty()) codes.push_back(messages.back()->SoftDelete());
  codes.push_back(trash->GetMessageCount(all, count));
  codes.push_back(trash->DeleteAll());
  return codes;
}

std::string CodesText(const std::vector<HRESULT>& codes) {
  std::ostringstream out;
  for (HRESULT hr : codes) out << ' ' << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

// A line of some answer of the session (with its CR LF), or an empty text.
std::string AnyLine(const ImapSession& session, std::mt19937& rng) {
  const std::string& answer = session.records.empty() ? session.greeting
                                                      : session.records[rng() % session.records.size()].second;
  const size_t at = answer.rfind('\n', rng() % (answer.size() + 1));
  const size_t start = at == std::string::npos ? 0 : at + 1;
  const size_t end = answer.find('\n', start);
  return answer.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// One to three random edits of an answer: a byte changed to one the parser looks for, a cut, a byte
// put in, a piece repeated or left out, a number made absurd, a line of another answer put in
// before one of its lines.
std::string Mutated(std::string answer, const ImapSession& session, std::mt19937& rng) {
  static const char kSpecials[] = "(){}\"\\ N0[]*+\r\n\x00";
  static const char* const kNumbers[] = {"0", "4294967295", "4294967296", "99999999999999999999"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !answer.empty(); ++e) {
    const size_t at = rng() % answer.size();
    switch (rng() % 7) {
      case 0: answer[at] = kSpecials[rng() % (sizeof kSpecials - 1)]; break;
      case 1: answer.resize(at); break;
      case 2: answer.insert(at, 1, kSpecials[rng() % (sizeof kSpecials - 1)]); break;
      case 3: answer.insert(at, answer.substr(at, rng() % 64)); break;
      case 4: answer.erase(at, 1 + rng() % 16); break;
      case 5: {
        const size_t line = answer.rfind('\n', at);
        answer.insert(line == std::string::npos ? 0 : line + 1, AnyLine(session, rng));
        break;
      }
      default: {
        const size_t digit = answer.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        const size_t end = answer.find_first_not_of("0123456789", digit);
        answer.replace(digit, (end == std::string::npos ? answer.size() : end) - digit, kNumbers[rng() % 4]);
      }
    }
  }
  return answer;
}

// The recorded session with the greeting or one answer mutated, as round `round` plays it; `what`
// says which.
ImapSession RoundSession(const ImapSession& recorded, int round, std::string* what = nullptr) {
  std::mt19937 rng(kSeed + static_cast<uint32_t>(round));
  ImapSession session = recorded;
  const size_t which = rng() % (session.records.size() + 1);
  std::string& answer = which == 0 ? session.greeting : session.records[which - 1].second;
  answer = Mutated(answer, recorded, rng);
  if (what != nullptr)
    *what = (which == 0 ? std::string("the greeting") : "the answer to " + session.records[which - 1].first) +
            ", mutated: " + zy::testbed::ImapPeerText(answer);
  return session;
}

// The process's settings: its database login and the library's time limit (the children read them
// from the same machine root).
void SetUpMachine() {
  zy::dbtest::Server();
  zy::dbtest::AddLogin(u"jovfuzz", u"Pw-3141x");
  ASSERT_EQ(SetDbCredentials(u"jovfuzz", u"Pw-3141x"), S_OK);
  ASSERT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", kAccessTimeoutMs), S_OK);
}

// Run only as a child of MutatedDovecotAnswersEndInTheBackEndsCodes: plays rounds <first> to
// <last> - 1 through the peer whose folder is given, one line "start <n>" before each and one line
// "end <n> <codes>" after.
TEST(ImapFuzzChild, PlaysRounds) {
  const char* rounds = std::getenv(kChildVariable);
  if (rounds == nullptr) GTEST_SKIP() << "only as the child of ImapFuzz.MutatedDovecotAnswersEndInTheBackEndsCodes";
  int first = 0, last = 0;
  char folder[4096] = {};
  ASSERT_EQ(std::sscanf(rounds, "%d:%d:%4095[^\n]", &first, &last, folder), 3);
  const ImapSession recorded = zy::testbed::ReadImapSession(ZY_IMAP_FUZZ_SESSION);
  const fs::path session = fs::path(folder) / "session.txt";
  for (int round = first; round < last; ++round) {
    zy::testbed::WriteImapSession(RoundSession(recorded, round), session);
    zy::testbed::SetImapFault(folder, "replay " + session.string());
    std::printf("start %d\n", round);
    std::fflush(stdout);
    const std::vector<HRESULT> codes = Walk();
    std::printf("end %d%s\n", round, CodesText(codes).c_str());
    std::fflush(stdout);
  }
}

// The messages Dovecot holds while the session is recorded: the fields, parts and encodings the
// back end reads, one of them deleted.
std::vector<zy::testbed::ImapSeedMessage> Seed() {
  const std::string plain =
      "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>, carol@example.com\r\n"
      "Cc: \"Dan, D.\" <dan@example.com>\r\nSubject: hi =?UTF-8?Q?caf=C3=A9?=\r\nX-Priority: 1 (Highest)\r\n"
      "Sensitivity: Private\r\nDisposition-Notification-To: alice@example.com\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=C3=A9 a=3D1 soft=\r\nbreak\r\n";
  const std::string mixed =
      "From: c@example.com\r\nTo: x@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
      "Content-Type: multipart/alternative; boundary=\"a1\"\r\n\r\n--a1\r\nContent-Type: text/plain\r\n\r\n"
      "plain version\r\n--a1\r\nContent-Type: text/html\r\n\r\n<p>html &amp; version</p>\r\n--a1--\r\n"
      "--m1\r\nContent-Type: message/rfc822\r\n\r\nFrom: d@example.com\r\nTo: e@example.com\r\nSubject: inner\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\ninner text\r\n--m1\r\nContent-Type: application/pdf; "
      "name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\nJVBERi0xLjQK\r\n--m1--\r\n";
  const std::string base64 =
      "From: f@example.com\r\nTo: x@example.com\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ0K\r\n";
  const std::string html =
      "From: g@example.com\r\nTo: x@example.com\r\nSubject: html\r\nX-Priority: 5\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Hi&amp;bye</p> &LT;&#065;\r\n";
  return {{plain, "S"}, {mixed, ""}, {base64, "T"}, {html, "", 0, true}};
}

// Records the session: the walk against Dovecot, through the scripted peer, which relays every
// connection and writes down what Dovecot answered.
TEST(ImapFuzzRecord, RecordDovecotAnswers) {
  if (std::getenv(kRecordVariable) == nullptr) GTEST_SKIP() << "records the session when " << kRecordVariable << " is set";
  SetUpMachine();
  const fs::path root = zy::dbtest::Server().root();
  zy::testbed::ImapPeer dovecot({{"fuzz", "Fuzz-Pw.1", Seed()}}, {.tls = false});
  zy::testbed::ImapFaultPeer relay(root / "imap-fuzz-record");
  const fs::path recorded = root / "imap-fuzz-record" / "recorded.txt";
  relay.SetFault("record " + std::to_string(dovecot.plainPort()) + " " + recorded.string());
  zy::testbed::SetImapPort(root, relay.port());
  const std::vector<HRESULT> codes = Walk();
  for (HRESULT hr : codes) EXPECT_EQ(hr, S_OK) << CodesText(codes);
  ASSERT_GT(codes.size(), 20u);
  zy::testbed::WriteImapSession(zy::testbed::ReadImapSession(recorded), ZY_IMAP_FUZZ_SESSION,
                                "What Dovecot answered to the IMAP back end's walk in jov_imap_fuzz_test\n"
                                "(written by its Record case: do not edit).");
}

// A child's lines until it ends or stops going on: the rounds it started and ended.
struct ChildRun {
  int lastStarted = -1;
  int lastEnded = -1;
  bool hung = false;
  bool tooLarge = false;  // held more resident memory than a child may
  int status = -1;
  std::vector<std::string> wrongCodes;
};

ChildRun RunChild(int first, const fs::path& folder) {
  ChildRun run;
  int out = -1;
  zy::testsupport::SpawnOptions options;
  options.set = {std::string(kChildVariable) + "=" + std::to_string(first) + ":" + std::to_string(kRounds) + ":" +
                 folder.string()};
  options.outputPipe = &out;
  options.error = (folder / ("child-" + std::to_string(first) + ".err")).string();
  const pid_t pid = zy::testsupport::Spawn(
      {zy::testsupport::SelfProgram(), "--gtest_filter=ImapFuzzChild.PlaysRounds"}, options);
  if (pid < 0) return run;
  std::string pending;
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{out, POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
        std::istringstream line(pending.substr(0, eol));
        std::string kind;
        int round = -1;
        line >> kind >> round;
        lastProgress = std::chrono::steady_clock::now();
        if (kind == "start") run.lastStarted = round;
        if (kind != "end") continue;
        run.lastEnded = round;
        std::string code;
        while (line >> code) {
          const HRESULT hr = static_cast<HRESULT>(std::stoul(code, nullptr, 16));
          if (!kAllowed.count(hr)) run.wrongCodes.push_back("round " + std::to_string(round) + ": " + code);
        }
      }
    } else if (std::chrono::steady_clock::now() - lastProgress > kRoundDeadline) {
      run.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (zy::jov::imaptest::ResidentBytes(pid) > zy::jov::imaptest::kChildResidentLimit) {
      run.tooLarge = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out);
  run.status = zy::testsupport::Wait(pid);
  return run;
}

// Mutated answers of Dovecot, replayed: every call of every round ends in one of the back end's codes,
// and no round crashes its process, trips a sanitizer or hangs.
TEST(ImapFuzz, MutatedDovecotAnswersEndInTheBackEndsCodes) {
  SetUpMachine();
  const fs::path folder = zy::dbtest::Server().root() / "imap-fuzz-peer";
  zy::testbed::ImapFaultPeer peer(folder);
  zy::testbed::SetImapPort(zy::dbtest::Server().root(), peer.port());
  std::vector<std::string> failures;
  for (int next = 0; next < kRounds;) {
    const ChildRun run = RunChild(next, folder);
    failures.insert(failures.end(), run.wrongCodes.begin(), run.wrongCodes.end());
    if (run.lastEnded + 1 >= kRounds && run.status == 0) break;
    std::ifstream err(folder / ("child-" + std::to_string(next) + ".err"));
    const std::string errors((std::istreambuf_iterator<char>(err)), {});
    if (run.lastStarted < next) {
      failures.push_back("a child played no round (status " + std::to_string(run.status) + "):\n" + errors);
      break;
    }
    // The round that ran when the child hung or ended (or the last one, when it ended after it).
    const int culprit = run.lastStarted;
    std::string what;
    RoundSession(zy::testbed::ReadImapSession(ZY_IMAP_FUZZ_SESSION), culprit, &what);
    failures.push_back((run.hung        ? "hung in round "
                        : run.tooLarge  ? "held too much memory in round "
                        : run.lastEnded == culprit ? "the child ended after round "
                                                   : "the child ended in round ") +
                       std::to_string(culprit) + " (status " + std::to_string(run.status) + "; " + what + "):\n" +
                       errors.substr(0, 8000));
    next = culprit + 1;
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
