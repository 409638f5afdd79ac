// Sending voice drafts: 1,000 drafts with a 100 KB recording each, made in a session and sent through
// the store draft (on the thread pool, through the delivery helper, one connection per message) to
// the testbed's SMTP server (aiosmtpd), against python's smtplib sending the same composed messages to
// the same server. Plain, and secure (each recording encrypted for the system mailbox user first).
// Target: the plain send within 2x of smtplib. Counter peer_ms: the server's own milliseconds per
// message, which both sides wait for.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/drafts/zyjovdraftmessage.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "ratio.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/message_crypto.h"
#include "testbed/smtp_peer.h"
#include "testbed/temp_server.h"
#include "testsupport/spawn.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDrafts = 1000;
constexpr size_t kRecordingBytes = 100 * 1024;

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{8, 1, false}};
  std::unique_ptr<zy::testbed::SmtpPeer> peer;
  std::vector<uint8_t> recording;
  CZyJovSession* session = nullptr;
  fs::path plainComposed, secureComposed;

  Fixture() {
    server.SetAsMachineRoot();
    zy::ado::AddSqlLogin(server.layout().instanceFolder, u"jovbench", u"Pw-1357x");
    SetDbCredentials(u"jovbench", u"Pw-1357x");
    fs::create_directories(server.root() / "mailroot");
    peer = std::make_unique<zy::testbed::SmtpPeer>(server.root(), server.root() / "smtp");
    zy::testbed::InstallMessageCertificates(server.layout());
    const fs::path home = server.root() / "WyHome";
    zy::testbed::InstallDecoyPrompt(home, "ENU");
    setenv("WY_HOME", home.c_str(), 1);
    // A WAVE file of 100 KB: 6.4 s of 8 kHz 16-bit samples.
    recording = zy::testbed::MakeToneWavWithFact(static_cast<uint32_t>(kRecordingBytes / 16), 440);
    // A user with a store mailbox, without limits.
    // The first user whose primary mailbox is in a mounted store.
    CZyJovMailbox* mailbox = nullptr;
    std::vector<CZyVrelSubscriber> users;
    CZyVrelDataAccess::FindSubscriberByAliasPattern(u"%", users);
    for (CZyVrelSubscriber& user : users) {
      if (FAILED(CZyJovSessionFactory::GetInstance().CreateSession(user, &session))) continue;
      if (session->GetPrimaryMailbox(&mailbox) == S_OK && mailbox->GetMailboxType() == CZyJovMailbox::MBX_TYPE_KELP) break;
      mailbox = nullptr;
    }
    CZyJovQuota none(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED);
    if (mailbox == nullptr || FAILED(mailbox->SetQuota(none))) throw std::runtime_error("no mailbox");
    // The same drafts composed into the drop folder, for the smtplib side.
    plainComposed = Compose(false, "plain");
    secureComposed = Compose(true, "secure");
  }

  HRESULT SendOne(int i, bool secure) {
    CZyJovDraftMessage* draft = nullptr;
    HRESULT hr = session->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft);
    if (FAILED(hr)) return hr;
    CZyJovPart* part = nullptr;
    draft->GetSubPart(0, &part);
    ULONG written = 0;
    hr = static_cast<CZyJovAudioPart*>(part)->Write(recording.data(), static_cast<ULONG>(recording.size()), written);
    if (FAILED(hr)) return hr;
    std::u16string subject = zy::ToU16("Benchmark draft " + std::to_string(i));
    draft->SetSubject(subject);
    draft->SetSecure(secure);
    CZyJovAddress to(u"Bench Recipient", u"recipient@zy.test");
    draft->AddRecipient(CZyJovMessage::RCPT_TO, to);
    return draft->Send();
  }

  // Sends every draft and waits until the server holds them all.
  bool SendAll(bool secure) {
    peer->Clear();
    for (int i = 0; i < kDrafts; ++i)
      if (FAILED(SendOne(i, secure))) return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (Received() < static_cast<size_t>(kDrafts)) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The messages the server has taken, counted by their envelope files (reading them all would
  // cost more than the sends).
  size_t Received() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(server.root() / "smtp" / "messages", ec))
      n += e.path().extension() == ".env";
    return n;
  }

  fs::path Compose(bool secure, const std::string& name) {
    const fs::path drop = server.root() / "mailroot" / "Drop";
    CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true);
    size_t before = 0;
    std::error_code ec;
    for (int i = 0; i < kDrafts; ++i) SendOne(i, secure);
    // The sends run on the pool: wait until all are in the drop folder, then keep them apart.
    const fs::path kept = server.root() / ("composed-" + name);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
      before = static_cast<size_t>(std::distance(fs::directory_iterator(drop, ec), fs::directory_iterator()));
      if (before >= static_cast<size_t>(kDrafts) || std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false);
    fs::rename(drop, kept);
    return kept;
  }

  double PeerMsPerMessage() const {
    const std::vector<double> t = peer->Timings();
    return t.empty() ? 0 : 1000.0 * std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
  }
};

Fixture& F() {
  static Fixture* f = [] {
    auto* made = new Fixture;
    // The server is this process's child: it stops when the run ends.
    std::atexit([] { F().peer.reset(); });
    return made;
  }();
  return *f;
}

void SendDrafts(benchmark::State& state, bool secure) {
  Fixture& f = F();
  for (auto _ : state)
    if (!f.SendAll(secure)) state.SkipWithError("a draft was not sent");
  state.counters["peer_ms"] = f.PeerMsPerMessage();
  f.peer->Clear();
}

void Smtplib(benchmark::State& state, const fs::path& folder) {
  Fixture& f = F();
  for (auto _ : state) {
    if (zy::testsupport::Run({"/usr/bin/python3", ZY_BENCH_SOURCE_DIR "/smtp_send.py", std::to_string(f.peer->port()),
                              "sender@zy.test", "recipient@zy.test", folder.string()}) != 0)
      state.SkipWithError("smtplib failed");
  }
  state.counters["peer_ms"] = f.PeerMsPerMessage();
  f.peer->Clear();
}

void BM_SendVoiceDrafts_Plain(benchmark::State& state) { SendDrafts(state, false); }
void BM_SendVoiceDrafts_Secure(benchmark::State& state) { SendDrafts(state, true); }
void BM_Smtplib_Plain(benchmark::State& state) { Smtplib(state, F().plainComposed); }
void BM_Smtplib_Secure(benchmark::State& state) { Smtplib(state, F().secureComposed); }

BENCHMARK(BM_SendVoiceDrafts_Plain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smtplib_Plain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendVoiceDrafts_Secure)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smtplib_Secure)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZY_BENCH_RATIO("BM_SendVoiceDrafts_Plain", "BM_Smtplib_Plain", 2.0);
ZY_BENCH_RATIO("BM_SendVoiceDrafts_Secure", "BM_Smtplib_Secure", 0);

}  // namespace
