// Delivering drafts over SMTP: 1,000 drafts of 50 KB submitted through the delivery helper (composed
// into the queue folder, sent, deleted), against python's smtplib sending the same composed files to
// the same server (aiosmtpd with the testbed's handler), one connection per message on both sides.
// Target: the helper within 1.5x of smtplib. Counter peer_ms: the server's own milliseconds per
// message (from HELO to the end of the data), which both sides wait for.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <string>

#include "mailstore/zymal_codes.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "platform/base/text.h"
#include "ratio.h"
#include "settings/settara.h"
#include "testbed/smtp_peer.h"
#include "testbed/temp_server.h"
#include "testsupport/spawn.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDrafts = 1000;
constexpr size_t kBodyBytes = 50 * 1024;

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{8, 1, false}};
  std::unique_ptr<zy::testbed::SmtpPeer> peer;
  std::u16string body;
  fs::path composed;  // the drafts as the helper composes them
  Fixture() {
    server.SetAsMachineRoot();
    peer = std::make_unique<zy::testbed::SmtpPeer>(server.root(), server.root() / "smtp");
    // A text body of 50 KB in lines of 76 characters, some beginning with ".".
    while (body.size() < kBodyBytes) {
      std::u16string line = (body.size() / 78) % 10 == 0 ? u"." : u"";
      line += std::u16string(75 - line.size(), static_cast<char16_t>(u'a' + (body.size() / 78) % 26));
      body += line + u"\r\n";
    }
    // The same drafts into the drop folder, for the peer side.
    CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true);
    for (int i = 0; i < kDrafts; ++i) Submit(i);
    CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false);
    composed = server.root() / "mailroot" / "Drop";
  }
  HRESULT Submit(int i) {
    CZyMalDeliveryHelper h;
    h.SetSender(u"Bench Sender <sender@zy.test>");
    h.AddRecipient(ZYMAL_RECIP_TO, u"Bench Recipient <recipient@zy.test>");
    h.SetSubject(zy::ToU16("Benchmark draft " + std::to_string(i)).c_str());
    h.SetMessageType(ZYMAL_MSGTYPE_EM);
    h.SetBody(body.c_str());
    const std::u16string server16 = zy::ToU16(peer->server());
    return h.Submit(server16.c_str(), 25, u"acct:bench;pw:bench");
  }
  double PeerMsPerMessage() const {
    const std::vector<double> t = peer->Timings();
    return t.empty() ? 0 : 1000.0 * std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
  }
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_SubmitDrafts_Helper(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    for (int i = 0; i < kDrafts; ++i) {
      const HRESULT hr = f.Submit(i);
      if (FAILED(hr)) {
        state.SkipWithError(("submit failed: " + std::to_string(static_cast<uint32_t>(hr))).c_str());
        break;
      }
    }
  }
  state.counters["peer_ms"] = f.PeerMsPerMessage();
  f.peer->Clear();
}

void BM_SendFiles_Smtplib(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (zy::testsupport::Run({"/usr/bin/python3", ZY_BENCH_SOURCE_DIR "/smtp_send.py", std::to_string(f.peer->port()),
                              "sender@zy.test", "recipient@zy.test", f.composed.string()}) != 0)
      state.SkipWithError("smtplib failed");
  }
  state.counters["peer_ms"] = f.PeerMsPerMessage();
  f.peer->Clear();
}

BENCHMARK(BM_SubmitDrafts_Helper)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendFiles_Smtplib)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZY_BENCH_RATIO("BM_SubmitDrafts_Helper", "BM_SendFiles_Smtplib", 1.5);

}  // namespace
