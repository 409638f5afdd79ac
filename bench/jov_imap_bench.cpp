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
//
// Large parts, from a third user's one message (a 16 MiB UTF-8 text part and a 16 MiB recording as
// Base64), over the same TLS:
//   - BM_JovImapLargeText: GetText of the text part on a fresh connection (the fetch, then the copy
//     and decoding); BM_JovImapLargeAudio: the recording's section through the driver's body request,
//     as a part's fetch goes. Peers: imaplib fetching the same section (BODY[1], BODY[2]) on its
//     own connection, timed by its own clock. Target 1.5x.
//   - BM_JovImapTextDecoding: a second GetText of the same part, answered from the toolkit's cache:
//     the library's own work on a fetched text (its copy, filters and widening) alone. Peer: the
//     plain UTF-8 to UTF-16 conversion of the same bytes (BM_Utf8ToUtf16); iconv's for scale.
//     Target 3x.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "platform/ado/logins.h"
#include "ratio.h"
#include "security/wyencrypt/wyencrypt.h"
#include "support/utf.h"
#include "testbed/imap_peer.h"
#include "testbed/temp_server.h"
#include "testsupport/spawn.h"
#include <sqlite3.h>

namespace {

constexpr int kMessages = 1000;
const char* const kLogin = "bench";
const char* const kCountLogin = "bench-count";  // the user whose sessions the server logs
const char* const kLargeLogin = "bench-large";  // the user of the one message with large parts
constexpr size_t kLargeBytes = 16u << 20;
const char* const kPassword = "bench-pw";

std::string Message(int i) {
  const std::string text(1500, static_cast<char>('a' + i % 26));
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
         "@example.com>\r\nTo: r@example.com\r\nSubject: message " + std::to_string(i) +
         "\r\nX-Priority: 3\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>" + text + "</p>\r\n--b--\r\n";
}

// 16 MiB of UTF-8 text in lines of 76 bytes or less, about one character in eight not ASCII.
std::string LargeText() {
  static const char* const kLines[] = {
      "Gr\u00fc\u00dfe aus K\u00f6ln: die Nachricht von gestern ist angekommen, danke sehr.",
      "Le caf\xC3\xA9 est pr\xC3\xAAt \xE2\x80\x94 on se retrouve \xC3\xA0 midi devant la gare ?",
      "Plain ASCII line of the message, as most of a long text is, with digits 0123456789.",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! and a price of 12 \xE2\x82\xAC.",
  };
  std::string text;
  text.reserve(kLargeBytes + 128);
  for (size_t i = 0; text.size() < kLargeBytes; ++i) {
    text += kLines[i % 4];
    text += "\r\n";
  }
  text.resize(kLargeBytes - 2);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0)
    text.back() = '.';  // no character cut at the end
  return text + "\r\n";
}

std::string LargeMessage(const std::string& text) {
  std::string audio(kLargeBytes, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 2654435761u) >> 13);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  base64.reserve(audio.size() / 3 * 4 + audio.size() / 57 * 2 + 8);
  for (size_t i = 0; i < audio.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(audio[i]) << 16) |
                       (i + 1 < audio.size() ? static_cast<unsigned char>(audio[i + 1]) << 8 : 0) |
                       (i + 2 < audio.size() ? static_cast<unsigned char>(audio[i + 2]) : 0);
    base64 += kAlphabet[v >> 18];
    base64 += kAlphabet[(v >> 12) & 63];
    base64 += i + 1 < audio.size() ? kAlphabet[(v >> 6) & 63] : '=';
    base64 += i + 2 < audio.size() ? kAlphabet[v & 63] : '=';
    if ((i / 3) % 19 == 18) base64 += "\r\n";
  }
  return "From: Sender <s@example.com>\r\nTo: r@example.com\r\nSubject: large parts\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text +
         "--b\r\nContent-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "\r\n--b--\r\n";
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

zy::testsupport::Captured RunImaplib(const zy::testbed::ImapPeer& peer, const char* login,
                                     const std::string& section = "") {
  const std::string script = std::string(ZY_BENCH_SOURCE_DIR) + "/imaplib_fetch.py";
  std::vector<std::string> argv = {"python3", script, std::to_string(peer.tlsPort()), peer.certFile().string(),
                                   login, kPassword};
  if (!section.empty()) argv.push_back(section);
  return zy::testsupport::SpawnAndCapture(argv);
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
    sqlite3_exec(db, "UPDATE tbl_Configuration SET Value = '67108864' WHERE FullName = 'System.Messaging.Jov.MaxEmailTextLength'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    zy::testbed::ImapSeedUser user{kLogin, kPassword, {}};
    for (int i = 0; i < kMessages; ++i) user.messages.push_back({Message(i), "S"});
    zy::testbed::ImapSeedUser counted = user;
    counted.login = kCountLogin;
    counted.rawlog = true;
    largeText = LargeText();
    zy::testbed::ImapSeedUser large{kLargeLogin, kPassword, {{LargeMessage(largeText), "S"}}};
    peer = std::make_unique<zy::testbed::ImapPeer>(std::vector<zy::testbed::ImapSeedUser>{user, counted, large});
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
  std::string largeText;  // the text part's bytes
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

// The large message's text part on a fresh connection, its listing and structure read untimed.
struct LargeMessageOpen {
  LargeMessageOpen() {
    mailbox = OpenMailbox(u"{bench-large}");
    CZyJovFolder* inbox = Inbox(*mailbox);
    CZyJovPart* part = nullptr;
    unsigned int parts = 0;
    if (inbox->GetMessages(CZyJovFolder::SRCH_ALL, set) != S_OK || (message = set.Next()) == nullptr ||
        message->GetSubPartCount(parts) != S_OK || parts == 0 || message->GetSubPart(0, &part) != S_OK)
      std::abort();
    text = static_cast<CZyJovTextPart*>(part);
  }
  TZyJovCountedPtr<CZyJovMailbox> mailbox;
  CZyJovMessageSet set;
  CZyJovServerMessage* message = nullptr;
  CZyJovTextPart* text = nullptr;
};

bool TextIsWhole(const std::u16string& text) { return text.size() > kLargeBytes * 7 / 8 && text.size() < kLargeBytes; }

void BM_JovImapLargeText(benchmark::State& state) {
  F();
  for (auto _ : state) {
    state.PauseTiming();
    {
      LargeMessageOpen open;
      state.ResumeTiming();
      std::u16string text;
      if (open.text->GetText(text) != S_OK || !TextIsWhole(text)) {
        state.SkipWithError("GetText failed");
        break;
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_JovImapLargeText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_JovImapLargeAudio(benchmark::State& state) {
  F();
  for (auto _ : state) {
    state.PauseTiming();
    {
      LargeMessageOpen open;
      auto* message = static_cast<CZyJovImapServerMessage*>(open.message);
      CZyJovImapFolder& folder = message->GetImapFolder();
      std::unique_ptr<CZyJovImapRequest> request =
          std::make_unique<CZyJovImapFetchBodyRequest>(folder.GetMailboxName(), message->GetUid(), "2");
      state.ResumeTiming();
      const HRESULT hr = folder.GetDriver()->ExecuteRequest(request);
      const auto* done = static_cast<CZyJovImapFetchBodyRequest*>(request.get());
      if (hr != S_OK || done == nullptr || done->m_ulLength < kLargeBytes) {
        state.SkipWithError("body request failed");
        break;
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_JovImapLargeAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// imaplib's fetch of one section of the large message, on its own connection, by its own clock.
void ImaplibSection(benchmark::State& state, const char* section) {
  F();
  for (auto _ : state) {
    const auto run = RunImaplib(*F().peer, kLargeLogin, section);
    if (run.status != 0) {
      state.SkipWithError("imaplib failed");
      break;
    }
    state.SetIterationTime(std::atof(run.out.c_str()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
void BM_ImaplibLargeText(benchmark::State& state) { ImaplibSection(state, "1"); }
void BM_ImaplibLargeAudio(benchmark::State& state) { ImaplibSection(state, "2"); }
BENCHMARK(BM_ImaplibLargeText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ImaplibLargeAudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_JovImapTextDecoding(benchmark::State& state) {
  F();
  LargeMessageOpen open;
  std::u16string text;
  if (open.text->GetText(text) != S_OK) {  // untimed: the fetch, which the toolkit keeps
    state.SkipWithError("GetText failed");
    return;
  }
  for (auto _ : state) {
    if (open.text->GetText(text) != S_OK || !TextIsWhole(text)) {
      state.SkipWithError("GetText failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_JovImapTextDecoding)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string& bytes = F().largeText;
  for (auto _ : state) {
    std::u16string text = zy::utf::ToU16(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_Utf8ToUtf16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Utf8ToUtf16Iconv(benchmark::State& state) {
  const std::string& bytes = F().largeText;
  iconv_t cd = ::iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    std::u16string text(bytes.size(), u'\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = reinterpret_cast<char*>(text.data());
    size_t outLeft = text.size() * 2;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    text.resize(text.size() - outLeft / 2);
    benchmark::DoNotOptimize(text.data());
  }
  ::iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_Utf8ToUtf16Iconv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

ZY_BENCH_RATIO("BM_JovImapLargeText", "BM_ImaplibLargeText", 1.5);
ZY_BENCH_RATIO("BM_JovImapLargeAudio", "BM_ImaplibLargeAudio", 1.5);
ZY_BENCH_RATIO("BM_JovImapTextDecoding", "BM_Utf8ToUtf16", 3.0);
ZY_BENCH_RATIO("BM_JovImapTextDecoding", "BM_Utf8ToUtf16Iconv", 0);

}  // namespace
