// Headers, structure and the first text part of 1,000 messages of one IMAP inbox, in one run:
//   - Jov: the IMAP back end as callers use it: the inbox listed, then per message its subject (the
//     header fetch), its part count (the structure fetch) and its first text part's text (a body
//     fetch, filtered and widened); the message cache flushed before each pass.
//   - imaplib: python's client fetching the same items per message, from the same Dovecot over TLS
//     (bench/imaplib_fetch.py; its own clock, without the interpreter's start).
// Each side makes one untimed pass first: the server builds its index cache for the items a client
// asks for on the first fetch of each, and that cost is the first client's only.
// Each side also makes one pass as a second user whose sessions the server logs: the commands per
// message it sent are shown beside its time ("commands/msg"; neither client pipelines, so each
// command is one round trip). The back end pings the server before every request and fetches the
// fast items and the header lines apart, so it makes 7 round trips per message to imaplib's 3: the
// total's floor is about 2.3x.
// Target: the time per command within 1.3x of imaplib's (the total ratio is printed for information).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "platform/ado/logins.h"
#include "ratio.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/imap_peer.h"
#include "testbed/temp_server.h"
#include "testsupport/spawn.h"
#include <sqlite3.h>

namespace {

constexpr int kMessages = 1000;
const char* const kLogin = "bench";
const char* const kCountLogin = "bench-count";  // the user whose sessions the server logs
const char* const kPassword = "bench-pw";

std::string Message(int i) {
  const std::string text(1500, static_cast<char>('a' + i % 26));
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
         "@example.com>\r\nTo: r@example.com\r\nSubject: message " + std::to_string(i) +
         "\r\nX-Priority: 3\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>" + text + "</p>\r\n--b--\r\n";
}

// One pass of the back end over the inbox: false when a listing or a fetch failed.
bool JovPass(CZyJovFolder* inbox, size_t& chars) {
  inbox->FlushCache();
  CZyJovMessageSet set;
  if (inbox->GetMessages(CZyJovFolder::SRCH_ALL, set) != S_OK || set.Size() != kMessages) return false;
  while (CZyJovServerMessage* m = set.Next()) {
    std::u16string subject, text;
    unsigned int parts = 0;
    CZyJovPart* part = nullptr;
    if (m->GetSubject(subject) != S_OK || m->GetSubPartCount(parts) != S_OK || parts == 0 ||
        m->GetSubPart(0, &part) != S_OK || static_cast<CZyJovTextPart*>(part)->GetText(text) != S_OK)
      return false;
    chars += subject.size() + text.size();
  }
  return true;
}

TZyJovCountedPtr<CZyJovMailbox> OpenMailbox(const char16_t* mailboxId) {
  TZyJovCountedPtr<CZyJovMailbox> mailbox;
  if (ZyJovCreateImapMailbox(nullptr, mailboxId, true, true, u"localhost", u"", u"", u"bench-pw", true, mailbox) !=
      S_OK)
    std::abort();
  return mailbox;
}

CZyJovFolder* Inbox(CZyJovMailbox& mailbox) {
  CZyJovFolder* inbox = nullptr;
  mailbox.GetFolder(CZyJovMailbox::INBOX, &inbox);
  return inbox;
}

zy::testsupport::Captured RunImaplib(const zy::testbed::ImapPeer& peer, const char* login) {
  const std::string script = std::string(ZY_BENCH_SOURCE_DIR) + "/imaplib_fetch.py";
  return zy::testsupport::SpawnAndCapture(
      {"python3", script, std::to_string(peer.tlsPort()), peer.certFile().string(), login, kPassword});
}

// The commands of the logged user's sessions that are not in `seen`, per message; the new sessions'
// files join `seen`. The server logs each line of client input after the login as "<time> <line>",
// and a command line starts with its tag.
double CommandsPerMessage(const zy::testbed::ImapPeer& peer, std::set<std::filesystem::path>& seen) {
  size_t commands = 0;
  for (const auto& e : std::filesystem::directory_iterator(peer.rawlogFolder(kCountLogin))) {
    if (e.path().extension() != ".in" || !seen.insert(e.path()).second) continue;
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string time, tag, command;
      commands += static_cast<bool>(words >> time >> tag >> command);
    }
  }
  return static_cast<double>(commands) / kMessages;
}

// Waits (bounded) until the server has ended the logged user's sessions, so that their logs are whole.
void WaitForSessionsToEnd(const zy::testbed::ImapPeer& peer) {
  for (int i = 0; i < 500 && !peer.imapProcesses(kCountLogin).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Fixture {
  Fixture() {
    server = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{2, 1, false});
    server->SetAsMachineRoot();
    zy::ado::AddSqlLogin(server->layout().instanceFolder, u"jovbench", u"Pw-1618x");
    if (SetDbCredentials(u"jovbench", u"Pw-1618x") != S_OK) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open(server->layout().directoryDb.c_str(), &db);
    sqlite3_exec(db, "UPDATE tbl_Configuration SET Value = '30000' WHERE FullName = 'System.Conversations.ImapAccessTimeout'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    zy::testbed::ImapSeedUser user{kLogin, kPassword, {}};
    for (int i = 0; i < kMessages; ++i) user.messages.push_back({Message(i), "S"});
    zy::testbed::ImapSeedUser counted = user;
    counted.login = kCountLogin;
    counted.rawlog = true;
    peer = std::make_unique<zy::testbed::ImapPeer>(std::vector<zy::testbed::ImapSeedUser>{user, counted});
    ::setenv("SSL_CERT_FILE", peer->certFile().c_str(), 1);
    zy::testbed::SetImapPort(server->root(), peer->tlsPort());
    CountCommands();
  }

  // One pass of each side as the logged user.
  void CountCommands() {
    std::set<std::filesystem::path> seen;
    {
      TZyJovCountedPtr<CZyJovMailbox> mailbox = OpenMailbox(u"{bench-count}");
      size_t chars = 0;
      if (!JovPass(Inbox(*mailbox), chars)) std::abort();
    }
    WaitForSessionsToEnd(*peer);
    jovCommands = CommandsPerMessage(*peer, seen);
    if (RunImaplib(*peer, kCountLogin).status != 0) std::abort();
    WaitForSessionsToEnd(*peer);
    imaplibCommands = CommandsPerMessage(*peer, seen);
  }

  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::ImapPeer> peer;
  double jovCommands = 0, imaplibCommands = 0;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_JovImap(benchmark::State& state) {
  F();
  TZyJovCountedPtr<CZyJovMailbox> mailbox = OpenMailbox(u"{bench}");
  CZyJovFolder* inbox = Inbox(*mailbox);
  size_t chars = 0;
  if (!JovPass(inbox, chars)) {  // untimed: connects, and warms the server's cache
    state.SkipWithError("warm-up pass failed");
    return;
  }
  for (auto _ : state) {
    if (!JovPass(inbox, chars)) {
      state.SkipWithError("listing or fetch failed");
      break;
    }
  }
  benchmark::DoNotOptimize(chars);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
  state.counters["commands/msg"] = F().jovCommands;
}
BENCHMARK(BM_JovImap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PythonImaplib(benchmark::State& state) {
  F();
  if (RunImaplib(*F().peer, kLogin).status != 0) {  // untimed, as the other side's first pass
    state.SkipWithError("imaplib failed");
    return;
  }
  for (auto _ : state) {
    const auto run = RunImaplib(*F().peer, kLogin);
    if (run.status != 0) {
      state.SkipWithError("imaplib failed");
      break;
    }
    state.SetIterationTime(std::atof(run.out.c_str()));
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
  state.counters["commands/msg"] = F().imaplibCommands;
}
BENCHMARK(BM_PythonImaplib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

ZY_BENCH_RATIO_PER("BM_JovImap", "BM_PythonImaplib", "commands/msg", 1.3);
ZY_BENCH_RATIO("BM_JovImap", "BM_PythonImaplib", 0);

}  // namespace
