// The retry queue against the testbed's settings and a real SMTP server (aiosmtpd): the retry-file
// reader, cycles run one at a time, the six-argument submit's copy, and the thread itself (its
// process test, its stop, and two processes of which one runs it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_config.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "mailstore/delivery/zymal_retry.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "settings/settara.h"
#include "testbed/peer_process.h"
#include "testbed/smtp_peer.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"
#include "testsupport/files.h"

namespace {

namespace fs = std::filesystem;
using zy::testbed::ScriptedSmtpPeer;
using zy::testbed::SmtpPeer;
using zy::testsupport::Eventually;

constexpr const char* kChildFolder = "ZYMAL_RETRY_CHILD";

// Lines and events of the layer, from any thread.
struct Record : zy::mal::DiagnosticSink {
  std::mutex lock;
  std::vector<std::u16string> lines;
  std::vector<std::pair<LONG, std::vector<std::u16string>>> events;
  bool IsEnabled(int32_t) override { return true; }
  void Write(int32_t, const std::u16string& line) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  }
  void Event(LONG, LONG, LONG id, const std::vector<std::u16string>& strings) override {
    std::lock_guard<std::mutex> hold(lock);
    events.emplace_back(id, strings);
  }
  int Lines(const std::u16string& part) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::u16string::npos ? 1 : 0;
    return n;
  }
  std::vector<LONG> Ids() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<LONG> ids;
    for (const auto& e : events) ids.push_back(e.first);
    return ids;
  }
};

struct Peers {
  std::unique_ptr<SmtpPeer> smtp;
  std::unique_ptr<ScriptedSmtpPeer> script;
};
Peers& P() {
  static Peers* peers = [] {
    auto* p = new Peers;
    const fs::path root = zymaltest::Server().root();
    p->smtp = std::make_unique<SmtpPeer>(root, root / "smtp");
    p->script = std::make_unique<ScriptedSmtpPeer>(root / "script");
    return p;
  }();
  return *peers;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    if (std::getenv(kChildFolder) != nullptr) return;
    zy::mal::ResetDeliveryRetryThreadForTest();
    P().smtp.reset();
    P().script.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

fs::path MailRoot() { return zymaltest::Server().root() / "mailroot"; }
fs::path Queue() { return MailRoot() / "KelpZyMalQueue"; }
fs::path BadMail() { return MailRoot() / "KelpZyMalBadMail"; }
fs::path Staging() { return MailRoot() / "KelpZyMalQueue.compose"; }

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using zy::testsupport::ReadWholeFile;

// A retry file as the composer leaves it: the host line, then the draft.
std::string RetryFile(const std::string& host, const std::string& extra = "", const std::string& recipients = "to@zy.test") {
  std::string f = host.empty() ? "" : "X-QuorvelOrvane-Host: " + host + "\r\n";
  f += extra;
  f += "Date: Tue, 15 Dec 2026 12:00:00 +0000\r\nFrom: Sender <from@zy.test>\r\nTo: <" + recipients + ">\r\n";
  if (!recipients.empty()) f += "X-QuorvelOrvane-Recipients: " + recipients + "\r\n";
  f += "MIME-Version: 1.0\r\nSubject: queued\r\n\r\nbody\r\n.line with a dot\r\n";
  return f;
}

// What the server gets of a retry file: the file without its envelope-only lines (host, Bcc).
std::string AsSent(const std::string& file) {
  std::string out, rest = file;
  bool headers = true;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    const std::string line = rest.substr(0, feed == std::string::npos ? rest.size() : feed + 1);
    rest.erase(0, line.size());
    if (line == "\r\n") headers = false;
    if (headers && (line.rfind("X-QuorvelOrvane-Host:", 0) == 0 || line.rfind("X-QuorvelOrvane-Bcc:", 0) == 0)) continue;
    out += line;
  }
  return out;
}

class RetryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { P(); }
  void SetUp() override {
    zy::mal::ResetDeliveryRetryThreadForTest();
    ResetConfigForTest();
    P().smtp->SetKnobs({});
    P().smtp->Clear();
    P().smtp->Start();
    fs::create_directories(Queue());
    fs::create_directories(BadMail());
    fs::create_directories(Staging());
    for (const auto& f : {Queue(), BadMail(), Staging()})
      for (const auto& e : fs::directory_iterator(f)) fs::remove_all(e.path());
    SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 60000);
    SetLong(u"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", 15000);
    ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", false), S_OK);
    sinkSet_.emplace(zy::mal::SetDiagnosticSink(&record_));
  }
  void TearDown() override {
    zy::mal::ResetDeliveryRetryThreadForTest();  // the thread writes to the sink until it ends
    sinkSet_.reset();
  }
  static void SetLong(const char16_t* name, LONG value) { ASSERT_EQ(CSettara().SetValue(name, value), S_OK); }
  static std::string Smtp() { return P().smtp->server(); }
  Record record_;
  std::optional<zy::mal::SeamRestorer> sinkSet_;
};

// ---- the reader ----

struct ReaderCase {
  const char* name;
  std::string file;
  HRESULT hr;
  std::u16string host, sender, recipients;
};

TEST_F(RetryTest, ReaderTable) {
  const std::string longSubject =
      "Subject: " + std::string(250, 's') + " X-QuorvelOrvane-Recipients: evil@zy.test " + std::string(10, 't') + "\r\n";
  const std::string head = "From: <from@zy.test>\r\nX-QuorvelOrvane-Recipients: to@zy.test\r\n";
  const std::vector<ReaderCase> cases = {
      {"host, sender, two recipients", "X-QuorvelOrvane-Host: mail.zy.test:25\r\nFrom: \"S, T\" <from@zy.test>\r\n"
                                       "X-QuorvelOrvane-Recipients: Ann <a@zy.test>\r\nX-QuorvelOrvane-Recipients: b@zy.test\r\n\r\n",
       S_OK, u"mail.zy.test:25", u"from@zy.test", u"a@zy.test;b@zy.test"},
      {"no host line", head + "\r\n", S_OK, u"LocalHost", u"from@zy.test", u"to@zy.test"},
      {"old prefixes", "x-zyeqtbu-Host : h:26\r\nFROM: from@zy.test\r\nx-zyeqtbu-Recipients: to@zy.test\r\n\r\n", S_OK, u"h:26",
       u"from@zy.test", u"to@zy.test"},
      {"a later From replaces", head + "From: later@zy.test\r\n\r\n", S_OK, u"LocalHost", u"later@zy.test", u"to@zy.test"},
      {"Bcc lines join the envelope", "X-QuorvelOrvane-Bcc: <hid@zy.test>\r\n" + head + "\r\n", S_OK, u"LocalHost",
       u"from@zy.test", u"hid@zy.test;to@zy.test"},
      {"envelope lines win", "X-QuorvelOrvane-Envelope-From: <env@zy.test>\r\nX-QuorvelOrvane-Envelope-To: <e1@zy.test>\r\n"
                             "X-QuorvelOrvane-Envelope-To: <e2@zy.test>\r\n" + head + "\r\n",
       S_OK, u"LocalHost", u"env@zy.test", u"e1@zy.test;e2@zy.test"},
      {"300-byte Subject naming recipients", head + longSubject + "\r\n", S_OK, u"LocalHost", u"from@zy.test", u"to@zy.test"},
      {"line of 1,000 bytes", head + "X-Long: " + std::string(990, 'l') + "\r\n\r\n", S_OK, u"LocalHost", u"from@zy.test",
       u"to@zy.test"},
      {"line of 1,001 bytes", head + "X-Long: " + std::string(991, 'l') + "\r\n\r\n", E_UNEXPECTED, u"", u"", u""},
      {"headers end at the first empty line", head + "\r\nX-QuorvelOrvane-Recipients: body@zy.test\r\n", S_OK, u"LocalHost",
       u"from@zy.test", u"to@zy.test"},
      {"an empty line of a bare line feed", head + "\nFrom: body@zy.test\r\n", S_OK, u"LocalHost", u"from@zy.test", u"to@zy.test"},
      {"no recipients", "From: from@zy.test\r\nSubject: x\r\n\r\n", E_UNEXPECTED, u"", u"", u""},
      {"no sender", "X-QuorvelOrvane-Recipients: to@zy.test\r\n\r\n", E_UNEXPECTED, u"", u"", u""},
      // The null sender: no address, "MAIL FROM:<>".
      {"null sender", "From: <>\r\nX-QuorvelOrvane-Recipients: to@zy.test\r\n\r\n", S_OK, u"LocalHost", u"",
       u"to@zy.test"},
      {"null sender with a folded encoded name", "From: =?UTF-8?B?SsO8cmdlbg==?=\r\n =?UTF-8?B?SsO8cmdlbg==?= <>\r\n"
                                                 "X-QuorvelOrvane-Recipients: to@zy.test\r\n\r\n",
       S_OK, u"LocalHost", u"", u"to@zy.test"},
      {"a later null sender replaces", head + "From: \"Lee, Pat\" <>\r\n\r\n", S_OK, u"LocalHost", u"", u"to@zy.test"},
      {"null envelope sender", "X-QuorvelOrvane-Envelope-From: <>\r\nX-QuorvelOrvane-Envelope-To: <e1@zy.test>\r\n" + head +
                                   "\r\n",
       S_OK, u"LocalHost", u"", u"e1@zy.test"},

      {"empty From", "From:  \r\nX-QuorvelOrvane-Recipients: to@zy.test\r\n\r\n", E_UNEXPECTED, u"", u"", u""},
      {"empty Recipients", "From: f@zy.test\r\nX-QuorvelOrvane-Recipients:\r\n\r\n", E_UNEXPECTED, u"", u"", u""},
      {"end of file without an empty line", head, S_OK, u"LocalHost", u"from@zy.test", u"to@zy.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Queue() / "reader.tmp";
    Put(file, c.file);
    CZyMalDeliveryParameters p;
    EXPECT_EQ(zy::mal::ReadDeliveryParameters(zy::ToU16(file.string()), p), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(p.host, c.host);
      EXPECT_EQ(p.sender, c.sender);
      EXPECT_EQ(p.recipients, c.recipients);
    }
  }
  CZyMalDeliveryParameters p;
  EXPECT_EQ(zy::mal::ReadDeliveryParameters(zy::ToU16((Queue() / "none.tmp").string()), p), HRESULT_FROM_WIN32(2));
}

TEST_F(RetryTest, HostLinesProcessNamesAndAges) {
  EXPECT_EQ(zy::mal::RetryHostLine(u"mail.zy.test", 25), u"mail.zy.test:25");
  EXPECT_EQ(zy::mal::RetryHostLine(u"mail.zy.test:2525", 25), u"mail.zy.test:2525");
  EXPECT_EQ(zy::mal::DeliveryHost(u"mail.zy.test:2525:25"), u"mail.zy.test:2525");
  EXPECT_EQ(zy::mal::DeliveryHost(u"mail.zy.test:25"), u"mail.zy.test:25");
  EXPECT_EQ(zy::mal::DeliveryHost(u"LocalHost"), u"LocalHost");
  for (const char* yes : {"/opt/x/WyZyMgr", "/opt/x/WyZyMgr.exe", "wyzymgr.EXE", "/a/WYZYMGR"})
    EXPECT_TRUE(zy::mal::IsMessageServiceExecutable(yes)) << yes;
  for (const char* no : {"/opt/WyZyMgr.exe/other", "/opt/x/WyZyMgr.exe.bak", "/opt/x/NotWyZyMgr", "/opt/x/WyZyMgr.ex", ""})
    EXPECT_FALSE(zy::mal::IsMessageServiceExecutable(no)) << no;
  Put(Queue() / "new.tmp", "x");
  const long long age = zy::mal::QueueFileAgeSeconds((Queue() / "new.tmp").string());
  EXPECT_GE(age, 0);
  EXPECT_LE(age, 5);
  EXPECT_EQ(zy::mal::QueueFileAgeSeconds((Queue() / "none").string()), -1);
}

TEST_F(RetryTest, TheLockKeepsOthersOut) {
  const std::u16string file = zy::ToU16((Queue() / "locked.tmp").string());
  Put(Queue() / "locked.tmp", "x");
  CZyMalQueueLock writer, thread;
  ASSERT_EQ(writer.Acquire(file), S_OK);
  EXPECT_EQ(thread.TryAcquire(file), S_FALSE);
  // Deleted by its writer before the lock went: nothing left to take.
  fs::remove(Queue() / "locked.tmp");
  writer.Release();
  EXPECT_EQ(thread.TryAcquire(file), S_FALSE);
  Put(Queue() / "locked.tmp", "y");
  EXPECT_EQ(thread.TryAcquire(file), S_OK);
  EXPECT_EQ(writer.Acquire(u"/nonexistent/zy/file"), HRESULT_FROM_WIN32(2));
  // A FIFO is never opened for reading (it would wait for a writer).
  ASSERT_EQ(mkfifo((Queue() / "fifo.eml").c_str(), 0600), 0);
  EXPECT_FALSE(SUCCEEDED(writer.TryAcquire(zy::ToU16((Queue() / "fifo.eml").string()))) && writer.held());
}

// ---- cycles ----

TEST_F(RetryTest, AnEmlIsSentNextCycleATmpOnlyAfterTheAge) {
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 1000);
  const std::string eml = RetryFile(Smtp()), tmp = RetryFile(Smtp(), "", "late@zy.test");
  Put(Queue() / "dropped.EML", eml);
  Put(Queue() / "young.tmp", tmp);
  CZyMalRetryQueue queue;
  queue.RunCycle();
  auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, AsSent(eml));
  EXPECT_EQ(messages[0].sender, "from@zy.test");
  EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"to@zy.test"});
  EXPECT_EQ(Names(Queue()), std::vector<std::string>{"young.tmp"});
  EXPECT_EQ(record_.Lines(u"Retry thread delivered(0):"), 1);
  EXPECT_TRUE(Eventually([&] {
    queue.RunCycle();
    return Names(Queue()).empty();
  }));
  messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].recipients, std::vector<std::string>{"late@zy.test"});
  EXPECT_TRUE(record_.Ids().empty());
}

TEST_F(RetryTest, AFullMailboxKeepsTheFileWithOneEvent) {
  P().smtp->SetKnobs({"full to@zy.test"});
  Put(Queue() / "full.eml", RetryFile(Smtp()));
  CZyMalRetryQueue queue;
  queue.RunCycle();
  queue.RunCycle();
  EXPECT_EQ(Names(Queue()), std::vector<std::string>{"full.eml"});
  EXPECT_EQ(record_.Ids(), std::vector<LONG>{1005});
  P().smtp->SetKnobs({});
  queue.RunCycle();
  EXPECT_TRUE(Names(Queue()).empty());
  EXPECT_EQ(record_.Ids(), (std::vector<LONG>{1005, 1006}));
  EXPECT_EQ(record_.events[0].second[0], zy::ToU16(Smtp()));
  EXPECT_EQ(record_.events[0].second[1], zy::ToU16(Queue().string()));
  EXPECT_TRUE(queue.alerts().empty());
}

TEST_F(RetryTest, AnUnreachableServerGivesOneEventUntilItReturns) {
  P().smtp->Stop();
  Put(Queue() / "one.eml", RetryFile(Smtp()));
  Put(Queue() / "two.eml", RetryFile(Smtp(), "", "second@zy.test"));
  CZyMalRetryQueue queue;
  queue.RunCycle();
  EXPECT_EQ(record_.Lines(u"Could not connect to server: " + zy::ToU16(Smtp())), 1);
  EXPECT_EQ(record_.Ids(), std::vector<LONG>{1004});
  queue.RunCycle();
  EXPECT_EQ(record_.Ids(), std::vector<LONG>{1004});
  EXPECT_EQ(Names(Queue()).size(), 2u);
  P().smtp->Start();
  queue.RunCycle();
  EXPECT_TRUE(Names(Queue()).empty());
  EXPECT_EQ(P().smtp->Messages().size(), 2u);
  EXPECT_EQ(record_.Ids(), (std::vector<LONG>{1004, 1006}));
  EXPECT_TRUE(Names(BadMail()).empty());
}

TEST_F(RetryTest, RefusalsGoToBadMailDeferralsStay) {
  struct Case {
    const char* name;
    std::vector<std::string> knobs;
    bool badMail;
  };
  const std::vector<Case> cases = {
      {"5xx to the data", {"reply DATA 554 5.6.0 rejected"}, true},
      {"5xx to RCPT", {"reply RCPT 550 5.1.1 unknown"}, true},
      {"4xx to the data", {"reply DATA 451 4.3.0 later"}, false},
      {"4xx to MAIL", {"reply MAIL 421 4.3.2 closing"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(BadMail())) fs::remove(e.path());
    P().smtp->SetKnobs(c.knobs);
    Put(Queue() / "m.eml", RetryFile(Smtp()));
    CZyMalRetryQueue queue;
    queue.RunCycle();
    EXPECT_EQ(Names(BadMail()), c.badMail ? std::vector<std::string>{"m.eml"} : std::vector<std::string>{});
    EXPECT_EQ(Names(Queue()), c.badMail ? std::vector<std::string>{} : std::vector<std::string>{"m.eml"});
    fs::remove(Queue() / "m.eml");
  }
  EXPECT_TRUE(record_.Ids().empty());
}

TEST_F(RetryTest, UnusableFilesGoToBadMail) {
  Put(Queue() / "norecipients.eml", RetryFile(Smtp(), "", ""));
  Put(Queue() / "longline.eml", RetryFile(Smtp(), "X-Long: " + std::string(2000, 'x') + "\r\n"));
  Put(Queue() / "good.eml", RetryFile(Smtp()));
  CZyMalRetryQueue queue;
  queue.RunCycle();
  EXPECT_EQ(Names(BadMail()), (std::vector<std::string>{"longline.eml", "norecipients.eml"}));
  EXPECT_TRUE(Names(Queue()).empty());
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
  EXPECT_EQ(record_.Lines(u"Moving to BadMail folder"), 2);
}

TEST_F(RetryTest, SeveralFilesForOneHostEachGoOverAConnectionOfTheirOwn) {
  for (int i = 0; i < 13; ++i) Put(Queue() / ("m" + std::to_string(i) + ".eml"), RetryFile(Smtp(), "", "r" + std::to_string(i) + "@zy.test"));
  CZyMalRetryQueue queue;
  queue.RunCycle();
  EXPECT_TRUE(Names(Queue()).empty());
  EXPECT_EQ(P().smtp->Messages().size(), 13u);
  EXPECT_TRUE(Names(BadMail()).empty());
  EXPECT_TRUE(record_.Ids().empty());
}

TEST_F(RetryTest, BccAndEnvelopeLinesReachTheEnvelopeOnly) {
  const std::string file = RetryFile(Smtp() + ":25", "X-QuorvelOrvane-Bcc: Hidden One <hidden@zy.test>\r\n");
  Put(Queue() / "bcc.eml", file);
  CZyMalRetryQueue queue;
  queue.RunCycle();
  const auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);  // "host:port:25" went to the port
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"hidden@zy.test", "to@zy.test"}));
  EXPECT_EQ(messages[0].data.find("hidden"), std::string::npos);
  EXPECT_EQ(messages[0].data.find("Hidden"), std::string::npos);
  EXPECT_EQ(messages[0].data.find("X-QuorvelOrvane-Bcc"), std::string::npos);
}

// A ".tmp" file is taken once it is older than the age, never at it: each cycle whose start and end
// fall in the same second of the file's age is checked against that age (1 s: 0 and 1 stay, 2 goes).
TEST_F(RetryTest, TheRetryAgeBoundaryToTheSecond) {
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 1000);
  const fs::path file = Queue() / "aging.tmp";
  Put(file, RetryFile(Smtp()));
  CZyMalRetryQueue queue;
  std::vector<long long> stayed;
  bool sent = false;
  while (!sent) {
    const long long before = zy::mal::QueueFileAgeSeconds(file.string());
    ASSERT_GE(before, 0);
    ASSERT_LT(before, 10);
    queue.RunCycle();
    sent = !fs::exists(file);
    const long long after = sent ? before : zy::mal::QueueFileAgeSeconds(file.string());
    if (sent) {
      EXPECT_GE(before, 1);  // not before the age was reached
    } else if (before == after) {
      EXPECT_LE(before, 1) << "a file older than the age stayed";
      stayed.push_back(before);
    }
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
  // It stayed at the age itself (the second in which it was exactly 1 s old).
  EXPECT_TRUE(std::find(stayed.begin(), stayed.end(), 1) != stayed.end());
}

// A header text is read as one line however long: text inside a long Subject is never a header,
// also where it starts exactly at a 259-byte piece boundary of a reader that reads in pieces.
TEST_F(RetryTest, ALongSubjectAddsNoRecipient) {
  struct Case {
    size_t pad;        // 'a's after "Subject: "
    size_t injection;  // where the injected text starts in the line
  } cases[] = {{240, 249}, {250, 259}, {509, 518}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injection);
    P().smtp->Clear();
    const std::string subject =
        "Subject: " + std::string(c.pad, 'a') + "X-QuorvelOrvane-Recipients: evil@zy.test" + std::string(20, 'b') + "\r\n";
    ASSERT_EQ(subject.find("X-QuorvelOrvane"), c.injection);
    Put(Queue() / "subject.eml", RetryFile(Smtp(), subject));
    CZyMalRetryQueue queue;
    queue.RunCycle();
    const auto messages = P().smtp->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"to@zy.test"});
  }
}

TEST_F(RetryTest, AFileBeingWrittenOrSentIsLeftAlone) {
  Put(Queue() / "busy.eml", RetryFile(Smtp()));
  CZyMalQueueLock writer;
  ASSERT_EQ(writer.Acquire(zy::ToU16((Queue() / "busy.eml").string())), S_OK);
  CZyMalRetryQueue queue;
  queue.RunCycle();
  EXPECT_TRUE(P().smtp->Messages().empty());
  writer.Release();
  queue.RunCycle();
  EXPECT_EQ(P().smtp->Messages().size(), 1u);
}

// A draft the composer holds (written, not yet sent) is old enough for the cycle but stays alone.
TEST_F(RetryTest, ADraftTheComposerHoldsIsLeftAlone) {
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 0);
  CZyMalDeliveryHelper helper;
  ASSERT_EQ(helper.SetSender(u"from@zy.test"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_TO, u"to@zy.test"), S_OK);
  ASSERT_EQ(helper.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
  ASSERT_EQ(helper.SetBody(u"held"), S_OK);
  const std::u16string name = zy::ToU16((Queue() / "held.tmp").string());
  CZyMalDraftOnFile composer;
  ASSERT_EQ(composer.Open(name.c_str()), S_OK);
  ASSERT_EQ(composer.Compose(*helper.draft()), S_OK);
  ASSERT_TRUE(Eventually([] { return zy::mal::QueueFileAgeSeconds((Queue() / "held.tmp").string()) >= 1; }));
  CZyMalRetryQueue queue;
  queue.RunCycle();
  EXPECT_EQ(Names(Queue()), std::vector<std::string>{"held.tmp"});
  EXPECT_TRUE(Names(BadMail()).empty());
  EXPECT_EQ(record_.Lines(u"Moving to BadMail folder"), 0);
  // Taken, it would have gone to "LocalHost" (no host line), where nothing listens here.
  EXPECT_EQ(record_.Lines(u"LocalHost"), 0);
  EXPECT_TRUE(record_.Ids().empty());
  ASSERT_EQ(composer.Rollback(), S_OK);
  EXPECT_TRUE(Names(Queue()).empty());
}

TEST_F(RetryTest, ABrokenSessionKeepsTheFile) {
  zy::mal::SmtpTimeLimits quick;
  quick.greeting = 500;
  const zy::mal::SeamRestorer limits = SetSmtpTimeLimitsForTest(&quick);
  for (const auto& script : std::vector<std::vector<std::string>>{{"hang"}, {"raw 220 cut", "close"}, {"fill 600 220 "}}) {
    P().script->SetScript(script);
    Put(Queue() / "m.eml", RetryFile(P().script->server()));
    CZyMalRetryQueue queue;
    queue.RunCycle();
    EXPECT_EQ(Names(Queue()), std::vector<std::string>{"m.eml"});
    EXPECT_TRUE(Names(BadMail()).empty());
  }
  EXPECT_EQ(record_.Ids(), (std::vector<LONG>{1004, 1004, 1004}));
}

// ---- the six-argument submit ----

TEST_F(RetryTest, ASubmittedMessageFileLeavesNoCopyOrARetryFileWithItsEnvelope) {
  const fs::path message = zymaltest::Server().root() / "ready.eml";
  const std::string data = "From: header@zy.test\r\nTo: header-to@zy.test\r\nSubject: ready\r\n\r\nbody\r\n";
  Put(message, data);
  const std::u16string path = zy::ToU16(message.string());
  EXPECT_EQ(zy::mal::SubmitMessageFile(u"env@zy.test", u"e1@zy.test;e2@zy.test", path.c_str(), zy::ToU16(Smtp()).c_str(), 25), S_OK);
  zy::mal::ResetDeliveryRetryThreadForTest();
  EXPECT_TRUE(Names(Queue()).empty());
  auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, data);

  EXPECT_EQ(zy::mal::SubmitMessageFile(u"env@zy.test", u"a\r\nb", path.c_str(), zy::ToU16(Smtp()).c_str(), 25), E_INVALIDARG);
  // Refused for good: the caller hears of it and nothing is queued.
  P().smtp->SetKnobs({"reply RCPT 550 5.1.1 unknown"});
  EXPECT_EQ(zy::mal::SubmitMessageFile(u"env@zy.test", u"e1@zy.test", path.c_str(), zy::ToU16(Smtp()).c_str(), 25),
            E_ZYMAL_SMTP_PROTOCOL_ERROR);
  zy::mal::ResetDeliveryRetryThreadForTest();
  EXPECT_TRUE(Names(Queue()).empty());
  P().smtp->SetKnobs({});
  // Unreachable: queued for the retry thread, which counts as submitted (a caller that tried again
  // would send it twice).
  P().smtp->Stop();
  EXPECT_EQ(zy::mal::SubmitMessageFile(u"env@zy.test", u"e1@zy.test; e2@zy.test;", path.c_str(), zy::ToU16(Smtp()).c_str(), 25),
            S_OK);
  zy::mal::ResetDeliveryRetryThreadForTest();
  const auto queued = Names(Queue());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(fs::status(Queue() / queued[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadWholeFile(Queue() / queued[0]), "X-QuorvelOrvane-Host: " + Smtp() +
                                            "\r\nX-QuorvelOrvane-Envelope-From: <env@zy.test>\r\n"
                                            "X-QuorvelOrvane-Envelope-To: <e1@zy.test>\r\nX-QuorvelOrvane-Envelope-To: <e2@zy.test>\r\n" +
                                            data);
  P().smtp->Start();
  P().smtp->Clear();
  fs::rename(Queue() / queued[0], Queue() / "due.eml");  // due now rather than after the age
  CZyMalRetryQueue queue;
  queue.RunCycle();
  messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "env@zy.test");
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"e1@zy.test", "e2@zy.test"}));
  EXPECT_EQ(messages[0].data, data);
}

// ---- drafts through the delivery helper ----

void FixedClock(SYSTEMTIME* t) {
  *t = SYSTEMTIME{};
  t->wYear = 2026;
  t->wMonth = 12;
  t->wDay = 15;
  t->wDayOfWeek = 2;
  t->wHour = 13;
}
std::u16string FixedId() { return u"0f0e0d0c-0b0a-0908-0706-050403020100"; }

// The draft as composed (through the drop folder), then sent: the server keeps it byte for byte and
// CR LF; a Bcc recipient gets it and shows in no byte of it, also when it goes through the queue.
TEST_F(RetryTest, ADraftIsDeliveredAsComposed) {
  const zy::mal::SeamRestorer clock = SetDraftClockForTest(FixedClock);
  const zy::mal::SeamRestorer ids = SetDraftIdsForTest(FixedId);
  std::u16string body;
  for (int i = 0; i < 60; ++i) body += u".line " + zy::ToU16(std::to_string(i)) + u" of a body that crosses blocks\r\n";
  CZyMalDeliveryHelper helper;
  ASSERT_EQ(helper.SetSender(u"Sender <from@zy.test>"), S_OK);
  ASSERT_EQ(helper.SetSubject(u"delivered as composed"), S_OK);
  ASSERT_EQ(helper.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
  ASSERT_EQ(helper.SetBody(body.c_str()), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_TO, u"Ann <a@zy.test>"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_CC, u"b@zy.test"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_BCC, u"Hidden <hidden@zy.test>"), S_OK);
  const std::u16string server = zy::ToU16(Smtp());

  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true), S_OK);
  ASSERT_EQ(helper.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false), S_OK);
  const fs::path drop = MailRoot() / "Drop";
  const auto dropped = Names(drop);
  ASSERT_EQ(dropped.size(), 1u);
  // The dropped copy names its Bcc recipient for the pick-up service; otherwise it is what is sent.
  const std::string bccField = "Bcc: hidden@zy.test\r\n";
  std::string draft = ReadWholeFile(drop / dropped[0]);
  ASSERT_EQ(draft.rfind(bccField, 0), 0u);
  draft.erase(0, bccField.size());
  fs::remove(drop / dropped[0]);
  EXPECT_TRUE(P().smtp->Messages().empty());

  ASSERT_EQ(helper.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  zy::mal::ResetDeliveryRetryThreadForTest();
  auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, draft);
  EXPECT_EQ(messages[0].sender, "from@zy.test");
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"a@zy.test", "b@zy.test", "hidden@zy.test"}));
  EXPECT_EQ(messages[0].data.find("idden"), std::string::npos);
  EXPECT_TRUE(Names(Queue()).empty());

  // The server away: queued, then sent by a cycle with the same envelope.
  P().smtp->Stop();
  ASSERT_EQ(helper.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  zy::mal::ResetDeliveryRetryThreadForTest();
  P().smtp->Start();
  P().smtp->Clear();
  const auto queued = Names(Queue());
  ASSERT_EQ(queued.size(), 1u);
  fs::rename(Queue() / queued[0], Queue() / "due.eml");
  CZyMalRetryQueue().RunCycle();
  messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"hidden@zy.test", "a@zy.test", "b@zy.test"}));
  EXPECT_EQ(messages[0].data, draft);
}

// ---- the thread ----

TEST_F(RetryTest, OutsideTheServiceWithoutTheSettingTheThreadEnds) {
  const zy::mal::SeamRestorer delay = zy::mal::SetRetryStartDelayForTest(1);
  ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  EXPECT_TRUE(Eventually([&] { return record_.Lines(u"The ZyMalKelp Retry thread has terminated.") == 1; }));
  EXPECT_EQ(record_.Lines(u"ZyMalKelp retry thread has noticed that it isn't within WyZyMgr.exe, and will end."), 1);
  EXPECT_EQ(record_.Lines(u"has started."), 0);
  // Later requests start nothing.
  EXPECT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  zy::mal::StopDeliveryRetryThread();
  EXPECT_EQ(record_.Lines(u"The ZyMalKelp Retry thread has terminated."), 1);
}

// The real first wait: a stop during it ends the thread at once, before it looked at anything.
TEST_F(RetryTest, AStopEndsTheFirstWait) {
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
  ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  zy::mal::StopDeliveryRetryThread();
  // Had the wait not ended, the thread would have gone on to the mutex (and its event 1008).
  EXPECT_EQ(record_.Lines(u"The ZyMalKelp Retry thread has terminated."), 1);
  EXPECT_EQ(record_.Lines(u"has started."), 0);
  EXPECT_EQ(record_.Lines(u"GetMutex() failed"), 0);
  EXPECT_TRUE(record_.Ids().empty());
}

// With the setting, the thread sends the queue every period; a stop ends even an SMTP wait at once.
TEST_F(RetryTest, TheThreadSendsTheQueueAndStopsAtOnce) {
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", 100);
  const zy::mal::SeamRestorer delay = zy::mal::SetRetryStartDelayForTest(1);
  ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  EXPECT_TRUE(Eventually([&] { return record_.Lines(u"The ZyMalKelp Retry thread has started.") == 1; }));
  Put(Queue() / "a.eml", RetryFile(Smtp()));
  EXPECT_TRUE(Eventually([&] { return P().smtp->Messages().size() == 1 && Names(Queue()).empty(); }));
  P().script->SetScript({"hang"});
  Put(Queue() / "b.eml", RetryFile(P().script->server()));
  const std::u16string connected = u"SMTP[C]: Connected to " + zy::ToU16(P().script->server());
  EXPECT_TRUE(Eventually([&] { return record_.Lines(connected) >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  zy::mal::StopDeliveryRetryThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(record_.Lines(u"The ZyMalKelp Retry thread has terminated."), 1);
  // The session the stop broke off is not the server's failure: no event, the file stays.
  EXPECT_TRUE(record_.Ids().empty());
  EXPECT_EQ(Names(Queue()), std::vector<std::string>{"b.eml"});
}

// A child's lines at flag 12 (the thread's life and the SMTP dialogue), one file per process.
struct ToFile : zy::mal::DiagnosticSink {
  std::mutex lock;
  std::string file;
  bool IsEnabled(int32_t flag) override { return flag == 12; }
  void Write(int32_t, const std::u16string& line) override {
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream(file, std::ios::app) << zy::ToU8(line) << "\n";
  }
  void Event(LONG, LONG, LONG, const std::vector<std::u16string>&) override {}
};
void LinesToFile(const char* folder) {
  static ToFile* const sink = new ToFile;  // threads write to it until the exit joins them
  sink->file = std::string(folder) + "/lines." + std::to_string(getpid());
  static auto* const kept = new zy::mal::SeamRestorer(zy::mal::SetDiagnosticSink(sink));  // for the process's life
  (void)kept;
}

// The child of the tests below: runs the thread until the file "stop" appears in its folder, then
// ends the process and leaves the thread to the join at exit.
TEST(RetryChild, RunsTheThread) {
  const char* folder = std::getenv(kChildFolder);
  if (folder == nullptr) GTEST_SKIP() << "only as the child of TwoProcessesOneThread";
  LinesToFile(folder);
  const zy::mal::SeamRestorer delay = zy::mal::SetRetryStartDelayForTest(1);
  ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  EXPECT_TRUE(Eventually([&] { return fs::exists(fs::path(folder) / "stop"); }, std::chrono::seconds(120)));
}

TEST_F(RetryTest, TwoProcessesOneThread) {
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", 100);
  const fs::path folder = zymaltest::Server().root() / "children";
  fs::create_directories(folder);
  zy::testsupport::SpawnOptions options;
  options.set = {std::string(kChildFolder) + "=" + folder.string()};
  const std::vector<std::string> argv = {zy::testsupport::SelfProgram(), "--gtest_filter=RetryChild.RunsTheThread"};
  const pid_t first = zy::testsupport::Spawn(argv, options);
  const pid_t second = zy::testsupport::Spawn(argv, options);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  auto started = [&](pid_t pid) {
    return ReadWholeFile(folder / ("lines." + std::to_string(pid))).find("The ZyMalKelp Retry thread has started.") != std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] { return started(first) || started(second); }));
  const pid_t runner = started(first) ? first : second, other = runner == first ? second : first;
  Put(Queue() / "one.eml", RetryFile(Smtp()));
  EXPECT_TRUE(Eventually([&] { return P().smtp->Messages().size() == 1 && Names(Queue()).empty(); }));
  EXPECT_FALSE(started(other));
  // The runner dies without a word: the other takes the mutex it left.
  ::kill(runner, SIGKILL);
  EXPECT_EQ(zy::testsupport::Wait(runner), 128 + SIGKILL);
  EXPECT_TRUE(Eventually([&] { return started(other); }));
  Put(Queue() / "two.eml", RetryFile(Smtp()));
  EXPECT_TRUE(Eventually([&] { return P().smtp->Messages().size() == 2 && Names(Queue()).empty(); }));
  Put(folder / "stop", "");
  EXPECT_EQ(zy::testsupport::Wait(other), 0);
  // The exit joined the thread: it ran its way out.
  EXPECT_NE(ReadWholeFile(folder / ("lines." + std::to_string(other))).find("The ZyMalKelp Retry thread has terminated."),
            std::string::npos);
}


// ---- one recipient text of several addresses, refusals, and what the retry thread could not take ----

TEST_F(RetryTest, EachAddressOfATextIsNamedToTheServer) {
  CZyMalDeliveryHelper helper;
  ASSERT_EQ(helper.SetSender(u"Sender <from@zy.test>"), S_OK);
  ASSERT_EQ(helper.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
  ASSERT_EQ(helper.SetBody(u"three"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_TO, u"Pat <p@zy.test>, Lee <l@zy.test>, k@zy.test"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_BCC, u"h1@zy.test, Hidden Two <h2@zy.test>"), S_OK);
  const std::u16string server = zy::ToU16(Smtp());
  const std::vector<std::string> all = {"p@zy.test", "l@zy.test", "k@zy.test", "h1@zy.test", "h2@zy.test"};
  ASSERT_EQ(helper.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  auto messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].recipients, all);
  EXPECT_NE(messages[0].data.find("To: Pat <p@zy.test>, Lee <l@zy.test>, k@zy.test\r\n"), std::string::npos);
  EXPECT_EQ(messages[0].data.find("h1@"), std::string::npos);

  // Through the queue: the same five.
  P().smtp->Stop();
  ASSERT_EQ(helper.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  zy::mal::ResetDeliveryRetryThreadForTest();
  P().smtp->Start();
  P().smtp->Clear();
  const auto queued = Names(Queue());
  ASSERT_EQ(queued.size(), 1u);
  fs::rename(Queue() / queued[0], Queue() / "due.eml");
  CZyMalRetryQueue().RunCycle();
  messages = P().smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> got = messages[0].recipients;
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = all;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A refusal for good is the submission's failure, and nothing stays queued; a sender text without an
// address is refused before anything is composed.
TEST_F(RetryTest, WhatWillNotBeDeliveredIsNoSuccess) {
  const std::u16string server = zy::ToU16(Smtp());
  auto draft = [](CZyMalDeliveryHelper& h, const WCHAR* sender) {
    ASSERT_EQ(h.SetSender(sender), S_OK);
    ASSERT_EQ(h.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
    ASSERT_EQ(h.SetBody(u"refused"), S_OK);
    ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"to@zy.test"), S_OK);
  };
  CZyMalDeliveryHelper refused;
  draft(refused, u"from@zy.test");
  for (const char* knob : {"reply RCPT 550 5.1.1 unknown", "reply DATA 554 5.6.0 rejected"}) {
    SCOPED_TRACE(knob);
    P().smtp->SetKnobs({knob});
    EXPECT_EQ(refused.Submit(server.c_str(), 25, zymaltest::kCredentials), E_ZYMAL_SMTP_PROTOCOL_ERROR);
    EXPECT_TRUE(Names(Queue()).empty());
  }
  // Deferred (4xx): queued, a success.
  P().smtp->SetKnobs({"reply RCPT 451 4.3.0 later"});
  EXPECT_EQ(refused.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  EXPECT_EQ(Names(Queue()).size(), 1u);
  for (const auto& e : fs::directory_iterator(Queue())) fs::remove(e.path());
  P().smtp->SetKnobs({});

  // A sender text without an address is refused where it is set: nothing goes out from nobody, and
  // nothing is queued that the retry thread could not name a sender for.
  CZyMalDeliveryHelper unnamed;
  EXPECT_EQ(unnamed.SetSender(u"Sender <"), E_INVALIDARG);
  ASSERT_EQ(unnamed.SetBody(u"refused"), S_OK);
  ASSERT_EQ(unnamed.AddRecipient(ZYMAL_RECIP_TO, u"to@zy.test"), S_OK);
  EXPECT_EQ(unnamed.Submit(server.c_str(), 25, zymaltest::kCredentials), E_ZYMAL_SMTP_NO_SENDER);
  EXPECT_TRUE(P().smtp->Messages().empty());
  EXPECT_TRUE(Names(Queue()).empty());
  EXPECT_TRUE(Names(BadMail()).empty());
}

// A sender whose address is empty is the null sender: its draft goes out from "MAIL FROM:<>", its From
// line shows the name (in encoded words beyond ASCII) before the empty brackets. A server's deferral
// queues it as any draft: the retry thread sends it once from "MAIL FROM:<>", and a later refusal
// moves it to bad mail. An empty sender text is no sender at all.
TEST_F(RetryTest, TheNullSenderSendsFromTheEmptyPath) {
  const std::u16string server = zy::ToU16(Smtp());
  struct Case {
    const char16_t* sender;
    const char* from;  // the From line as sent
  } cases[] = {
      {u"<>", "From: <>"},
      {u"  Pat  <  > (Lee) ", "From: Pat <>"},
      {u"\"a <>\" <>", "From: \"a <>\" <>"},
      {u"\"Lee, Pat\" <>", "From: \"Lee, Pat\" <>"},
      {u"\"\" <>", "From: <>"},
      {u"J\u00fcrgen <>", "From: =?UTF-8?B?SsO8cmdlbg==?= <>"},
  };
  auto draft = [](CZyMalDeliveryHelper& h, const char16_t* sender) {
    ASSERT_EQ(h.SetSender(u"kim@zy.test"), S_OK);
    ASSERT_EQ(h.SetSender(sender), S_OK);
    EXPECT_TRUE(h.draft()->senderAddress.empty());
    ASSERT_EQ(h.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
    ASSERT_EQ(h.SetReadReceiptRequested(1), S_OK);
    ASSERT_EQ(h.SetBody(u"from nobody"), S_OK);
    ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"to@zy.test"), S_OK);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    P().smtp->Clear();
    CZyMalDeliveryHelper h;
    draft(h, c.sender);
    ASSERT_EQ(h.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
    const auto messages = P().smtp->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].sender, "<>");
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"to@zy.test"});
    EXPECT_NE(messages[0].data.find("\r\n" + std::string(c.from) + "\r\nTo: to@zy.test\r\n"), std::string::npos)
        << messages[0].data;
    const std::string head = messages[0].data.substr(0, messages[0].data.find("\r\n\r\n"));
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    EXPECT_EQ(head.find("Return-Receipt-To"), std::string::npos);  // no address to return it to
  }
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 0);
  for (const char* knob : {"reply RCPT 451 4.3.0 later", "reply RCPT 452 4.2.2 Mailbox Full"}) {
    SCOPED_TRACE(knob);
    for (const char16_t* sender : {u"<>", u"J\u00fcrgen <>"}) {
      P().smtp->Clear();
      P().smtp->SetKnobs({knob});
      CZyMalDeliveryHelper deferred;
      draft(deferred, sender);
      ASSERT_EQ(deferred.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
      ASSERT_EQ(Names(Queue()).size(), 1u);
      CZyMalDeliveryParameters queued;
      ASSERT_EQ(zy::mal::ReadDeliveryParameters(zy::ToU16((Queue() / Names(Queue())[0]).string()), queued), S_OK);
      EXPECT_TRUE(queued.nullSender);
      EXPECT_EQ(queued.sender, u"");
      P().smtp->SetKnobs({});
      CZyMalRetryQueue queue;  // the file is due once a whole second old
      EXPECT_TRUE(Eventually([&] {
        queue.RunCycle();
        return Names(Queue()).empty();
      }));
      const auto messages = P().smtp->Messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].sender, "<>");
      EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"to@zy.test"});
      EXPECT_TRUE(Names(BadMail()).empty());
    }
  }
  // Deferred, then refused for good: bad mail, as any other file.
  P().smtp->SetKnobs({"reply RCPT 451 4.3.0 later"});
  CZyMalDeliveryHelper refused;
  draft(refused, u"Pat <>");
  ASSERT_EQ(refused.Submit(server.c_str(), 25, zymaltest::kCredentials), S_OK);
  ASSERT_EQ(Names(Queue()).size(), 1u);
  const std::string name = Names(Queue())[0];
  P().smtp->SetKnobs({"reply RCPT 550 5.1.1 unknown"});
  CZyMalRetryQueue queue;
  EXPECT_TRUE(Eventually([&] {
    queue.RunCycle();
    return Names(Queue()).empty();
  }));
  EXPECT_EQ(Names(BadMail()), std::vector<std::string>{name});
  P().smtp->SetKnobs({});
  P().smtp->Clear();
  for (const auto& e : fs::directory_iterator(BadMail())) fs::remove(e.path());

  CZyMalDeliveryHelper none;
  draft(none, u"<>");
  ASSERT_EQ(none.SetSender(u""), S_OK);
  EXPECT_EQ(none.Submit(server.c_str(), 25, zymaltest::kCredentials), E_ZYMAL_SMTP_NO_SENDER);
  EXPECT_EQ(record_.Lines(u"Message has no sender"), 1);
  EXPECT_TRUE(P().smtp->Messages().empty());
}

// ---- the thread's start ----

// A thread waiting for the mutex another holds, stopped: the normal end of a thread that never ran.
TEST_F(RetryTest, AStopWhileTheMutexIsHeldWritesNoEvent) {
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
  zy::UniqueHandle held(CreateMutexW(nullptr, FALSE, u"Global\\ZyMalKelpDeliveryThreadMutex"));
  ASSERT_TRUE(held);
  ASSERT_EQ(WaitForSingleObject(held.get(), 0), WAIT_OBJECT_0);
  const zy::mal::SeamRestorer delay = zy::mal::SetRetryStartDelayForTest(1);
  ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
  EXPECT_TRUE(Eventually([&] { return record_.Lines(u"The ZyMalKelp Retry thread waits for") == 1; }));
  zy::mal::StopDeliveryRetryThread();
  ReleaseMutex(held.get());
  EXPECT_EQ(record_.Lines(u"The ZyMalKelp Retry thread has terminated."), 1);
  EXPECT_EQ(record_.Lines(u"has started."), 0);
  EXPECT_EQ(record_.Lines(u"GetMutex() failed"), 0);
  EXPECT_TRUE(record_.Ids().empty());
}

// What a killed composition left in the staging folder goes at the thread's start once it is older
// than the retry age; a file a live writer holds, or a young one, stays.
TEST_F(RetryTest, TheThreadSweepsWhatKilledWritersLeft) {
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
  const fs::path staging = Staging();
  Put(staging / "left.tmp", "Date: half a dra");
  Put(staging / "held.tmp", "Date: being writ");
  fs::create_directories(staging / "folder");
  CZyMalQueueLock writer;
  ASSERT_EQ(writer.Acquire(zy::ToU16((staging / "held.tmp").string())), S_OK);
  ASSERT_TRUE(Eventually([&] { return zy::mal::QueueFileAgeSeconds((staging / "left.tmp").string()) >= 1; }));
  const zy::mal::SeamRestorer delay = zy::mal::SetRetryStartDelayForTest(1);
  int runs = 0;
  auto runOnce = [&] {
    ASSERT_EQ(zy::mal::StartDeliveryRetryThread(), S_OK);
    ++runs;
    // The sweep is done before the first cycle, which lists the (empty) queue and ends.
    EXPECT_TRUE(Eventually([&] { return record_.Lines(u"The ZyMalKelp Retry thread has started.") == runs; }));
    zy::mal::ResetDeliveryRetryThreadForTest();
  };
  // Younger than the retry age: nothing goes.
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 3600000);
  runOnce();
  EXPECT_EQ(Names(staging), (std::vector<std::string>{"folder", "held.tmp", "left.tmp"}));
  SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 0);
  runOnce();
  EXPECT_EQ(Names(staging), (std::vector<std::string>{"folder", "held.tmp"}));
  EXPECT_EQ(record_.Lines(u"left by a composition that never ended"), 1);
  EXPECT_TRUE(record_.Ids().empty());
}

// ---- a send killed halfway ----

constexpr const char* kSubmitChild = "ZYMAL_SUBMIT_CHILD";

// The child of the test below: submits one draft with a Bcc recipient to the server named in
// ZYMAL_SUBMIT_SERVER, its dialogue logged in its folder, and is killed while it waits.
TEST(RetryChild, SubmitsADraft) {
  const char* folder = std::getenv(kSubmitChild);
  if (folder == nullptr) GTEST_SKIP() << "only as the child of AKilledSendGoesToItsServerWithItsBcc";
  LinesToFile(folder);
  CZyMalDeliveryHelper helper;
  ASSERT_EQ(helper.SetSender(u"Sender <from@zy.test>"), S_OK);
  ASSERT_EQ(helper.SetMessageType(ZYMAL_MSGTYPE_EM), S_OK);
  ASSERT_EQ(helper.SetSubject(u"killed halfway"), S_OK);
  ASSERT_EQ(helper.SetBody(u"sent once the sender is gone"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_TO, u"to@zy.test"), S_OK);
  ASSERT_EQ(helper.AddRecipient(ZYMAL_RECIP_BCC, u"Hidden <hidden@zy.test>"), S_OK);
  const std::u16string server = zy::ToU16(std::getenv("ZYMAL_SUBMIT_SERVER"));
  helper.Submit(server.c_str(), 25, zymaltest::kCredentials);
  ADD_FAILURE() << "the send was to be killed";
}

TEST_F(RetryTest, AKilledSendGoesToItsServerWithItsBcc) {
  struct Case {
    const char* name;
    std::string knob;    // what holds the send
    std::string reached; // the child's line that shows it waits there
  };
  const std::vector<Case> cases = {
      {"before the data", "late RCPT 60000", "SMTP[C]: RCPT TO:<to@zy.test>"},
      {"waiting for the verdict", "late DATA 60000", "SMTP[C]: Sent "},
  };
  const fs::path folder = zymaltest::Server().root() / "killed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(Queue())) fs::remove(e.path());
    ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", false), S_OK);
    P().smtp->Clear();
    P().smtp->SetKnobs({c.knob});
    zy::testsupport::SpawnOptions options;
    options.set = {std::string(kSubmitChild) + "=" + folder.string(), "ZYMAL_SUBMIT_SERVER=" + Smtp()};
    const pid_t sender = zy::testsupport::Spawn({zy::testsupport::SelfProgram(), "--gtest_filter=RetryChild.SubmitsADraft"}, options);
    ASSERT_GT(sender, 0);
    const fs::path senderLines = folder / ("lines." + std::to_string(sender));
    ASSERT_TRUE(Eventually([&] { return ReadWholeFile(senderLines).find(c.reached) != std::string::npos; })) << ReadWholeFile(senderLines);
    ASSERT_EQ(::kill(sender, SIGKILL), 0);
    EXPECT_EQ(zy::testsupport::Wait(sender), 128 + SIGKILL);
    P().smtp->SetKnobs({});

    // What the kill left is the whole retry file: its server and its Bcc recipient from the first byte.
    const auto left = Names(Queue());
    ASSERT_EQ(left.size(), 1u);
    const std::string file = ReadWholeFile(Queue() / left[0]);
    EXPECT_EQ(file.rfind("X-QuorvelOrvane-Host: " + Smtp() + "\r\nX-QuorvelOrvane-Bcc: hidden@zy.test\r\nDate: ", 0), 0u)
        << file.substr(0, 200);
    EXPECT_TRUE(Names(Staging()).empty());

    // The restart: a process whose thread takes the queue up.
    ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", true), S_OK);
    SetLong(u"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", 100);
    SetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", 0);
    zy::testsupport::SpawnOptions runnerOptions;
    runnerOptions.set = {std::string(kChildFolder) + "=" + folder.string()};
    const pid_t runner = zy::testsupport::Spawn({zy::testsupport::SelfProgram(), "--gtest_filter=RetryChild.RunsTheThread"}, runnerOptions);
    ASSERT_GT(runner, 0);
    EXPECT_TRUE(Eventually([&] { return P().smtp->Messages().size() == 1 && Names(Queue()).empty(); }));
    Put(folder / "stop", "");
    EXPECT_EQ(zy::testsupport::Wait(runner), 0);
    const auto messages = P().smtp->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].sender, "from@zy.test");
    EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"hidden@zy.test", "to@zy.test"}));
    EXPECT_EQ(messages[0].data.find("idden"), std::string::npos);
    EXPECT_EQ(messages[0].data.find("X-QuorvelOrvane-Host"), std::string::npos);
    EXPECT_NE(messages[0].data.find("Subject: killed halfway\r\n"), std::string::npos);
    // The runner connected to that server alone.
    const std::string runnerLines = ReadWholeFile(folder / ("lines." + std::to_string(runner)));
    size_t connects = 0;
    for (size_t at = 0; (at = runnerLines.find("SMTP[C]: Connected to ", at)) != std::string::npos; ++at, ++connects)
      EXPECT_EQ(runnerLines.compare(at + 22, Smtp().size() + 1, Smtp() + "\n"), 0) << runnerLines.substr(at, 60);
    EXPECT_EQ(connects, 1u) << runnerLines;
  }
}

}  // namespace
