// Headers, structure and the first text part of 1,000 messages of one IMAP inbox, in one run:
//   - Jov: the IMAP back end as callers use it: the inbox listed, then per message its subject (the
//     header fetch), its part count (the structure fetch) and its first text part's text (a body
//     fetch, filtered and widened); the message cache flushed before each pass.
//   - imaplib: python's client fetching the same items per message, from the same Dovecot over TLS
//     (bench/imaplib_fetch.py; its own clock, without the interpreter's start).
// Target: Jov within 2x of imaplib.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "messaging/zyjovimapmailbox.h"
#include "messaging/zyjovimapservermessage.h"
#include "messaging/zyjovimaptextpart.h"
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
const char* const kPassword = "bench-pw";

std::string Message(int i) {
  const std::string text(1500, static_cast<char>('a' + i % 26));
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
         "@example.com>\r\nTo: r@example.com\r\nSubject: message " + std::to_string(i) +
         "\r\nX-Priority: 3\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>" + text + "</p>\r\n--b--\r\n";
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
    peer = std::make_unique<zy::testbed::ImapPeer>(std::vector<zy::testbed::ImapSeedUser>{user});
    ::setenv("SSL_CERT_FILE", peer->certFile().c_str(), 1);
    zy::testbed::SetImapPort(server->root(), peer->tlsPort());
  }
  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::ImapPeer> peer;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_JovImap(benchmark::State& state) {
  F();
  TZyJovCountedPtr<CZyJovMailbox> mailbox;
  if (ZyJovCreateImapMailbox(nullptr, u"{bench}", true, true, u"localhost", u"", u"", u"bench-pw", true, mailbox) !=
      S_OK)
    std::abort();
  CZyJovFolder* inbox = nullptr;
  mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox);
  size_t chars = 0;
  for (auto _ : state) {
    inbox->FlushCache();
    CZyJovMessageSet set;
    if (inbox->GetMessages(CZyJovFolder::SRCH_ALL, set) != S_OK || set.Size() != kMessages) {
      state.SkipWithError("listing failed");
      break;
    }
    while (CZyJovServerMessage* m = set.Next()) {
      std::u16string subject, text;
      unsigned int parts = 0;
      CZyJovPart* part = nullptr;
      if (m->GetSubject(subject) != S_OK || m->GetSubPartCount(parts) != S_OK || parts == 0 ||
          m->GetSubPart(0, &part) != S_OK || static_cast<CZyJovTextPart*>(part)->GetText(text) != S_OK) {
        state.SkipWithError("fetch failed");
        return;
      }
      chars += subject.size() + text.size();
    }
  }
  benchmark::DoNotOptimize(chars);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JovImap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PythonImaplib(benchmark::State& state) {
  F();
  const std::string script = std::string(ZY_BENCH_SOURCE_DIR) + "/imaplib_fetch.py";
  for (auto _ : state) {
    const auto run = zy::testsupport::SpawnAndCapture(
        {"python3", script, std::to_string(F().peer->tlsPort()), F().peer->certFile().string(), kLogin, kPassword});
    if (run.status != 0) {
      state.SkipWithError("imaplib failed");
      break;
    }
    state.SetIterationTime(std::atof(run.out.c_str()));
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PythonImaplib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

ZY_BENCH_RATIO("BM_JovImap", "BM_PythonImaplib", 2.0);

}  // namespace
