// The IMAP back end against Dovecot over TLS: one server for the whole program (it takes a second to
// stop), each group of cases on a login of its own, so that what one group changes on the server
// (seen flags set by fetching a text, deletions, expunges, a stopped server process) meets no other.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/zyjovcodes.h"
#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/imap/zyjovimaptransport.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovsession.h"
#include "messaging/zyjovsessionfactory.h"
#include "security/wyencrypt/wyencrypt.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "messaging/tests/jov_imap_timeout.h"
#include "testbed/imap_peer.h"
#include "testbed/peer_process.h"
#include "testbed/temp_server.h"
#include "testbed/test_authority.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"
#include <sqlite3.h>

namespace {

using zy::testbed::ImapPeer;
using zy::testbed::ImapSeedMessage;
using zy::testbed::ImapSeedUser;

constexpr std::time_t kJan15Noon = 1768478400;  // 2026-01-15 12:00:00 UTC
constexpr LONG kMaxText = 4096;

const std::string kPlain =
    "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>, carol@example.com\r\n"
    "Cc: Dan <dan@example.com>\r\nSubject: hi a=10b\r\nX-Priority: 1 (Highest)\r\n"
    "Sensitivity: Company-Confidential\r\nDisposition-Notification-To: alice@example.com\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=C3=A9 a=3D1 soft=\r\nbreak\r\n";
const std::string kAlternative =
    "From: b@example.com\r\nTo: x@example.com\r\nSubject: alt\r\nX-Priority: 5\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
    "plain version\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>html version</p>\r\n--b1--\r\n";
const std::string kMixed =
    "From: c@example.com\r\nTo: x@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
    "--m1\r\nContent-Type: message/rfc822\r\n\r\nFrom: d@example.com\r\nSubject: inner\r\n"
    "Content-Type: text/plain\r\n\r\ninner text\r\n--m1\r\nContent-Type: application/pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m1--\r\n";
const std::string kBase64 =
    "From: e@example.com\r\nTo: x@example.com\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ0K\r\n";
const std::string kHtml =
    "From: f@example.com\r\nTo: x@example.com\r\nSubject: html\r\nX-Priority: 2\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Hi&amp;bye</p> &LT;&#065;\r\n";
const std::string kLong = "From: g@example.com\r\nTo: x@example.com\r\nSubject: long\r\n\r\n" +
                          std::string(kMaxText + 1, 'x');
const std::string kNested =
    "From: h@example.com\r\nTo: x@example.com\r\nSubject: nested\r\nX-Priority: 4\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"n1\"\r\n\r\n--n1\r\n"
    "Content-Type: multipart/alternative; boundary=\"n2\"\r\n\r\n--n2\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    "--n2\r\nContent-Type: text/html\r\n\r\n<b>first</b>\r\n--n2--\r\n--n1\r\nContent-Type: text/plain\r\n\r\n"
    "second\r\n--n1--\r\n";

// A body exactly as long as the text maximum.
const std::string kAtMaximum = "From: j@example.com\r\nTo: x@example.com\r\nSubject: at the maximum\r\n\r\n" +
                               std::string(kMaxText, 'm');

// A text part of 24 MiB: some 1,500 TLS records.
const std::string kHugeText = [] {
  const std::string line = std::string(78, 't') + "\r\n";
  std::string text;
  while (text.size() + line.size() <= (size_t{24} << 20)) text += line;
  return text;
}();

const std::string kEmptyFirstPart =
    "From: i@example.com\r\nTo: x@example.com\r\nSubject: empty\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"e1\"\r\n\r\n--e1\r\nContent-Type: text/plain\r\n\r\n"
    "\r\n--e1\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--e1--\r\n";

// UIDs 1 to 7. Not deleted: 1, 2, 4, 5, 6, 7; unseen among them: 2, 4, 6; deleted: 3.
std::vector<ImapSeedMessage> Messages() {
  return {{kPlain, "S", kJan15Noon}, {kAlternative, ""}, {kMixed, "T"}, {kBase64, ""},
          {kHtml, "S"},             {kLong, ""},        {kNested, "S"}};
}

// `count` messages, UIDs 1 to `count`: the subject of message k is "s<k>", its first text "body <k>";
// every third is a multipart of two texts, the others one text. All are seen; UID 2 is deleted.
std::vector<ImapSeedMessage> Numbered(int count) {
  std::vector<ImapSeedMessage> messages;
  for (int k = 1; k <= count; ++k) {
    const std::string n = std::to_string(k);
    const std::string head = "From: n@example.com\r\nTo: x@example.com\r\nSubject: s" + n + "\r\n";
    messages.push_back({k % 3 == 0 ? head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                         "--b\r\nContent-Type: text/plain\r\n\r\nbody " + n +
                                         "\r\n--b\r\nContent-Type: text/plain\r\n\r\nsecond " + n + "\r\n--b--\r\n"
                                   : head + "\r\nbody " + n + "\r\n",
                        k == 2 ? "ST" : "S"});
  }
  return messages;
}
// Past the mailbox size up to which the toolkit looks a UID up itself (the shim asks the server in a
// larger one).
constexpr int kOverWalked = 10005;

const char16_t* const kServicePassword = u"p:w}1\"";
const char16_t* const kMailboxPassword = u"mb-secret";

// The testbed's user whose primary mailbox is on IMAP (mbx.imap.primary): the
// password its row's blob decrypts to.
const char* const kImapPrimaryPassword = "Imap-Pw.2";

std::string ImapPrimaryLogin() {
  const auto row = zy::dbtest::ReadOne(
      "SELECT m.ServiceAlias || '/' || m.MailboxId FROM tbl_Mailbox m JOIN tbl_User u ON u.ObjectId = m.UserObjectId "
      "WHERE u.Alias = 'mbx.imap.primary' AND m.MailboxStoreType = 1");
  if (!row) throw std::runtime_error("no IMAP row for mbx.imap.primary");
  return *row;
}

// Logins: the service account reads on behalf of mailbox {A1}; the others log in as themselves.
struct Peers {
  Peers()
      : tls({{ImapPrimaryLogin(), kImapPrimaryPassword, Messages()},
             {"svc/A1", "p:w}1\"", Messages()},
             {"B1", "mb-secret", Messages()},
             {"C1", "mb-secret", Messages()},
             {"D1", "mb-secret", Messages()},
             {"E1", "mb-secret", Messages()},
             {"F1", "mb-secret", {{kEmptyFirstPart, ""}}},
             {"G1", "mb-secret", {{kAtMaximum, ""}}},
             {"H1", "mb-secret", {{"From: k@example.com\r\nTo: x@example.com\r\nSubject: huge\r\n\r\n" + kHugeText, ""}}},
             {"U1", "mb-secret", Numbered(12)}}),
        plain({{"B1", "mb-secret", Messages()}}, {.tls = false}),
        otherName({{"B1", "mb-secret", Messages()}}, {.certificateName = "otherhost"}) {}
  ImapPeer tls, plain, otherName;
};

// Lines from every thread.
class Lines : public zy::jov::DiagnosticSink {
 public:
  Lines() { zy::jov::SetDiagnosticSink(this); }
  ~Lines() override { zy::jov::SetDiagnosticSink(nullptr); }
  bool IsEnabled(LONG) override { return true; }
  void Write(LONG level, const std::u16string& line) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (std::getenv("ZY_IMAP_TEST_LINES") != nullptr && level >= 18) std::fprintf(stderr, "%s\n", zy::ToU8(line).c_str());
    lines_.push_back(line);
  }
  // Lines holding `part`, from line `from` on.
  size_t Count(const std::u16string& part, size_t from = 0) {
    std::lock_guard<std::mutex> hold(mu_);
    from = std::min(from, lines_.size());
    return std::count_if(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(),
                         [&](const std::u16string& l) { return l.find(part) != std::u16string::npos; });
  }
  size_t Mark() {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::u16string> lines_;
};

void Setting(const std::string& name, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(zy::dbtest::Server().layout().directoryDb.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  const std::string sql = "UPDATE tbl_Configuration SET Value = '" + value + "' WHERE FullName = '" + name + "'";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class Imap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovimap", u"Pw-3141x");
    ASSERT_EQ(SetDbCredentials(u"jovimap", u"Pw-3141x"), S_OK);
    lines_ = new Lines();
    peers_ = new Peers();
    ::setenv("SSL_CERT_FILE", peers_->tls.certFile().c_str(), 1);
    Setting("System.Conversations.ImapAccessTimeout", "4000");
    Setting("System.Messaging.Jov.MaxEmailTextLength", std::to_string(kMaxText));
  }
  static void TearDownTestSuite() {
    if (std::getenv("ZY_IMAP_TEST_LINES") != nullptr) std::fprintf(stderr, "%s\n", peers_->tls.log().c_str());
    delete peers_;
    peers_ = nullptr;
    delete lines_;
    lines_ = nullptr;
  }

  // A mounted mailbox of `id` on `server`, port `port`, with SSL or without.
  static TZyJovCountedPtr<CZyJovMailbox> Open(const char16_t* id, const char16_t* account, int port,
                                              bool ssl = true, const char16_t* server = u"localhost",
                                              HRESULT* init = nullptr) {
    zy::testbed::SetImapPort(zy::dbtest::Server().root(), port);
    TZyJovCountedPtr<CZyJovMailbox> mailbox;
    const HRESULT hr = ZyJovCreateImapMailbox(nullptr, id, true, true, server, account, kServicePassword,
                                              kMailboxPassword, ssl, mailbox);
    if (init != nullptr) *init = hr;
    else EXPECT_EQ(hr, S_OK);
    return mailbox;
  }

  static CZyJovFolder* Folder(CZyJovMailbox& mailbox, const std::u16string& name) {
    CZyJovFolder* folder = nullptr;
    EXPECT_EQ(mailbox.GetFolder(name, &folder), S_OK);
    return folder;
  }

  static int Count(CZyJovFolder* folder, const CZyJovSearchTerm& term, HRESULT expected = S_OK) {
    int count = -1;
    EXPECT_EQ(folder->GetMessageCount(term, count), expected);
    return count;
  }

  // The message of `uid` in the inbox (listed by a search of every message, deleted ones too).
  static CZyJovImapServerMessage* Message(CZyJovFolder* inbox, uint32_t uid) {
    CZyJovServerMessage* found = nullptr;
    for (bool trash : {false, true}) {
      CZyJovMessageSet set;
      EXPECT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL, trash), set), S_OK);
      for (CZyJovServerMessage* m : set.AsVector()) {
        uint32_t u = 0;
        m->GetID().AsLong(u);
        if (u == uid) found = m;
      }
    }
    return dynamic_cast<CZyJovImapServerMessage*>(found);
  }

  // A message of Numbered(), UID `uid`: its parts (the structure first: its fetch looks the number up
  // afresh, after an expunge), its subject and its first text are its own.
  static void ExpectNumbered(CZyJovImapServerMessage* m, uint32_t uid) {
    SCOPED_TRACE(uid);
    ASSERT_NE(m, nullptr);
    unsigned int parts = 0;
    ASSERT_EQ(m->GetSubPartCount(parts), S_OK);
    EXPECT_EQ(parts, uid % 3 == 0 ? 2u : 1u);
    ASSERT_EQ(m->FetchAllHeaders(), S_OK);
    std::u16string subject;
    EXPECT_EQ(m->GetSubject(subject), S_OK);
    EXPECT_EQ(subject, u"s" + zy::ToU16(std::to_string(uid)));
    CZyJovPart* part = nullptr;
    ASSERT_EQ(m->GetSubPart(0, &part), S_OK);
    auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
    ASSERT_NE(text, nullptr);
    std::u16string body;
    EXPECT_EQ(text->GetText(body), S_OK);
    while (!body.empty() && (body.back() == u'\n' || body.back() == u'\r')) body.pop_back();
    EXPECT_EQ(body, u"body " + zy::ToU16(std::to_string(uid)));
  }

  // `held`'s server holds its count (`reached` says once the server has the request): the request is
  // answered at the time limit of `limitMs`, a mailbox on Dovecot opens and answers meanwhile, and the
  // held mailbox's end, begun at its caller's time-out, comes within half the limit of it: the driver
  // stopped with its caller (one that waited on for an answer's own time-out, a limit at least, would
  // not). `release` then ends what still waits on the server.
  static void HoldsNoOtherMailbox(TZyJovCountedPtr<CZyJovMailbox>& held, const std::function<bool()>& reached,
                                  int limitMs, const std::function<void()>& release = {}) {
    CZyJovFolder* heldInbox = Folder(*held, CZyJovMailbox::INBOX);
    std::atomic<bool> ended{false};
    std::chrono::milliseconds took{0};
    std::thread waiting([&] {
      took = EndAfterTimeOut(held, heldInbox);
      ended = true;
    });
    EXPECT_TRUE(zy::testsupport::Eventually(reached));
    {
      auto good = Open(u"{B1}", nullptr, peers_->tls.tlsPort());
      EXPECT_EQ(Count(Folder(*good, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 6);
    }
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return ended.load(); }, std::chrono::milliseconds(10 * limitMs)))
        << "the mailbox's end took more than 10 times the limit";
    if (release) release();
    waiting.join();
    EXPECT_LT(took.count(), limitMs / 2) << "the mailbox's end came " << took.count() << " ms after its caller's time-out";
  }

  // Counts `inbox` of `held`, a count that must time out, then ends the mailbox (which waits for its
  // driver's thread): how long the end took after the time-out.
  static std::chrono::milliseconds EndAfterTimeOut(TZyJovCountedPtr<CZyJovMailbox>& held, CZyJovFolder* inbox) {
    Count(inbox, CZyJovFolder::SRCH_ALL, E_JOV_IMAP_TIMEOUT_EXCEEDED);
    const auto timedOut = std::chrono::steady_clock::now();
    held.Reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timedOut);
  }

  static Peers* peers_;
  // Every line of the program, from every thread.
  static Lines* lines_;
};

Peers* Imap::peers_ = nullptr;
Lines* Imap::lines_ = nullptr;

TEST_F(Imap, SearchesBySeenUnseenAndDeletedAndSorts) {
  auto mailbox = Open(u"{A1}", u"svc", peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  CZyJovFolder* trash = Folder(*mailbox, CZyJovMailbox::TRASH);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 6);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW), 3);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_SEEN), 3);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_SEEN_EM), 3);
  EXPECT_EQ(Count(trash, CZyJovFolder::SRCH_ALL), 1);
  // Terms IMAP cannot search find nothing, without a request.
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW_URGENT_EM), 0);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW_VM), 0);

  CZyJovMessageSet ascending, descending;
  ASSERT_EQ(inbox->GetMessages(CZyJovFolder::SRCH_NEW, CZyJovFolder::SORT_ARRIVAL_ASCENDING, ascending), S_OK);
  ASSERT_EQ(inbox->GetMessages(CZyJovFolder::SRCH_ALL, CZyJovFolder::SORT_ARRIVAL_DESCENDING, descending), S_OK);
  std::vector<uint32_t> uids;
  for (auto* m : ascending.AsVector()) m->GetID().AsLong(uids.emplace_back());
  EXPECT_EQ(uids, (std::vector<uint32_t>{2, 4, 6}));
  uids.clear();
  for (auto* m : descending.AsVector()) m->GetID().AsLong(uids.emplace_back());
  EXPECT_EQ(uids, (std::vector<uint32_t>{7, 6, 5, 4, 2, 1}));
  // A message found again is the same object.
  EXPECT_EQ(ascending.AsVector()[0], descending.AsVector()[4]);
}

TEST_F(Imap, HeadersFlagsDateAndRecipients) {
  auto mailbox = Open(u"{A1}", u"svc", peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  CZyJovImapServerMessage* m = Message(inbox, 1);
  ASSERT_NE(m, nullptr);
  std::u16string text;
  ASSERT_EQ(m->GetSubject(text), S_OK);
  EXPECT_EQ(text, u"hi a=10b");  // no quoted-printable decoding of header values
  ASSERT_EQ(m->GetSender(text), S_OK);
  EXPECT_EQ(text, u"Alice <alice@example.com>");
  CZyJovMessage::ImportanceValue importance{};
  ASSERT_EQ(m->GetImportance(importance), S_OK);
  EXPECT_EQ(importance, CZyJovMessage::IMPORTANCE_HIGH);
  CZyJovMessage::SensitivityValue sensitivity{};
  ASSERT_EQ(m->GetSensitivity(sensitivity), S_OK);
  EXPECT_EQ(sensitivity, CZyJovMessage::SENSITIVITY_CONFIDENTIAL);
  bool flag = false;
  ASSERT_EQ(m->IsRequestingRR(flag), S_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(m->IsRequestingDR(flag), S_OK);
  EXPECT_FALSE(flag);
  ASSERT_EQ(m->IsSeen(flag), S_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(m->IsSoftDeleted(flag), S_OK);
  EXPECT_FALSE(flag);
  LONG size = 0;
  ASSERT_EQ(m->GetSize(size), S_OK);
  EXPECT_EQ(size, static_cast<LONG>(kPlain.size()));
  double arrival = 0;
  ASSERT_EQ(m->GetArrivalTime(arrival), S_OK);
  SYSTEMTIME t{};
  ASSERT_TRUE(VariantTimeToSystemTime(arrival, &t));
  EXPECT_EQ(std::vector<int>({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute}), std::vector<int>({2026, 1, 15, 12, 0}));

  std::vector<CZyJovAddress> to, cc;
  ASSERT_EQ(m->GetRecipients(CZyJovMessage::RCPT_TO, to), S_OK);
  ASSERT_EQ(m->GetRecipients(CZyJovMessage::RCPT_CC, cc), S_OK);
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[0].GetDisplayName(), u"Bob");
  EXPECT_EQ(to[0].GetRFC822Address(), u"bob@example.com");
  EXPECT_EQ(to[1].GetRFC822Address(), u"carol@example.com");
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0].GetRFC822Address(), u"dan@example.com");

  CZyJovImapServerMessage* low = Message(inbox, 2);
  ASSERT_NE(low, nullptr);
  ASSERT_EQ(low->GetImportance(importance), S_OK);
  EXPECT_EQ(importance, CZyJovMessage::IMPORTANCE_LOW);
  // X-Priority 2 is high and 4 low, as 1 and 5 are; none is normal.
  for (const auto& [uid, expected] : std::vector<std::pair<int, CZyJovMessage::ImportanceValue>>{
           {5, CZyJovMessage::IMPORTANCE_HIGH}, {7, CZyJovMessage::IMPORTANCE_LOW}, {4, CZyJovMessage::IMPORTANCE_NORMAL}}) {
    CZyJovImapServerMessage* other = Message(inbox, uid);
    ASSERT_NE(other, nullptr) << uid;
    ASSERT_EQ(other->GetImportance(importance), S_OK) << uid;
    EXPECT_EQ(importance, expected) << uid;
  }
  ASSERT_EQ(low->IsSeen(flag), S_OK);
  EXPECT_FALSE(flag);
  // An encoded word in UTF-8.
  ASSERT_EQ(Message(inbox, 4)->GetSubject(text), S_OK);
  EXPECT_EQ(text, u"Gr\u00fc\u00dfe");
}

// The tree as text: each part's content type and position.
std::string Tree(CZyJovMultiPart* parent) {
  std::string out;
  unsigned int n = 0;
  parent->GetSubPartCount(n);
  for (unsigned int i = 0; i < n; ++i) {
    CZyJovPart* part = nullptr;
    if (parent->GetSubPart(i, &part) != S_OK || part == nullptr) continue;
    std::string pos;
    for (int32_t p : part->GetPosition()) pos += (pos.empty() ? "" : ".") + std::to_string(p);
    out += (out.empty() ? "" : " ") + std::to_string(part->GetContentType()) + "@" + pos;
    if (auto* multi = dynamic_cast<CZyJovMultiPart*>(part); multi != nullptr && part->GetContentType() != 3) {
      const std::string inner = Tree(multi);
      if (!inner.empty()) out += "(" + inner + ")";
    }
  }
  return out;
}

// The session of a user whose primary mailbox is on IMAP: the row's service password, decrypted with
// the root's data key, logs the service account in as account/mailbox id.
TEST_F(Imap, ImapPrimaryUserLogsInAsServiceAccountOnBehalfOfTheMailbox) {
  zy::testbed::SetImapPort(zy::dbtest::Server().root(), peers_->tls.tlsPort());
  const auto id = zy::dbtest::ReadOne("SELECT ObjectId FROM tbl_User WHERE Alias = 'mbx.imap.primary'");
  ASSERT_TRUE(id);
  std::vector<CZyVrelSubscriber> users;
  ASSERT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(*id)), users), S_OK);
  ASSERT_EQ(users.size(), 1u);
  CZyJovSession* session = nullptr;
  ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(users.front(), &session), S_OK);
  CZyJovMailbox* primary = nullptr;
  ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
  ASSERT_EQ(primary->GetMailboxType(), CZyJovMailbox::MBX_TYPE_IMAP);
  EXPECT_EQ(Count(Folder(*primary, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 6);
  EXPECT_NE(peers_->tls.log().find("Login: user=<" + ImapPrimaryLogin() + ">"), std::string::npos);
  CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
}

TEST_F(Imap, PartTrees) {
  auto mailbox = Open(u"{A1}", u"svc", peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  // 3 text, 2 message, 4 multipart.
  const std::pair<uint32_t, std::string> cases[] = {
      {1, "3@1"},                     // text/plain
      {2, "3@1"},                     // alternative body: the plain version only
      {3, "3@1 2@2(3@2.1)"},          // mixed: text, an embedded message with its text, no pdf
      {7, "4@1(3@1.1) 3@2"},          // an alternative inside mixed keeps a node of its own
  };
  for (const auto& [uid, tree] : cases) {
    CZyJovImapServerMessage* m = Message(inbox, uid);
    ASSERT_NE(m, nullptr) << uid;
    EXPECT_EQ(Tree(m), tree) << uid;
  }
}

TEST_F(Imap, TextPartsDecodedFilteredAndLimited) {
  auto mailbox = Open(u"{B1}", nullptr, peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  auto firstText = [&](uint32_t uid, std::u16string& text) {
    CZyJovImapServerMessage* m = Message(inbox, uid);
    CZyJovPart* part = nullptr;
    EXPECT_EQ(m->GetSubPart(0, &part), S_OK);
    auto* textPart = dynamic_cast<CZyJovImapTextPart*>(part);
    return textPart != nullptr ? textPart->GetText(text) : E_FAIL;
  };
  std::u16string text;
  // Quoted-printable decoded to bytes, then widened as the part's UTF-8: "=C3=A9" is one character,
  // "=3D" is "=", the soft line break joins its lines.
  ASSERT_EQ(firstText(1, text), S_OK);
  EXPECT_EQ(text, u"Caf\u00e9 a=1 softbreak\r\n") << zy::ToU8(text);
  ASSERT_EQ(firstText(4, text), S_OK);
  EXPECT_EQ(text, u"Gr\u00fc\u00dfe\r\n");  // Base64, widened as UTF-8
  ASSERT_EQ(firstText(5, text), S_OK);
  EXPECT_EQ(text, u"   Hi&bye     <A\r\n");  // tags blanked, entities decoded
  ASSERT_EQ(firstText(2, text), S_OK);
  EXPECT_EQ(text, u"plain version");
  text = u"old";
  EXPECT_EQ(firstText(6, text), S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED);
  EXPECT_TRUE(text.empty());
  // Fetching a text marked its message seen; the long one was never fetched.
  CZyJovFolder* fresh = Folder(*mailbox, CZyJovMailbox::INBOX);
  EXPECT_EQ(Count(fresh, CZyJovFolder::SRCH_NEW), 1);
}

// The maximum is a length a text may have: a part of exactly that size is fetched and read whole.
TEST_F(Imap, ATextPartOfTheMaximumLengthIsFetched) {
  auto mailbox = Open(u"{G1}", nullptr, peers_->tls.tlsPort());
  CZyJovImapServerMessage* m = Message(Folder(*mailbox, CZyJovMailbox::INBOX), 1);
  ASSERT_NE(m, nullptr);
  CZyJovPart* part = nullptr;
  ASSERT_EQ(m->GetSubPart(0, &part), S_OK);
  auto* text = dynamic_cast<CZyJovImapTextPart*>(part);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetSize(), kMaxText);
  std::u16string body;
  EXPECT_EQ(text->GetText(body), S_OK);
  EXPECT_EQ(body, std::u16string(kMaxText, u'm'));
}

// A request that finds nothing is answered with its own code, and the mailbox goes on.
TEST_F(Imap, AMailboxGoesOnAfterAnEmptyPartAndAnUnknownUid) {
  auto mailbox = Open(u"{F1}", nullptr, peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  CZyJovImapServerMessage* m = Message(inbox, 1);
  ASSERT_NE(m, nullptr);
  auto text = [&](unsigned int index, std::u16string& out) {
    CZyJovPart* part = nullptr;
    EXPECT_EQ(m->GetSubPart(index, &part), S_OK);
    auto* textPart = dynamic_cast<CZyJovImapTextPart*>(part);
    return textPart != nullptr ? textPart->GetText(out) : E_FAIL;
  };
  std::u16string body = u"old";
  EXPECT_EQ(text(0, body), S_OK);
  EXPECT_EQ(body, u"");

  CZyJovImapServerMessage gone(CZyVrelID(*std::make_unique<uint32_t>(999)), inbox);
  EXPECT_EQ(gone.FetchAllHeaders(), E_JOV_IMAP_FETCH_FAILED);
  EXPECT_EQ(gone.FetchSubParts(), E_JOV_IMAP_FETCH_FAILED);

  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 1);
  EXPECT_EQ(text(1, body), S_OK);
  EXPECT_EQ(body, u"second");
  EXPECT_FALSE(static_cast<CZyJovImapMailbox&>(*mailbox).GetDriver()->HasFailed());
}

TEST_F(Imap, FlagsTrashAndExpunge) {
  auto mailbox = Open(u"{C1}", nullptr, peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  CZyJovFolder* trash = Folder(*mailbox, CZyJovMailbox::TRASH);
  ASSERT_EQ(Message(inbox, 1)->SetSeen(false), S_OK);
  ASSERT_EQ(Message(inbox, 2)->SetSeen(true), S_OK);
  ASSERT_EQ(Message(inbox, 4)->SetAnswered(true), S_OK);
  ASSERT_EQ(Message(inbox, 5)->SoftDelete(), S_OK);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW), 3);  // 1, 4, 6
  EXPECT_EQ(Count(trash, CZyJovFolder::SRCH_ALL), 2);  // 3, 5
  ASSERT_EQ(Message(inbox, 3)->Undelete(), S_OK);
  EXPECT_EQ(Count(trash, CZyJovFolder::SRCH_ALL), 1);
  EXPECT_EQ(Message(inbox, 1)->HardDelete(), E_JOV_NOT_SUPPORTED);
  EXPECT_EQ(inbox->DeleteAll(), E_JOV_NOT_SUPPORTED);
  ASSERT_EQ(trash->DeleteAll(), S_OK);
  EXPECT_EQ(Count(trash, CZyJovFolder::SRCH_ALL), 0);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 6);
  // On the server, seen by another client.
  const std::filesystem::path cur = peers_->tls.maildir("C1") / "cur";
  size_t answered = 0;
  for (const auto& e : std::filesystem::directory_iterator(cur)) {
    const std::string name = e.path().filename().string();
    answered += name.substr(name.find(":2,")).find('R') != std::string::npos;
  }
  EXPECT_EQ(answered, 1u);
}

TEST_F(Imap, PortOneFortyThreeOnLoopback) {
  // Without TLS on the server: on loopback the login goes all the same.
  auto plain = Open(u"{B1}", nullptr, peers_->plain.plainPort(), false, u"127.0.0.1");
  EXPECT_EQ(Count(Folder(*plain, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 6);
  // With STARTTLS offered (and a minimum of TLS 1.2) the connection takes it. (All messages: which are
  // seen depends on the cases run before.)
  auto tls = Open(u"{B1}", nullptr, peers_->tls.plainPort(), false, u"localhost");
  EXPECT_EQ(Count(Folder(*tls, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 6);
}

// A host's own timer runs its course while requests go: the back end neither stops nor sets it again
// (a timer set again to its remaining whole seconds at every step would never come due).
std::atomic<bool> g_alarmed{false};

TEST_F(Imap, AHostsTimerComesDueWhileRequestsGo) {
  auto mailbox = Open(u"{A1}", u"svc", peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  g_alarmed = false;
  struct sigaction action {}, before{};
  action.sa_handler = [](int) { g_alarmed = true; };
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
  itimerval timer{};
  timer.it_value.tv_sec = 1;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (!g_alarmed && std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  EXPECT_TRUE(g_alarmed);
}

TEST_F(Imap, BadLoginsCertificatesAndServerNames) {
  const size_t mark = lines_->Mark();
  struct Case {
    const char* name;
    const char16_t* id;
    int port;
    const char16_t* server;
  };
  const Case cases[] = {
      {"unknown login", u"{Z9}", peers_->tls.tlsPort(), u"localhost"},
      {"certificate for another name", u"{B1}", peers_->otherName.tlsPort(), u"localhost"},
      {"nobody listening", u"{B1}", zy::testbed::FreePort(), u"localhost"},
  };
  for (const Case& c : cases) {
    auto mailbox = Open(c.id, nullptr, c.port, true, c.server);
    EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL, E_JOV_IMAP_CONNECT_FAILED), 0)
        << c.name;
  }
  // A wrong password: the service account's password is not the mailbox's.
  auto wrong = Open(u"{B1}", u"svc", peers_->tls.tlsPort());
  EXPECT_EQ(Count(Folder(*wrong, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL, E_JOV_IMAP_CONNECT_FAILED), 0);
  // One login attempt per open: a retry would give the same password again.
  const std::string server = peers_->tls.log();
  EXPECT_NE(server.find("auth failed, 1 attempts in"), std::string::npos);
  for (const char* more : {"auth failed, 2 attempts", "auth failed, 3 attempts"})
    EXPECT_EQ(server.find(more), std::string::npos) << more;
  HRESULT init = S_OK;
  auto braced = Open(u"{B1}", nullptr, peers_->tls.tlsPort(), true, u"localhost}x", &init);
  EXPECT_EQ(init, E_JOV_IMAP_CONNECT_FAILED);
  // No password reaches a line.
  EXPECT_EQ(lines_->Count(kServicePassword), 0u);
  EXPECT_EQ(lines_->Count(kMailboxPassword), 0u);
  EXPECT_EQ(lines_->Count(u"Connection attempt to IMAP server at", mark), 4u);
}

// Messages whose UIDs are not their numbers, in a small mailbox and in one past the size up to which
// the toolkit looks UIDs up itself: a gap (UID 2 expunged before the list, with the trash) and an
// expunge after the list, before the reads (UID 4). Each message read shows its own subject, structure
// and text.
TEST_F(Imap, EachMessageIsReadByItsOwnNumberWhateverItsUid) {
  // 10,005 messages listed under the sanitizers on a loaded machine.
  const zy::jov::imaptest::AccessTimeout limit(120000);
  // The large mailbox on a Dovecot of its own: its messages are written for this case alone.
  const ImapPeer large({{"W1", "mb-secret", Numbered(kOverWalked)}});
  const struct {
    const char16_t* id;
    int count;
    int port;
  } mailboxes[] = {{u"{U1}", 12, peers_->tls.tlsPort()}, {u"{W1}", kOverWalked, large.tlsPort()}};
  for (const auto& box : mailboxes) {
    const int count = box.count;
    SCOPED_TRACE(count);
    auto mailbox = Open(box.id, nullptr, box.port);
    CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
    CZyJovFolder* trash = Folder(*mailbox, CZyJovMailbox::TRASH);
    // The messages of `set` by UID.
    std::map<uint32_t, CZyJovImapServerMessage*> byUid;
    const auto list = [&](CZyJovMessageSet& set) {
      byUid.clear();
      EXPECT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), S_OK);
      for (CZyJovServerMessage* m : set.AsVector()) {
        uint32_t uid = 0;
        m->GetID().AsLong(uid);
        byUid[uid] = dynamic_cast<CZyJovImapServerMessage*>(m);
      }
    };
    const auto expunge = [&](uint32_t uid) {
      ASSERT_NE(byUid[uid], nullptr);
      ASSERT_EQ(byUid[uid]->SoftDelete(), S_OK);
      ASSERT_EQ(trash->DeleteAll(), S_OK);
    };
    ASSERT_EQ(trash->DeleteAll(), S_OK);
    CZyJovMessageSet set;
    list(set);
    ASSERT_EQ(byUid.size(), static_cast<size_t>(count - 1));
    ASSERT_EQ(byUid.count(2), 0u);
    expunge(4);
    for (uint32_t uid : {1u, 3u, 5u, 6u, 9u, static_cast<uint32_t>(count - 1), static_cast<uint32_t>(count)})
      ExpectNumbered(byUid[uid], uid);
  }
}

// The server's mail process stopped: the request times out and fails the mailbox; the mailbox's end
// (a stop while the request may still run on the driver's thread) waits for the request, which ended
// with its caller's time-out.
TEST_F(Imap, LateAnswerTimesOutFailsTheMailboxAndItsEndWaitsForTheRequest) {
  // The connection and the first count, before the server stops, get all the time a loaded machine
  // may take; the count after it a second (each request's limit is read as it starts), which a
  // stopped server can never meet.
  std::optional<zy::jov::imaptest::AccessTimeout> limit(std::in_place, 60000);
  std::vector<pid_t> imap;
  {
    auto mailbox = Open(u"{D1}", nullptr, peers_->tls.tlsPort());
    CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
    ASSERT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 6);
    imap = peers_->tls.imapProcesses("D1");
    ASSERT_FALSE(imap.empty());
    limit.reset();
    limit.emplace(1000);
    for (pid_t p : imap) ::kill(p, SIGSTOP);
    EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW, E_JOV_IMAP_TIMEOUT_EXCEEDED), 0);
    EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_NEW, E_JOV_IMAP_CONNECT_FAILED), 0);
    const size_t mark = lines_->Mark();
    mailbox.Reset();
    EXPECT_EQ(lines_->Count(u" exiting normally", mark), 1u);
  }
  for (pid_t p : imap) ::kill(p, SIGCONT);
}

// A text part of 24 MiB over TLS is fetched whole: the network driver reads a literal from the TLS
// layer a buffer at a time. Its speed is the benchmark's (BM_JovImapLargeText): the limit here holds
// for any tree on a loaded machine, the thread sanitizer's included.
TEST_F(Imap, ALargeTextPartOverTlsIsFetchedWhole) {
  const zy::jov::imaptest::AccessTimeout limit(120000);
  auto mailbox = Open(u"{H1}", nullptr, peers_->tls.tlsPort());
  ASSERT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 1);
  auto& imap = static_cast<CZyJovImapMailbox&>(*mailbox);
  std::unique_ptr<CZyJovImapRequest> request =
      std::make_unique<CZyJovImapFetchBodyRequest>(imap.GetMailboxName(), 1, "1");
  ASSERT_EQ(imap.GetDriver()->ExecuteRequest(request), S_OK);
  const auto& body = static_cast<const CZyJovImapFetchBodyRequest&>(*request);
  ASSERT_EQ(body.m_ulLength, kHugeText.size());
  EXPECT_EQ(std::string(body.m_pText, 80), kHugeText.substr(0, 80));
}

// A listening socket on loopback that never speaks: one that accepts (a TLS handshake that never
// ends), or one whose queue is full, which drops every connection request (a connect that never ends).
class SilentListener {
 public:
  explicit SilentListener(bool dropsRequests) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, dropsRequests ? 0 : 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    if (dropsRequests) {
      // One connection fills a queue of length 0; the kernel drops the requests after it.
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0)
        throw std::runtime_error("cannot fill the queue");
    }
  }
  ~SilentListener() { Close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  // Ends every connection that waits on it.
  void Close() {
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
    filler_ = fd_ = -1;
  }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// A server that never answers, by TLS at once or by a connect that never completes: its request is
// answered at the time limit, a second mailbox on a good server opens and answers meanwhile (no open
// waits on another's server), and the silent mailbox's end comes within a few times the limit.
TEST_F(Imap, AServerThatNeverAnswersHoldsNoOtherMailbox) {
  // The good mailbox answers within it on a loaded two-core machine under the sanitizers.
  constexpr int kLimitMs = zy::jov::imaptest::kDefaultAccessTimeoutMs;
  const zy::jov::imaptest::AccessTimeout limit(kLimitMs);
  for (bool dropsRequests : {false, true}) {
    SCOPED_TRACE(dropsRequests ? "drops connection requests" : "accepts and stays silent");
    SilentListener silent(dropsRequests);
    const size_t mark = lines_->Mark();
    auto stuck = Open(u"{B1}", nullptr, silent.port(), true, u"127.0.0.1");
    const std::u16string opening = u"Opening IMAP stream to {127.0.0.1:" + zy::ToU16(std::to_string(silent.port()));
    HoldsNoOtherMailbox(
        stuck, [&] { return lines_->Count(opening, mark) > 0; }, kLimitMs, [&] { silent.Close(); });
  }
}

class FatalRequest : public CZyJovImapRequest {
 public:
  using CZyJovImapRequest::CZyJovImapRequest;
  void Run(MAILSTREAM* stream) override {
    if (HasStream(stream)) zyimap_elt(stream, 0);
  }
};

TEST_F(Imap, FatalToolkitErrorEndsItsRequestAndTheToolkitIsLinkedOnce) {
  const size_t mark = lines_->Mark();
  auto first = Open(u"{E1}", nullptr, peers_->tls.tlsPort());
  auto second = Open(u"{E1}", nullptr, peers_->tls.tlsPort());
  CZyJovFolder* inbox = Folder(*first, CZyJovMailbox::INBOX);
  ASSERT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 6);
  // The toolkit's fatal error (the cache entry of message number 0) inside a request.
  auto& imap = static_cast<CZyJovImapMailbox&>(*first);
  std::unique_ptr<CZyJovImapRequest> fatal = std::make_unique<FatalRequest>(imap.GetMailboxName());
  EXPECT_EQ(imap.GetDriver()->ExecuteRequest(fatal), E_FAIL);
  EXPECT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL, E_JOV_IMAP_CONNECT_FAILED), 0);
  EXPECT_EQ(lines_->Count(u"IMAP Fatal Event: ", mark), 1u);
  // The server's process gone between two requests: the dead connection is written to (no SIGPIPE
  // ends this process), found dead, and opened again.
  {
    auto third = Open(u"{E1}", nullptr, peers_->tls.tlsPort());
    CZyJovFolder* folder = Folder(*third, CZyJovMailbox::INBOX);
    ASSERT_EQ(Count(folder, CZyJovFolder::SRCH_ALL), 6);
    for (int round = 0; round < 2; ++round) {
      for (pid_t p : peers_->tls.imapProcesses("E1")) ::kill(p, SIGKILL);
      EXPECT_EQ(Count(folder, CZyJovFolder::SRCH_ALL), 6);
    }
  }
  // The second mailbox is its own connection, unharmed; the toolkit was linked once.
  EXPECT_EQ(Count(Folder(*second, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 6);
  EXPECT_EQ(lines_->Count(u"Linking IMAP drivers (one time operation)"), 1u);
}

// The scripted peer's TLS: a certificate for `name` (none: no TLS), signed by itself or by the test
// authority, and the newest version it speaks.
zy::testbed::ImapFaultPeerOptions PeerTls(const char* name, bool selfSigned = false, const char* tlsMax = "") {
  zy::testbed::ImapFaultPeerOptions options;
  options.certificateName = name;
  options.selfSigned = selfSigned;
  options.tlsMax = tlsMax;
  return options;
}

// A scripted peer with TLS (imap_fault_peer.py), in a folder of its own removed with it.
class TlsFaultPeer {
 public:
  explicit TlsFaultPeer(const zy::testbed::ImapFaultPeerOptions& options)
      : folder_{zy::testbed::MakeTempFolder("zy-imap-tls-peer-")}, peer_(folder_.path, options) {}
  ~TlsFaultPeer() {
    if (std::getenv("ZY_IMAP_TEST_LINES") != nullptr)
      for (const std::string& line : peer_.Log()) std::fprintf(stderr, "peer: %s\n", line.c_str());
  }
  zy::testbed::ImapFaultPeer& operator*() { return peer_; }
  zy::testbed::ImapFaultPeer* operator->() { return &peer_; }
  // The client's lines that hold `part`.
  size_t Count(const std::string& part) {
    const std::vector<std::string> log = peer_.Log();
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  // Removed after the peer has ended (members end in the reverse of their order): a peer still
  // running writes its log into it.
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder_;
  zy::testbed::ImapFaultPeer peer_;
};

// A server that announces its expunges as "* <n> EXPUNGED" (Dovecot's answers, relayed by the scripted
// peer with that word): the messages are numbered as the server numbers them, so that each message
// read before an expunge (UID 4's) and after it shows its own subject, parts and text, the text
// fetched again after it too.
TEST_F(Imap, ExpungesAnnouncedAsExpungedRenumberTheMessages) {
  const ImapPeer box({{"X1", "mb-secret", Numbered(12)}}, {.tls = false});
  TlsFaultPeer relay(zy::testbed::ImapFaultPeerOptions{});
  relay->SetFault("expunged " + std::to_string(box.plainPort()));
  const size_t mark = lines_->Mark();
  auto mailbox = Open(u"{X1}", nullptr, relay->port(), false, u"127.0.0.1");
  CZyJovFolder* inbox = Folder(*mailbox, CZyJovMailbox::INBOX);
  CZyJovFolder* trash = Folder(*mailbox, CZyJovMailbox::TRASH);
  ASSERT_EQ(trash->DeleteAll(), S_OK);  // UID 2
  CZyJovMessageSet set;
  ASSERT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), S_OK);
  std::map<uint32_t, CZyJovImapServerMessage*> byUid;
  for (CZyJovServerMessage* m : set.AsVector()) {
    uint32_t uid = 0;
    m->GetID().AsLong(uid);
    byUid[uid] = dynamic_cast<CZyJovImapServerMessage*>(m);
  }
  ASSERT_EQ(byUid.size(), 11u);
  const uint32_t kept[] = {1, 3, 5, 6, 9, 11, 12};
  for (uint32_t uid : kept) ExpectNumbered(byUid[uid], uid);
  ASSERT_NE(byUid[4], nullptr);
  ASSERT_EQ(byUid[4]->SoftDelete(), S_OK);
  ASSERT_EQ(trash->DeleteAll(), S_OK);  // UID 4
  for (uint32_t uid : kept) ExpectNumbered(byUid[uid], uid);
  // The toolkit took both as expunges.
  EXPECT_EQ(lines_->Count(u"IMAP Event: expunge of message", mark), 2u);
  EXPECT_EQ(lines_->Count(u"EXPUNGED", mark), 0u);
}

// A server whose answer comes over TLS a byte at a time (each record's bytes dripped, so that none is
// whole before the deadline), or that says nothing more after its handshake, by TLS at once and after
// STARTTLS: the request is answered at the time limit, a mailbox on Dovecot answers meanwhile, and the
// held mailbox's end comes at once after its caller's time-out (the peer drips for 30 s, and stays
// silent as long, before it ends the connection).
TEST_F(Imap, AnAnswerDrippedOrWithheldOverTlsEndsByItsDeadline) {
  constexpr int kLimitMs = zy::jov::imaptest::kDefaultAccessTimeoutMs;
  const zy::jov::imaptest::AccessTimeout limit(kLimitMs);
  TlsFaultPeer peer(PeerTls("localhost"));
  for (const char* fault : {"on SELECT drip 0.2", "on SELECT hush "}) {
    for (bool atOnce : {true, false}) {
      SCOPED_TRACE(std::string(fault) + (atOnce ? ", TLS at once" : ", STARTTLS"));
      peer->SetFault(fault);
      auto held = Open(u"{B1}", nullptr, atOnce ? peer->tlsPort() : peer->port(), atOnce, u"localhost");
      HoldsNoOtherMailbox(held, [&] { return peer.Count("SELECT") > 0; }, kLimitMs);
      EXPECT_EQ(peer.Count("* handshake failed"), 0u);
    }
  }
}

// The driver stops with its caller: against a server that answers each command (and greets) just
// inside the time limit, the first request times out, no command follows (no login), and the mailbox's
// end comes at once (a driver that went on would log in, select, search and log out, a limit each);
// a fetch answered as late on an open connection ends it there too, with no LOGOUT after it. A
// connection still answering gets its LOGOUT at the mailbox's end, which waits a second for it, not
// the limit.
TEST_F(Imap, TheDriverStopsWithItsCallerAndTheEndLogsOutOnlyALiveConnection) {
  constexpr int kLimitMs = zy::jov::imaptest::kDefaultAccessTimeoutMs;
  const zy::jov::imaptest::AccessTimeout limit(kLimitMs);
  TlsFaultPeer peer(PeerTls("localhost"));
  // Each answer a tenth of the limit short of it.
  const std::string late = std::to_string(0.9 * kLimitMs / 1000.0);
  // The peer has read all the client sent.
  const auto ended = [&] { return peer.Count("* gone") > 0; };
  {
    SCOPED_TRACE("every answer just inside the limit");
    peer->SetFault("wait " + late);
    auto held = Open(u"{B1}", nullptr, peer->tlsPort(), true, u"localhost");
    const auto took = EndAfterTimeOut(held, Folder(*held, CZyJovMailbox::INBOX));
    EXPECT_LT(took.count(), kLimitMs / 2) << "the mailbox's end came " << took.count() << " ms after the time-out";
    EXPECT_TRUE(zy::testsupport::Eventually(ended));
    EXPECT_EQ(peer.Count(" LOGIN ") + peer.Count(" AUTHENTICATE ") + peer.Count("LOGOUT"), 0u);
  }
  {
    SCOPED_TRACE("a fetch just inside the limit on an open connection");
    peer->SetFault("on FETCH wait " + late + "\non LOGOUT wait 30");
    auto held = Open(u"{B1}", nullptr, peer->tlsPort(), true, u"localhost");
    CZyJovFolder* inbox = Folder(*held, CZyJovMailbox::INBOX);
    ASSERT_EQ(Count(inbox, CZyJovFolder::SRCH_ALL), 1);
    auto& imap = static_cast<CZyJovImapMailbox&>(*held);
    std::unique_ptr<CZyJovImapRequest> body = std::make_unique<CZyJovImapFetchBodyRequest>(imap.GetMailboxName(), 1, "1");
    EXPECT_EQ(imap.GetDriver()->ExecuteRequest(body), E_JOV_IMAP_TIMEOUT_EXCEEDED);
    const auto timedOut = std::chrono::steady_clock::now();
    held.Reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timedOut);
    EXPECT_LT(took.count(), kLimitMs / 2) << "the mailbox's end came " << took.count() << " ms after the time-out";
    EXPECT_TRUE(zy::testsupport::Eventually(ended));
    EXPECT_EQ(peer.Count("LOGOUT"), 0u);
  }
  {
    SCOPED_TRACE("a live connection whose LOGOUT is not answered");
    peer->SetFault("on LOGOUT wait 30");
    auto live = Open(u"{B1}", nullptr, peer->tlsPort(), true, u"localhost");
    ASSERT_EQ(Count(Folder(*live, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 1);
    const auto start = std::chrono::steady_clock::now();
    live.Reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The LOGOUT waits a second for its answer.
    EXPECT_LT(took.count(), kLimitMs / 2 + 1000) << "the mailbox's end took " << took.count() << " ms";
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return peer.Count("LOGOUT") == 1; }));
  }
}

// A TLS session ends with its close_notify, at once and after STARTTLS.
TEST_F(Imap, ATlsSessionEndsWithItsCloseNotify) {
  TlsFaultPeer peer(PeerTls("localhost"));
  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "TLS at once" : "STARTTLS");
    peer->SetFault("");
    {
      auto mailbox = Open(u"{B1}", nullptr, atOnce ? peer->tlsPort() : peer->port(), atOnce, u"localhost");
      EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 1);
    }
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return peer.Count("* close_notify") + peer.Count("* cut") > 0; }));
    EXPECT_EQ(peer.Count("* close_notify"), 1u);
    EXPECT_EQ(peer.Count("* cut"), 0u);
  }
}

// The plain connection a server on this machine may get follows only its refusal of STARTTLS: a TLS
// that failed (a certificate no authority signed, one for another name), or a login refused over
// TLS, sends no login in clear. The peer records every line it reads, over TLS too.
TEST_F(Imap, TlsOnlyAsAskedOnLoopback) {
  struct Case {
    const char* name;
    zy::testbed::ImapFaultPeerOptions options;
    const char* fault;
    int count;       // the inbox's count, -1 for a failed connection
    size_t logins;   // LOGIN or AUTHENTICATE lines the peer read
  };
  const Case cases[] = {
      {"STARTTLS refused", PeerTls(""), "", 1, 1},
      {"untrusted certificate", PeerTls("localhost", true), "", -1, 0},
      {"certificate for another name", PeerTls("otherhost"), "", -1, 0},
      {"login refused over TLS", PeerTls("localhost"), "on LOGIN refuse TAG NO [AUTHENTICATIONFAILED] no\\r\\n",
       -1, 1},
      // No refusal: the connection ended, as a man in the middle would end it.
      {"STARTTLS answered by the connection's end", PeerTls(""), "on STARTTLS close ", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsFaultPeer peer(c.options);
    peer->SetFault(c.fault);
    auto mailbox = Open(u"{B1}", nullptr, peer->port(), false, u"localhost");
    const HRESULT expected = c.count < 0 ? E_JOV_IMAP_CONNECT_FAILED : S_OK;
    EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL, expected), std::max(c.count, 0));
    EXPECT_EQ(peer.Count("STARTTLS"), 1u);
    EXPECT_EQ(peer.Count(" LOGIN ") + peer.Count(" AUTHENTICATE "), c.logins);
  }
}

// The capabilities a server announces before STARTTLS are the plain connection's, which anyone on the
// way may have written: after the handshake they are asked for again, and only the protected answer
// counts. A plain greeting that offers AUTH=PLAIN, a TLS answer that does not: the login is a LOGIN.
TEST_F(Imap, CapabilitiesAfterStarttlsAreTheProtectedConnections) {
  TlsFaultPeer peer(PeerTls("localhost"));
  peer->SetFault("greeting * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\\r\\n");
  auto mailbox = Open(u"{B1}", nullptr, peer->port(), false, u"localhost");
  EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 1);
  EXPECT_EQ(peer.Count("STARTTLS"), 1u);
  EXPECT_EQ(peer.Count(" AUTHENTICATE "), 0u);
  EXPECT_EQ(peer.Count(" LOGIN "), 1u);
}

// An address literal of the IPv6 loopback ("[::1]") is connected to over IPv6, and is this machine (the
// peer refuses STARTTLS: the login follows without TLS).
TEST_F(Imap, AnIpv6LoopbackAddressIsConnected) {
  TlsFaultPeer peer(PeerTls(""));
  if (peer->ipv6Port() == 0) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  auto mailbox = Open(u"{B1}", nullptr, peer->ipv6Port(), false, u"[::1]");
  EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL), 1);
  EXPECT_EQ(peer.Count(" LOGIN "), 1u);
}

// A connection the server has closed is written to, over TCP and over TLS, on a thread that keeps
// SIGPIPE at its default, as a host may: each write fails and the process goes on. In a child of its
// own, which a SIGPIPE would end.
TEST(ImapTransport, AWriteToAClosedConnectionRaisesNoSigpipe) {
  constexpr const char* kChild = "ZY_IMAP_TEST_SIGPIPE_CHILD";
  if (std::getenv(kChild) == nullptr) {
    zy::testsupport::SpawnOptions options;
    options.set = {std::string(kChild) + "=1"};
    const auto child = zy::testsupport::SpawnAndCapture(
        {zy::testsupport::SelfProgram(), "--gtest_filter=ImapTransport.AWriteToAClosedConnectionRaisesNoSigpipe"},
        options);
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr), 0);
  ::setenv("SSL_CERT_FILE", zy::testbed::TestAuthorityFile().c_str(), 1);
  TlsFaultPeer peer(PeerTls("localhost"));
  peer->SetFault("on NOOP close ");
  static const char kNoop[] = "a NOOP\r\n";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    char why[256] = "";
    const long long deadline = zyimap_clock_ms() + 20000;
    ZYIMAP_TRANSPORT* t = zyimap_tcp_connect("localhost", static_cast<unsigned long>(tls ? peer->tlsPort() : peer->port()),
                                             deadline, why, sizeof why);
    ASSERT_NE(t, nullptr) << why;
    if (tls) {
      ZYIMAP_TRANSPORT* over = zyimap_tls_start(t, deadline, why, sizeof why);
      if (over == nullptr) t->ops->close(t);
      ASSERT_NE(over, nullptr) << why;
      t = over;
    }
    char greeting[64];
    EXPECT_GT(t->ops->read(t, greeting, sizeof greeting, deadline), 0u);
    // The peer answers by closing the connection; once it has, every write meets its reset.
    EXPECT_TRUE(t->ops->write(t, kNoop, sizeof kNoop - 1, deadline));
    EXPECT_TRUE(zy::testsupport::Eventually([&] {
      pollfd p{t->fd, POLLRDHUP, 0};
      return ::poll(&p, 1, 0) == 1;
    }));
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return !t->ops->write(t, kNoop, sizeof kNoop - 1, deadline); }));
    t->ops->close(t);
  }
}

// Only TLS 1.2 and later: a server that speaks TLS 1.1 at most is refused, at once and after STARTTLS.
// The library's own defaults may refuse TLS 1.1 already, which would hide a missing minimum of ours:
// the case runs in a child whose library defaults are lowered to TLS 1.0 and security level 0.
TEST_F(Imap, AServerOfTlsOlderThanOnePointTwoIsRefused) {
  constexpr const char* kLoweredDefaults = "ZY_IMAP_TEST_LOWERED_TLS_DEFAULTS";
  if (std::getenv(kLoweredDefaults) == nullptr) {
    const std::filesystem::path folder = zy::testbed::MakeTempFolder("zy-imap-old-tls-");
    const std::filesystem::path conf = folder / "openssl.cnf";
    std::ofstream(conf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = lowered\n"
                           "[lowered]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
    zy::testsupport::SpawnOptions options;
    options.set = {std::string(kLoweredDefaults) + "=1", "OPENSSL_CONF=" + conf.string()};
    const auto child = zy::testsupport::SpawnAndCapture(
        {zy::testsupport::SelfProgram(), "--gtest_filter=Imap.AServerOfTlsOlderThanOnePointTwoIsRefused"}, options);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    if (const auto why = zy::testsupport::SkippedInChild(child.out)) GTEST_SKIP() << *why;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  {
    // The lowered defaults took: without them the case proves nothing of ours.
    SSL_CTX* defaults = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(defaults, nullptr);
    const int level = SSL_CTX_get_security_level(defaults);
    const long minimum = SSL_CTX_get_min_proto_version(defaults);
    SSL_CTX_free(defaults);
    ASSERT_EQ(level, 0);
    ASSERT_LE(minimum, TLS1_VERSION);
  }
  TlsFaultPeer peer(PeerTls("localhost", false, "TLSv1_1"));
  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "TLS at once" : "STARTTLS");
    peer->SetFault("");
    auto mailbox = Open(u"{B1}", nullptr, atOnce ? peer->tlsPort() : peer->port(), atOnce, u"localhost");
    EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL, E_JOV_IMAP_CONNECT_FAILED), 0);
    EXPECT_EQ(peer.Count("* handshake failed"), 1u);
    EXPECT_EQ(peer.Count(" LOGIN "), 0u);
  }
}

// The server's name is checked against its certificate, a name as a name and an address literal as
// the address it holds; an address literal ("[127.0.0.1]") is connected to that address.
TEST_F(Imap, TheServersNameIsCheckedAgainstItsCertificate) {
  const struct {
    const char16_t* server;
    bool otherName;  // the certificate names "otherhost" only
    HRESULT expected;
  } cases[] = {
      {u"localhost", false, S_OK},
      {u"[127.0.0.1]", false, S_OK},
      {u"localhost", true, E_JOV_IMAP_CONNECT_FAILED},
      {u"[127.0.0.1]", true, E_JOV_IMAP_CONNECT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.server) + (c.otherName ? " against a certificate for otherhost" : ""));
    const ImapPeer& peer = c.otherName ? peers_->otherName : peers_->tls;
    auto mailbox = Open(u"{B1}", nullptr, peer.tlsPort(), true, c.server);
    EXPECT_EQ(Count(Folder(*mailbox, CZyJovMailbox::INBOX), CZyJovFolder::SRCH_ALL, c.expected), c.expected == S_OK ? 6 : 0);
  }
}

// The threads of this process blocked in poll on a socket connected to `port`: the driver's, waiting
// on its server (a signal to any other would test that thread, not the driver).
std::vector<pid_t> ThreadsPollingOn(int port) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "syscall");
    long number = -1;
    unsigned long long fds = 0, count = 0;
    if (!(in >> number) || (number != SYS_poll && number != SYS_ppoll) || !(in >> std::hex >> fds >> count)) continue;
    for (unsigned long long i = 0; i < count && i < 4; ++i) {
      pollfd p{};
      iovec local{&p, sizeof p}, remote{reinterpret_cast<void*>(fds + i * sizeof p), sizeof p};
      if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof p)) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      if (::getpeername(p.fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
          ntohs(peer.sin_port) == port)
        out.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
    }
  }
  return out;
}

std::atomic<int> g_interrupted{0};

// A wait on the server that signals keep interrupting ends by its deadline all the same: the silent
// mailbox's end comes within a few times the limit while its driver's thread is interrupted every
// 50 ms (a wait begun again in full at each signal would never end).
TEST_F(Imap, AWaitThatSignalsInterruptKeepsItsDeadline) {
  constexpr int kLimitMs = 1500;
  const zy::jov::imaptest::AccessTimeout limit(kLimitMs);
  struct sigaction action {}, before{};
  action.sa_handler = [](int) { ++g_interrupted; };
  ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
  struct Restore {
    struct sigaction before;
    ~Restore() { sigaction(SIGUSR2, &before, nullptr); }
  } restore{before};
  SilentListener silent(false);
  auto stuck = Open(u"{B1}", nullptr, silent.port(), true, u"127.0.0.1");
  CZyJovFolder* inbox = Folder(*stuck, CZyJovMailbox::INBOX);
  std::atomic<bool> ended{false};
  std::thread end([&] {
    Count(inbox, CZyJovFolder::SRCH_ALL, E_JOV_IMAP_TIMEOUT_EXCEEDED);
    stuck.Reset();  // waits for the driver's thread
    ended = true;
  });
  g_interrupted = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * kLimitMs);
  while (!ended && std::chrono::steady_clock::now() < until) {
    for (pid_t tid : ThreadsPollingOn(silent.port())) ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended.load()) << "the mailbox's end took more than 10 times the limit";
  EXPECT_GT(g_interrupted.load(), 0);
  silent.Close();  // ends what still waits
  end.join();
}

}  // namespace
