// The SMTP client against a real server (aiosmtpd with our handler) and, for the dialogue faults it
// cannot show, the scripted peer. One of each per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_smtp.h"
#include "platform/base/text.h"
#include "platform/os/machine_info.h"
#include "platform/os/temp_machine_root.h"
#include "testbed/peer_process.h"
#include "testbed/smtp_peer.h"
#include "testsupport/eventually.h"
#include "testsupport/signals.h"

namespace {

namespace fs = std::filesystem;
using zy::testbed::ScriptedSmtpPeer;
using zy::testbed::SmtpPeer;

struct Peers {
  std::unique_ptr<zy::TempMachineRoot> root;
  std::unique_ptr<SmtpPeer> smtp;
  std::unique_ptr<ScriptedSmtpPeer> script;
};
Peers& P() {
  static Peers* peers = [] {
    auto* p = new Peers;
    p->root = std::make_unique<zy::TempMachineRoot>();
    const fs::path root = p->root->path();
    p->smtp = std::make_unique<SmtpPeer>(fs::path(), root / "smtp");
    p->script = std::make_unique<ScriptedSmtpPeer>(root / "script");
    return p;
  }();
  return *peers;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    P().smtp.reset();
    P().script.reset();
    P().root.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

// Keeps the layer's lines of one test, all flags on.
struct Lines : zy::mal::DiagnosticSink {
  std::vector<std::u16string> lines;
  bool IsEnabled(int32_t) override { return true; }
  void Write(int32_t, const std::u16string& line) override { lines.push_back(line); }
  void Event(LONG, LONG, LONG, const std::vector<std::u16string>&) override {}
  int Count(const std::u16string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::u16string::npos ? 1 : 0;
    return n;
  }
};

class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    P().smtp->SetKnobs({});
    P().smtp->Clear();
    sinkSet_.emplace(zy::mal::SetDiagnosticSink(&lines_));
  }
  void TearDown() override { sinkSet_.reset(); }
  std::u16string File(const std::string& name, const std::string& bytes) {
    const fs::path p = fs::path(P().root->path()) / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return zy::ToU16(p.string());
  }
  static std::u16string Server() { return zy::ToU16(P().smtp->server()); }
  static std::u16string ScriptServer() { return zy::ToU16(P().script->server()); }
  HRESULT SendOne(const std::u16string& server, const std::u16string& recipients, const std::string& data,
                  const std::vector<std::string>& omit = {}) {
    CZyMalSendMail mail;
    mail.OmitHeaders(omit);
    return mail.SendOneViaSMTP(server.c_str(), u"sender@zy.test", recipients.c_str(), File("msg.eml", data).c_str());
  }
  // The minimal good dialogue of the scripted peer, after its greeting lines.
  static std::vector<std::string> Dialogue(std::vector<std::string> greeting) {
    for (const char* s : {"read", "say 250 hello", "read", "say 250 ok", "read", "say 250 ok", "read", "say 354 go", "data",
                          "say 250 done", "read"})
      greeting.push_back(s);
    return greeting;
  }
  Lines lines_;
  std::optional<zy::mal::SeamRestorer> sinkSet_;
};

// Lines that begin with "." on both sides of the 512-byte blocks the data goes in, one of them after
// a CR LF that the block boundary splits.
std::string DottedMessage() {
  std::string m = "From: sender@zy.test\r\nSubject: dots\r\n\r\n";
  m += ".first\r\n";
  m += std::string(512 - m.size() - 2, 'a') + "\r\n";  // the next line starts a block
  m += ".at-block-start\r\n";
  m += std::string(1024 - m.size() - 1, 'b') + "\r";  // the line feed starts the next block
  m += "\n.after-split\r\n..two\r\n.\r\nlast line\r\n";
  return m;
}

TEST_F(SmtpTest, DeliversTheFileByteForByteToEachRecipient) {
  const std::string data = DottedMessage();
  ASSERT_EQ(data[512], '.');
  ASSERT_EQ(data.substr(1023, 3), "\r\n.");
  EXPECT_EQ(SendOne(Server(), u" one@zy.test ;two@zy.test", data), S_OK);
  const auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "sender@zy.test");
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"one@zy.test", "two@zy.test"}));
  // The file's own last line break begins the end mark: the server keeps exactly the file.
  EXPECT_EQ(messages[0].data, data);
  EXPECT_EQ(lines_.Count(zy::ToU16("SMTP[C]: Sent " + std::to_string(data.size()) + " bytes")), 1);
  // A file whose last line has no line break gets one before the end mark, and an empty one none.
  P().smtp->Clear();
  EXPECT_EQ(SendOne(Server(), u"one@zy.test", "Subject: open\r\n\r\nno break at the end"), S_OK);
  EXPECT_EQ(SendOne(Server(), u"one@zy.test", ""), S_OK);
  const auto more = P().smtp->Messages();
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0].data, "Subject: open\r\n\r\nno break at the end\r\n");
  EXPECT_EQ(more[1].data, "");
}

// Empty pieces name no recipient; a text of nothing else never reaches the server.
TEST_F(SmtpTest, EmptyRecipientPiecesAreLeftOut) {
  EXPECT_EQ(SendOne(Server(), u";one@zy.test;; ;two@zy.test;", "Subject: x\r\n\r\nbody\r\n"), S_OK);
  const auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"one@zy.test", "two@zy.test"}));
  EXPECT_EQ(SendOne(Server(), u" ; ;", "Subject: x\r\n\r\nbody\r\n"), E_ZYMAL_SMTP_NO_RECIPIENTS);
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
}

TEST_F(SmtpTest, ALineBreakInAnAddressIsRefusedBeforeAnyCommand) {
  P().script->SetScript(Dialogue({"say 220 ready"}));
  EXPECT_EQ(SendOne(ScriptServer(), u"a@zy.test>\r\nRCPT TO:<evil@zy.test", "x\r\n"), E_INVALIDARG);
  CZyMalSendMail mail;
  EXPECT_EQ(mail.SendOneViaSMTP(ScriptServer().c_str(), u"a@zy.test>\r\nRSET", u"b@zy.test", File("m", "x").c_str()),
            E_INVALIDARG);
  // A good dialogue after them: its lines are the only ones the peer ever read.
  EXPECT_EQ(SendOne(ScriptServer(), u"one@zy.test", "x\r\n"), S_OK);
  ASSERT_TRUE(zy::testsupport::Eventually([] { return P().script->Log().size() >= 5; }));
  const auto log = P().script->Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "MAIL FROM:<sender@zy.test>");
}

// Addresses beyond ASCII: a domain goes out in its ASCII form, sender and recipients alike; a local
// part beyond ASCII, which a server takes only over SMTPUTF8 (never asked for after HELO), is refused
// with a line before the server hears of the message.
TEST_F(SmtpTest, AddressesBeyondAsciiGoOutInTheirAsciiFormOrNotAtAll) {
  CZyMalSendMail mail;
  EXPECT_EQ(mail.SendOneViaSMTP(Server().c_str(), u"kim@B\u00fccher.example", u"pat@b\u00fccher.example; one@zy.test",
                                File("idn.eml", "Subject: idn\r\n\r\nbody\r\n").c_str()),
            S_OK);
  const auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "kim@xn--bcher-kva.example");
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"pat@xn--bcher-kva.example", "one@zy.test"}));
  EXPECT_EQ(SendOne(Server(), u"one@zy.test;j\u00fcrgen@zy.test", "Subject: x\r\n\r\nbody\r\n"), E_INVALIDARG);
  EXPECT_EQ(lines_.Count(u"j\u00fcrgen@zy.test cannot be named to a server without SMTPUTF8"), 1);
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
}

struct ReplyCase {
  const char* name;
  std::vector<std::string> knobs;
  std::u16string recipients;
  HRESULT hr;
  bool refused;
};

TEST_F(SmtpTest, RepliesTheDialogueDoesNotExpect) {
  const std::vector<ReplyCase> cases = {
      {"mailbox full, last recipient", {"full two@zy.test"}, u"one@zy.test;two@zy.test", E_ZYMAL_SMTP_QUOTA_EXCEEDED, false},
      {"mailbox full, first recipient", {"full one@zy.test"}, u"one@zy.test;two@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, false},
      {"HELO refused for now", {"reply HELO 421 4.3.2 not now"}, u"one@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, false},
      {"MAIL refused for now", {"reply MAIL 451 4.3.0 try later"}, u"one@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, false},
      {"RCPT refused", {"reply RCPT 550 5.1.1 no such user"}, u"one@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, true},
      {"data refused", {"reply DATA 554 5.6.0 rejected"}, u"one@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, true},
      {"data deferred", {"reply DATA 452 4.3.1 no room"}, u"one@zy.test", E_ZYMAL_SMTP_PROTOCOL_ERROR, false},
      {"an empty address in brackets", {}, u"one@zy.test;<>", E_ZYMAL_SMTP_PROTOCOL_ERROR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P().smtp->SetKnobs(c.knobs);
    CZyMalSendMail mail;
    EXPECT_EQ(mail.SendOneViaSMTP(Server().c_str(), u"s@zy.test", c.recipients.c_str(), File("m", "Subject: r\r\n\r\nb\r\n").c_str()),
              c.hr);
    EXPECT_EQ(mail.Refused(), c.refused) << mail.LastReply();
    EXPECT_EQ(mail.state(), zy::mal::SmtpState::kEnded);
  }
  EXPECT_TRUE(P().smtp->Messages().empty());
  EXPECT_GE(lines_.Count(u"SMTP[S]: Unexpected Response: 452 4.2.2 Mailbox Full.  Disconnecting"), 2);
  EXPECT_EQ(lines_.Count(u"SMTP[C]: DATA"), 2);  // only the two cases that got past RCPT
}

TEST_F(SmtpTest, ServerTexts) {
  CZyMalSendMail mail;
  for (const char16_t* bad : {u"", u"127.0.0.1:", u"127.0.0.1:25a", u"127.0.0.1:2525:25", u"127.0.0.1:99999"})
    EXPECT_EQ(mail.Connect(bad), E_INVALIDARG) << zy::ToU8(bad);
  EXPECT_EQ(mail.Connect(nullptr), E_INVALIDARG);
  // A port nobody listens on.
  const int closed = zy::testbed::FreePort();
  EXPECT_EQ(mail.Connect(zy::ToU16("127.0.0.1:" + std::to_string(closed)).c_str()), E_ZYMAL_SMTP_CONNECT_FAILED);
  EXPECT_EQ(mail.Connect(u"no-such-host.invalid"), E_ZYMAL_SMTP_CONNECT_FAILED);
  // The computer's own name is reached at 127.0.0.1.
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  const std::u16string own = std::u16string(name) + u":" + zy::ToU16(std::to_string(P().smtp->port()));
  EXPECT_EQ(mail.Connect(own.c_str()), S_OK);
  EXPECT_EQ(mail.Send(u"s@zy.test", u"one@zy.test", File("m", "Subject: own\r\n\r\nb\r\n").c_str()), S_OK);
  // One message a connection: the next one on it is refused.
  EXPECT_EQ(mail.Send(u"s@zy.test", u"one@zy.test", File("m", "x").c_str()), E_ZYMAL_SMTP_CONNECT_FAILED);
  mail.Disconnect();
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
  EXPECT_EQ(mail.Connect(Server().c_str()), S_OK);
  EXPECT_EQ(mail.Send(u"s@zy.test", u"one@zy.test", (zy::ToU16(P().root->path()) + u"/no-such-file").c_str()),
            E_ZYMAL_SMTP_FILE_OPEN_ERROR);
}

TEST_F(SmtpTest, EnvelopeOnlyHeaderLinesAreLeftOut) {
  const std::string data =
      "X-QuorvelOrvane-Host: 127.0.0.1:25\r\nX-QuorvelOrvane-Bcc: hidden@zy.test\r\nFrom: s@zy.test\r\n"
      "x-quorvelorvane-bcc : other@zy.test\r\n\tfolded@zy.test\r\nX-QuorvelOrvane-Bccx: stays\r\nSubject: s\r\n\r\n"
      "X-QuorvelOrvane-Bcc: body line stays\r\n";
  EXPECT_EQ(SendOne(Server(), u"one@zy.test", data, {"X-QuorvelOrvane-Bcc"}), S_OK);
  const auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data,
            "X-QuorvelOrvane-Host: 127.0.0.1:25\r\nFrom: s@zy.test\r\nX-QuorvelOrvane-Bccx: stays\r\nSubject: s\r\n\r\n"
            "X-QuorvelOrvane-Bcc: body line stays\r\n");
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> script;
  HRESULT hr;
};

// The dialogue's faults: each ends with its code, none waits past its time limit.
TEST_F(SmtpTest, DialogueFaults) {
  zy::mal::SmtpTimeLimits quick;
  quick.greeting = quick.command = quick.dataStart = quick.dataEnd = quick.dataBlock = 700;
  const zy::mal::SeamRestorer limits = SetSmtpTimeLimitsForTest(&quick);
  std::vector<ScriptCase> cases = {
      {"greeting of several lines", Dialogue({"say 220-first", "say 220-second", "say 220 third"}), S_OK},
      {"replies of several lines", {"say 220 hi", "read", "say 250-a", "say 250 b", "read", "say 250 ok", "read", "say 250-x",
                                    "say 250 ok", "read", "say 354 go", "data", "say 250-done", "say 250 done", "read"}, S_OK},
      {"greeting refused", {"say 554 5.3.2 go away", "read"}, E_ZYMAL_SMTP_PROTOCOL_ERROR},
      {"reply of 600 bytes", {"fill 600 220 "}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"reply of 511 bytes and its line feed", Dialogue({"fill 510 220 "}), S_OK},
      // The cap, not the peer, ends it: the peer sends the line feed and goes on with the dialogue.
      {"reply of 512 bytes before its line feed", Dialogue({"fill 511 220 "}), E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"closed mid-reply", {"raw 220 half a gree", "close"}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"closed after HELO", {"say 220 hi", "read", "close"}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"empty reply line", {"say 220 hi", "read", "raw \\n", "hang"}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"silent server", {"hang"}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"no verdict after the data", {"say 220 hi", "read", "say 250 a", "read", "say 250 b", "read", "say 250 c", "read",
                                     "say 354 go", "data", "hang"}, E_ZYMAL_SMTP_INTERNAL_ERROR},
      {"a 220 again after HELO", {"say 220 hi", "read", "say 220 again", "say 250 hello", "read", "say 250 ok", "read",
                                  "say 250 ok", "read", "say 354 go", "data", "say 250 done", "read"}, S_OK},
  };
  std::vector<std::string> flood = {"say 220 hi", "read", "say 250 a", "read", "say 250 b", "read"};
  flood.insert(flood.end(), 150, "say 250-and more");
  flood.push_back("hang");
  cases.push_back({"a reply that never ends", flood, E_ZYMAL_SMTP_PROTOCOL_ERROR});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P().script->SetScript(c.script);
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = SendOne(ScriptServer(), u"one@zy.test", "Subject: s\r\n\r\nbody\r\n");
    EXPECT_EQ(hr, c.hr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Every HELO came after the last line of its greeting: one per dialogue that got a greeting.
  P().script->SetScript(Dialogue({"say 220-first", "say 220 last"}));
  EXPECT_EQ(SendOne(ScriptServer(), u"one@zy.test", "Subject: s\r\n\r\nbody\n.\r\n"), S_OK);
  // The dialogue does not wait for the reply to QUIT: the peer logs it a moment later (and may log
  // the QUIT of the case before first).
  ASSERT_TRUE(zy::testsupport::Eventually([] {
    const auto l = P().script->Log();
    return l.size() >= 5 && l[l.size() - 5].rfind("HELO", 0) == 0 && l.back() == "QUIT";
  }));
  auto log = P().script->Log();
  log.erase(log.begin(), log.end() - 5);
  EXPECT_EQ(log[0].rfind("HELO 127.0.0.1", 0), 0u);
  EXPECT_EQ(log[1], "MAIL FROM:<sender@zy.test>");
  EXPECT_EQ(log[2], "RCPT TO:<one@zy.test>");
  EXPECT_EQ(log[4], "QUIT");
  // A "." after a bare line feed is doubled too: no server that ends lines there sees the end early.
  EXPECT_EQ(P().script->Data(), "Subject: s\r\n\r\nbody\n..\r\n");
}

// A wait that signals keep interrupting ends at its time limit, neither at the first signal nor later.
TEST_F(SmtpTest, SignalsDoNotEndAWaitBeforeItsLimit) {
  zy::mal::SmtpTimeLimits limit;
  limit.greeting = 1500;
  const zy::mal::SeamRestorer limits = SetSmtpTimeLimitsForTest(&limit);
  P().script->SetScript({"hang"});
  const zy::testsupport::SignalStorm storm;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendOne(ScriptServer(), u"one@zy.test", "Subject: s\r\n\r\nbody\r\n"), E_ZYMAL_SMTP_INTERNAL_ERROR);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_GT(storm.sent(), 0);
}

// A cancel descriptor ends a wait at once, whatever the time limit.
TEST_F(SmtpTest, CancelEndsAWaitAtOnce) {
  P().script->SetScript({"hang"});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CZyMalSendMail mail;
  mail.SetCancel(fds[0]);
  ASSERT_EQ(mail.Connect(ScriptServer().c_str()), S_OK);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mail.Send(u"s@zy.test", u"one@zy.test", File("m", "x\r\n").c_str()), E_ZYMAL_SMTP_INTERNAL_ERROR);
  // A connection is not even begun while it is set.
  EXPECT_EQ(mail.Connect(ScriptServer().c_str()), E_ZYMAL_SMTP_CONNECT_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  close(fds[0]);
  close(fds[1]);
}

// Replies cut and flipped at random from a good dialogue: each ends with one of the dialogue's codes.
TEST_F(SmtpTest, FuzzedReplies) {
  zy::mal::SmtpTimeLimits quick;
  quick.greeting = quick.command = quick.dataStart = quick.dataEnd = quick.dataBlock = 300;
  const zy::mal::SeamRestorer limits = SetSmtpTimeLimitsForTest(&quick);
  const std::vector<std::string> good = {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250 done"};
  std::mt19937 rng(46);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> replies = good;
    auto& victim = replies[rng() % replies.size()];
    if (rng() % 2 == 0 && !victim.empty()) victim.resize(rng() % victim.size());
    else if (!victim.empty()) victim[rng() % victim.size()] = static_cast<char>(rng() % 256);
    std::vector<std::string> script;
    for (size_t i = 0; i < replies.size(); ++i) {
      std::string escaped;
      for (unsigned char ch : replies[i]) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", ch);
        escaped += hex;
      }
      script.push_back("raw " + escaped + "\\r\\n");
      script.push_back(i == 4 ? "data" : "read");
    }
    P().script->SetScript(script);
    const HRESULT hr = SendOne(ScriptServer(), u"one@zy.test", "Subject: f\r\n\r\nbody\r\n");
    EXPECT_TRUE(hr == S_OK || hr == E_ZYMAL_SMTP_PROTOCOL_ERROR || hr == E_ZYMAL_SMTP_INTERNAL_ERROR ||
                hr == E_ZYMAL_SMTP_QUOTA_EXCEEDED || hr == E_ZYMAL_SMTP_SEND_FAILED)
        << std::hex << hr << " round " << round;
  }
}

}  // namespace
