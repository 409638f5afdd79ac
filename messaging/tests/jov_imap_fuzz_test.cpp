// A bounded fuzz of the IMAP back end through the toolkit: what Dovecot answered to the library's own
// commands (jov_imap_fuzz_session.txt, recorded by jov_imap_record's walk "all"), mutated with a fixed
// seed and replayed by the scripted peer (testbed/imap_fault_peer.py) to the library in child
// processes of this program. Every call of the walk ends in one of the back end's codes, and no child
// crashes, trips a sanitizer or hangs past the time-outs; a child that dies is reported with its
// round, and the rounds after it go on in a new child.
//
// To record the session again (after a change of the walk): jov_imap_record --session <this file>.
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
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_imap_child.h"
#include "messaging/tests/jov_imap_walk.h"
#include "messaging/zyjovcodes.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/imap_peer.h"
#include "testbed/imap_session.h"
#include "testsupport/spawn.h"

// What the toolkit's parser loses of a malformed answer is its own leak (jov_imap_hostile_test says
// which). Every other leak fails the child, this library's and its OpenSSL use's among them.
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\n"; }

namespace {

namespace fs = std::filesystem;
using zy::testbed::ImapSession;

constexpr uint32_t kSeed = 20240611;
// About a minute on two cores; each round replays one walk with one answer mutated.
constexpr int kRounds = 300;
// The library's time limit.
constexpr LONG kAccessTimeoutMs = 3000;
// The most a round may take: each call of the walk waits at most the time limit, and the mailbox's end
// waits for its driver's last request, which the network driver cuts at the limit too.
constexpr auto kRoundDeadline = std::chrono::milliseconds((zy::jovtest::kMaxImapWalkCalls + 2) * kAccessTimeoutMs);

constexpr const char* kChildVariable = "ZY_IMAP_FUZZ_CHILD";
const char16_t* const kMailboxId = u"fuzz";
const char16_t* const kPassword = u"Fuzz-Pw.1";

std::vector<HRESULT> Walk() { return zy::jovtest::WalkImapMailbox(zy::jovtest::ImapWalk::kAll, kMailboxId, kPassword); }

std::string CodesText(const std::vector<HRESULT>& codes) { return zy::jovtest::ImapCodesText(codes); }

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
          if (!zy::jovtest::IsImapBackEndCode(hr)) run.wrongCodes.push_back("round " + std::to_string(round) + ": " + code);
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
