// Drafts made in a session and sent through the store draft to a real SMTP server (aiosmtpd), against
// one testbed server per process with its message store, a real content server (nginx), the system
// mailbox user's certificates and the decoy prompt: what the server receives for every draft type,
// the refusals before a draft is made or sent, a secure draft's encrypted recording, a failed send's
// event, and a stored message's part tree with its recordings read back.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <cctype>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/qevariant.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_codes.h"
#include "mailstore/zymal_mailbox.h"
#include "messaging/tests/jov_audio_util.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpparts.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/zyjovsessionfactory.h"
#include "security/sealtone.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/thread_pool.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara_cache.h"
#include "testbed/content_server.h"
#include "testbed/message_crypto.h"
#include "testbed/messages.h"
#include "testbed/smtp_peer.h"
#include "testbed/store_messages.h"
#include "testbed/temp_server.h"
#include "testbed/message_service.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"

namespace fs = std::filesystem;
using jovtest::RecordingSink;
using zy::testsupport::Eventually;

namespace {

using namespace std::string_literals;

constexpr const char* kAccount = "jovdraft";

struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::MessageService> service;  // the database login and the content server
  std::unique_ptr<zy::testbed::SmtpPeer> smtp;
  std::vector<zy::testbed::FixtureMessage> messages;
  zy::testbed::MessageCertificates certificates;
  fs::path decoy;
};

Fixture* g_fixture = nullptr;  // once made whole

// Made by the first case that needs it. What a failure leaves half made goes at once, its servers
// stopped (each later case would otherwise start another set).
Fixture& F() {
  static Fixture* f = [] {
    auto x = std::make_unique<Fixture>();
    x->server = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{8, 1, true});
    x->server->SetAsMachineRoot();
    x->service = std::make_unique<zy::testbed::MessageService>(x->server->root(), kAccount);
    x->messages = zy::testbed::MakeMessages(x->server->root(), zy::testbed::MessageOptions{3, 3000, 5});
    fs::create_directories(x->server->root() / "mailroot");
    x->smtp = std::make_unique<zy::testbed::SmtpPeer>(x->server->root(), x->server->root() / "smtp");
    x->certificates = zy::testbed::InstallMessageCertificates(x->server->layout());
    const fs::path home = x->server->root() / "WyHome";
    x->decoy = zy::testbed::InstallDecoyPrompt(home, "ENU");
    setenv("WY_HOME", home.c_str(), 1);
    return g_fixture = x.release();
  }();
  return *f;
}
// The peers stop, and the machine root goes, at the program's end.
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    if (g_fixture == nullptr) return;
    g_fixture->smtp.reset();
    g_fixture->service.reset();
    g_fixture->server.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using jovtest::Sql;

std::string One(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  EXPECT_FALSE(out.empty()) << sql;
  return out;
}

fs::path DirectoryDb() { return F().server->layout().directoryDb; }

// Changes a setting and drops it from the settings cache (no change-event service runs here).
void Setting(const std::string& name, const std::string& value) {
  Sql(DirectoryDb(), "UPDATE tbl_Configuration SET Value = '" + value + "' WHERE FullName = '" + name + "'");
  CConfigNodeCache::Instance().RemoveAnyCase(zy::ToU16(name));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<uint8_t> Base64(const std::string& text) {
  std::string narrow;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) narrow += c;
  uint32_t size = 0;
  Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), nullptr, &size);
  std::vector<uint8_t> out(size);
  Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), out.data(), &size);
  return out;
}

// One MIME part as the server received it: its header lines and its content (Base64 decoded when
// the part says so).
struct MimePart {
  std::string headers;
  std::vector<uint8_t> content;
};

// The top-level parts of a multipart message.
std::vector<MimePart> PartsOf(const std::string& data) {
  std::vector<MimePart> out;
  const size_t b = data.find("boundary=\"");
  if (b == std::string::npos) {
    // A message of one part: its body is the part.
    const size_t split = data.find("\r\n\r\n");
    if (split == std::string::npos) return out;
    MimePart part;
    part.headers = data.substr(0, split);
    const std::string body = data.substr(split + 4);
    part.content = Lower(part.headers).find("content-transfer-encoding: base64") != std::string::npos ? Base64(body)
                                                                                                        : Bytes(body);
    out.push_back(part);
    return out;
  }
  const std::string boundary = "--" + data.substr(b + 10, data.find('"', b + 10) - b - 10);
  size_t at = data.find(boundary + "\r\n");
  while (at != std::string::npos) {
    const size_t begin = at + boundary.size() + 2;
    size_t end = data.find("\r\n" + boundary, begin);
    if (end == std::string::npos) break;
    const std::string chunk = data.substr(begin, end - begin);
    const size_t split = chunk.find("\r\n\r\n");
    MimePart part;
    part.headers = chunk.substr(0, split);
    const std::string body = split == std::string::npos ? "" : chunk.substr(split + 4);
    part.content = Lower(part.headers).find("content-transfer-encoding: base64") != std::string::npos ? Base64(body)
                                                                                                        : Bytes(body);
    out.push_back(part);
    at = data.compare(end + 2, boundary.size() + 2, boundary + "--") == 0 ? std::string::npos : end + 2;
  }
  return out;
}

// Whether some part at any depth (inside multiparts and attached messages) holds `bytes`.
bool HoldsContent(const std::string& data, const std::vector<uint8_t>& bytes) {
  for (const MimePart& p : PartsOf(data)) {
    if (p.content == bytes) return true;
    const std::string type = Lower(p.headers);
    const bool container = type.find("content-type: multipart/") != std::string::npos ||
                           type.find("content-type: message/rfc822") != std::string::npos;
    if (container && HoldsContent(p.headers + "\r\n\r\n" + std::string(p.content.begin(), p.content.end()), bytes)) return true;
  }
  return false;
}

bool HasLine(const std::string& data, const std::string& line) {
  return data.find("\r\n" + line + "\r\n") != std::string::npos || data.rfind(line + "\r\n", 0) == 0;
}

// The user of the first fixture message, and that user's session from the factory.
CZyJovSession* Session() {
  static CZyJovSession* session = [] {
    std::vector<CZyVrelSubscriber> users;
    EXPECT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(F().messages.front().userObjectId)), users),
              S_OK);
    CZyJovSession* s = nullptr;
    EXPECT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(users.at(0), &s), S_OK);
    return s;
  }();
  return session;
}

CZyJovKelpMailbox* Mailbox() {
  CZyJovMailbox* mailbox = nullptr;
  EXPECT_EQ(Session()->GetPrimaryMailbox(&mailbox), S_OK);
  return dynamic_cast<CZyJovKelpMailbox*>(mailbox);
}

CZyJovFolder* Inbox() {
  CZyJovFolder* inbox = nullptr;
  EXPECT_EQ(Mailbox()->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  return inbox;
}


// Sends and waits for the server to hold one more message; returns it.
zy::testbed::SmtpPeer::Message SendAndReceive(CZyJovDraftMessage* draft) {
  const size_t before = F().smtp->Messages().size();
  EXPECT_EQ(draft->Send(), S_OK);
  EXPECT_TRUE(Eventually([&] { return F().smtp->Messages().size() > before; }));
  const auto all = F().smtp->Messages();
  return all.size() > before ? all[before] : zy::testbed::SmtpPeer::Message{};
}

void Write(CZyJovAudioPart* part, const std::vector<uint8_t>& bytes) {
  ULONG written = 0;
  ASSERT_EQ(part->Write(const_cast<uint8_t*>(bytes.data()), static_cast<ULONG>(bytes.size()), written), S_OK);
}

CZyJovAudioPart* Part(CZyJovDraftMessage* draft, unsigned index) {
  CZyJovPart* part = nullptr;
  EXPECT_EQ(draft->GetSubPart(index, &part), S_OK);
  return dynamic_cast<CZyJovAudioPart*>(part);
}


// The user's store database and INBOX folder, for messages of the test's own.
struct UserStore {
  std::string store;
  std::string folder;
  fs::path db;
};
UserStore Store() {
  const std::string user = F().messages.front().userObjectId;
  UserStore s;
  s.store = One(DirectoryDb(), "SELECT MailDatabase FROM vw_UserMailboxMap WHERE UserObjectId = '" + user +
                                   "' AND IsPrimary = 1");
  const std::string mailbox =
      One(DirectoryDb(), "SELECT MailboxId FROM vw_UserMailboxMap WHERE UserObjectId = '" + user + "' AND IsPrimary = 1");
  s.db = F().server->layout().instanceFolder / (s.store + ".sqlite");
  s.folder = One(s.db, "SELECT FolderObjectId FROM tbl_Folder WHERE Name = 'INBOX' AND MailboxObjectId LIKE '%" +
                           mailbox + "%'");
  return s;
}

// Puts a message into the user's INBOX and makes the inbox list it.
CZyJovServerMessage* Put(const zy::testbed::StoreMessage& m, const std::string& sender, int sensitivity = 0) {
  const UserStore s = Store();
  zy::testbed::PutMessages(F().server->root(), s.store, s.folder, {m});
  Sql(s.db, "UPDATE tbl_Message SET Sender = '" + sender + "', Sensitivity = " + std::to_string(sensitivity) +
                " WHERE MessageObjectId = '" + m.id + "'");
  CZyJovMessageSet set;
  EXPECT_EQ(Inbox()->GetMessages(set), S_OK);
  CZyJovServerMessage* found = nullptr;
  while (CZyJovServerMessage* x = set.Next()) {
    std::u16string id;
    x->GetID().AsWstring(id);
    if (zy::ToU8(id) == m.id) found = x;
  }
  EXPECT_NE(found, nullptr) << m.id;
  return found;
}

std::string OwnAddress() { return zy::ToU8(CZyJovAddress(Session()->GetSubscriber()).GetRFC822Address()); }

// A voice message to the user and others, with a text part and a recording.
zy::testbed::StoreMessage Conversation(const std::string& id, const std::string& subject, const std::string& audio) {
  zy::testbed::StoreMessage m;
  m.id = id;
  m.subject = subject;
  const std::string b = "----=_Conv_" + id.substr(1, 8);
  m.parts.push_back({"0",
                     "From: caller9@example.com\r\nTo: other1@example.com, " + OwnAddress() +
                         "\r\nCc: other2@example.com, caller9@example.com\r\nSubject: " + subject +
                         "\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"\r\n",
                     b, "multipart/mixed", 0, false, ""});
  m.parts.push_back({"1", "Content-Type: text/plain; charset=us-ascii\r\n", "", "text/plain", 0, true, "Call me."});
  m.parts.push_back({"2", "Content-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n", "", "audio/wav", 1, true,
                     audio});
  return m;
}

std::vector<uint8_t> Recording(size_t n, char seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

// No limits on the user's mailbox (the testbed's are below its size).
void Unlimited() {
  CZyJovQuota none(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED);
  ASSERT_EQ(Mailbox()->SetQuota(none), S_OK);
}

CZyJovDraftMessage* NewDraft(CZyJovDraftMessage::DraftType type = CZyJovDraftMessage::DRAFT_NEW,
                             CZyJovServerMessage* original = nullptr) {
  CZyJovDraftMessage* draft = nullptr;
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, type, original, &draft), S_OK);
  return draft;
}

std::vector<std::u16string> Addresses(CZyJovMessage* m, CZyJovMessage::RcptType type) {
  std::vector<CZyJovAddress> list;
  EXPECT_EQ(m->GetRecipients(type, list), S_OK);
  std::vector<std::u16string> out;
  for (auto& a : list) out.push_back(a.GetRFC822Address());
  return out;
}

TEST(JovDraft, NewDraftSizesRecipientsAndParts) {
  Unlimited();
  CZyJovDraftMessage* draft = nullptr;
  ASSERT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft), S_OK);
  EXPECT_EQ(draft->GetDraftType(), CZyJovDraftMessage::DRAFT_NEW);
  // Under 50 bytes the draft is not sendable, and stays the session's to complete.
  Write(Part(draft, 0), std::vector<uint8_t>(49, 'a'));
  // ASSERT: a Send that succeeds ends the draft, and the case must end before it is used again.
  ASSERT_EQ(draft->Send(), E_JOV_SEND_FAILED_NO_CONTENT);
  Write(Part(draft, 0), {'b'});
  std::u16string subject = u"Hello there";
  draft->SetSubject(subject);
  CZyJovAddress kim(u"Kim Example", u"kim@example.com"), kim2(u"Kim E.", u"KIM@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, kim);
  draft->AddRecipient(CZyJovMessage::RCPT_TO, kim2);
  draft->AddRecipient(CZyJovMessage::RCPT_CC, kim);
  EXPECT_EQ(Addresses(draft, CZyJovMessage::RCPT_TO).size(), 1u);
  EXPECT_EQ(Addresses(draft, CZyJovMessage::RCPT_CC).size(), 1u);
  CZyJovPart* second = nullptr;
  ASSERT_EQ(draft->AddSubPart(CZyJovPart::CONTENT_AUDIO, &second), S_OK);
  Write(dynamic_cast<CZyJovAudioPart*>(second), Recording(300, 'z'));
  EXPECT_EQ(draft->AddSubPart(CZyJovPart::CONTENT_TEXT, &second), E_JOV_CONTENT_NOT_SUPPORTED);
  const auto got = SendAndReceive(draft);
  EXPECT_EQ(got.sender, OwnAddress());
  EXPECT_TRUE(HasLine(got.data, "Subject: Hello there")) << got.data;
  EXPECT_TRUE(HasLine(got.data, "To: \"Kim Example\" <kim@example.com>")) << got.data;
  const auto parts = PartsOf(got.data);
  ASSERT_EQ(parts.size(), 2u) << got.data;
  std::vector<uint8_t> body(49, 'a');
  body.push_back('b');
  EXPECT_EQ(parts[0].content, body);
  EXPECT_EQ(parts[1].content, Recording(300, 'z'));
  EXPECT_NE(parts[1].headers.find("Content-Type: audio/wav"), std::string::npos);

  // Body part 0 left out: no body, the other recording is the one attachment; 8bit when so configured.
  Setting("System.Messaging.DefaultContentEncoding", "2");
  draft = NewDraft();
  Write(Part(draft, 0), Recording(60, 'q'));
  ASSERT_EQ(draft->AddSubPart(CZyJovPart::CONTENT_AUDIO, &second), S_OK);
  const std::vector<uint8_t> text = Bytes("plain words of an 8bit attachment");
  Write(dynamic_cast<CZyJovAudioPart*>(second), text);
  draft->SetIgnorePart(0);
  draft->AddRecipient(CZyJovMessage::RCPT_TO, kim);
  const auto ignored = SendAndReceive(draft);
  Setting("System.Messaging.DefaultContentEncoding", "1");
  const auto ignoredParts = PartsOf(ignored.data);
  ASSERT_EQ(ignoredParts.size(), 1u) << ignored.data;
  EXPECT_EQ(ignoredParts[0].content, text);
  EXPECT_NE(ignoredParts[0].headers.find("Content-Transfer-Encoding: 8bit"), std::string::npos) << ignored.data;
}

TEST(JovDraft, ReplyReplyAllAndForwardOfAStoredMessage) {
  Unlimited();
  const std::string audio = "RIFF-stored-recording-" + std::string(400, 'r');
  CZyJovServerMessage* original =
      Put(Conversation("{5E0D0001-0000-4000-8000-000000000001}", "Re: plans", audio), "caller9@example.com");
  ASSERT_NE(original, nullptr);

  CZyJovDraftMessage* reply = NewDraft(CZyJovDraftMessage::DRAFT_REPLY, original);
  ASSERT_NE(reply, nullptr);
  std::u16string subject;
  EXPECT_EQ(reply->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"RE: Re: plans");
  EXPECT_EQ(Addresses(reply, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{u"caller9@example.com"});
  EXPECT_TRUE(Addresses(reply, CZyJovMessage::RCPT_CC).empty());
  ASSERT_EQ(reply->Send(), E_JOV_SEND_FAILED_NO_CONTENT) << "a reply needs its recording";
  Write(Part(reply, 0), Recording(80, 'r'));
  const auto replied = SendAndReceive(reply);
  EXPECT_EQ(replied.recipients, std::vector<std::string>{"caller9@example.com"});
  EXPECT_TRUE(HasLine(replied.data, "Subject: RE: Re: plans")) << replied.data;

  // Reply to all: the sender is To, not Cc; the user's own address is not listed.
  CZyJovDraftMessage* all = NewDraft(CZyJovDraftMessage::DRAFT_REPLYALL, original);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(Addresses(all, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{u"caller9@example.com"});
  EXPECT_EQ(Addresses(all, CZyJovMessage::RCPT_CC),
            (std::vector<std::u16string>{u"other1@example.com", u"other2@example.com"}));
  Write(Part(all, 0), Recording(80, 's'));
  const auto toAll = SendAndReceive(all);
  EXPECT_EQ(std::set<std::string>(toAll.recipients.begin(), toAll.recipients.end()),
            (std::set<std::string>{"caller9@example.com", "other1@example.com", "other2@example.com"}));

  // Forward: the draft's recording, then the original's stored attachments.
  CZyJovDraftMessage* forward = NewDraft(CZyJovDraftMessage::DRAFT_FORWARD, original);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"FW: Re: plans");
  Write(Part(forward, 0), Recording(90, 'f'));
  CZyJovAddress pat(u"", u"pat@example.com");
  forward->AddRecipient(CZyJovMessage::RCPT_TO, pat);
  const auto forwarded = SendAndReceive(forward);
  const auto parts = PartsOf(forwarded.data);
  ASSERT_GE(parts.size(), 2u) << forwarded.data;
  EXPECT_EQ(parts[0].content, Recording(90, 'f'));
  EXPECT_TRUE(HoldsContent(forwarded.data.substr(forwarded.data.find(parts[1].headers)), Bytes(audio))) << forwarded.data;
  // The stored text part goes as stored: its header block, the empty line, then its first line.
  EXPECT_NE(forwarded.data.find("charset=us-ascii\r\n\r\nCall me.\r\n"), std::string::npos) << forwarded.data;

  // A forward needs no recording of its own; a message without a subject gets the prefix alone.
  zy::testbed::StoreMessage bare = Conversation("{5E0D0002-0000-4000-8000-000000000002}", "", audio);
  CZyJovServerMessage* noSubject = Put(bare, "caller9@example.com");
  Sql(Store().db, "UPDATE tbl_Message SET Subject = NULL WHERE MessageObjectId = '" + bare.id + "'");
  noSubject->FetchAllHeaders();
  forward = NewDraft(CZyJovDraftMessage::DRAFT_FORWARD, noSubject);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"FW: ");
  forward->AddRecipient(CZyJovMessage::RCPT_TO, pat);
  const auto bareForward = SendAndReceive(forward);
  EXPECT_FALSE(PartsOf(bareForward.data).empty()) << bareForward.data;
}

// A reply keeps an original's "RE:", a forward its "FW:": neither is doubled. A stored part's type is
// read without regard to case.
TEST(JovDraft, PrefixesAreNotDoubledAndPartTypesAreReadWithoutCase) {
  Unlimited();
  const std::string audio = "RIFF-" + std::string(300, 'p');
  CZyJovServerMessage* replied = Put(Conversation("{5E0D0031-0000-4000-8000-000000000001}", "RE: plans", audio),
                                     "caller9@example.com");
  zy::testbed::StoreMessage forwardedShape = Conversation("{5E0D0031-0000-4000-8000-000000000002}", "FW: news", audio);
  forwardedShape.parts[2].type = "AUDIO/WAV";
  CZyJovServerMessage* forwarded = Put(forwardedShape, "caller9@example.com");
  ASSERT_NE(replied, nullptr);
  ASSERT_NE(forwarded, nullptr);
  std::u16string subject;
  CZyJovDraftMessage* reply = NewDraft(CZyJovDraftMessage::DRAFT_REPLY, replied);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"RE: plans");
  CZyJovDraftMessage* forward = NewDraft(CZyJovDraftMessage::DRAFT_FORWARD, forwarded);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"FW: news");
  unsigned int count = 0;
  ASSERT_EQ(forwarded->GetSubPartCount(count), S_OK);
  CZyJovPart* part = nullptr;
  EXPECT_EQ(forwarded->GetSubPartOfType(CZyJovPart::CONTENT_AUDIO, &part), S_OK);
  EXPECT_NE(dynamic_cast<CZyJovAudioPart*>(part), nullptr);
}

// With no content encoding configured, attachments say "none" and a warning line names each.
TEST(JovDraft, AttachmentsWithoutAnEncodingSayNone) {
  Unlimited();
  RecordingSink sink;
  Setting("System.Messaging.DefaultContentEncoding", "0");
  zy::testsupport::Scoped restore([] {}, [] { Setting("System.Messaging.DefaultContentEncoding", "1"); });
  CZyJovDraftMessage* draft = NewDraft();
  ASSERT_NE(draft, nullptr);
  Write(Part(draft, 0), Bytes("the body, in plain words of no encoding at all, long enough"));
  CZyJovPart* second = nullptr;
  ASSERT_EQ(draft->AddSubPart(CZyJovPart::CONTENT_AUDIO, &second), S_OK);
  Write(dynamic_cast<CZyJovAudioPart*>(second), Bytes("an attachment in plain words"));
  CZyJovAddress kim(u"Kim", u"kim@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, kim);
  const auto got = SendAndReceive(draft);
  const auto parts = PartsOf(got.data);
  ASSERT_EQ(parts.size(), 2u) << got.data;
  EXPECT_NE(parts[1].headers.find("Content-Transfer-Encoding: none"), std::string::npos) << got.data;
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Warning, no encoding selected for attachment 1 of draft message "), u"");
}

// A secure forward encrypts the original's recording (its audio part), not its text.
TEST(JovDraft, ASecureForwardEncryptsTheForwardedRecording) {
  Unlimited();
  const std::vector<uint8_t> clear = zy::testbed::MakeToneWavWithFact(200, 400);
  CZyJovServerMessage* original = Put(Conversation("{5E0D0032-0000-4000-8000-000000000001}", "secure forward",
                                                   std::string(clear.begin(), clear.end())),
                                      "caller9@example.com");
  ASSERT_NE(original, nullptr);
  CZyJovDraftMessage* forward = NewDraft(CZyJovDraftMessage::DRAFT_FORWARD, original);
  ASSERT_NE(forward, nullptr);
  forward->SetSecure(true);
  CZyJovAddress pat(u"", u"pat@example.com");
  forward->AddRecipient(CZyJovMessage::RCPT_TO, pat);
  const auto got = SendAndReceive(forward);
  EXPECT_NE(got.data.find("Call me."), std::string::npos) << got.data;
  EXPECT_FALSE(HoldsContent(got.data, clear)) << "the recording went out clear";
}

// Stores the testbed's set of message shapes (`seed` varies them) in the user's inbox; the id of its
// delivery report, or "" when it made none.
std::string PutDeliveryReport(const UserStore& s, int seed) {
  for (const auto& m : zy::testbed::PutStoredMessages(F().server->root(), s.store, s.folder, 500, seed))
    if (m.shape == "delivery report") return m.id;
  return "";
}

// `text` as an SQL string's inside: each quote doubled.
std::string SqlText(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out;
}

// A resubmission of a new delivery report of the user's whose report part is `report`.
CZyJovDraftMessage* ResubmissionOf(const std::string& report, int seed) {
  const UserStore s = Store();
  const std::string reportId = PutDeliveryReport(s, seed);
  EXPECT_NE(reportId, "");
  Sql(s.db, "UPDATE tbl_BodyPart SET REPORTDATA = '" + SqlText(report) + "' WHERE MessageObjectId = '" + reportId +
                "' AND Type = 'message/delivery-status'");
  CZyJovMessageSet listed;
  EXPECT_EQ(Inbox()->GetMessages(listed), S_OK);
  CZyJovServerMessage* returned = nullptr;
  EXPECT_EQ(Inbox()->GetMessageByID(CZyVrelID(zy::ToU16(reportId)), &returned), S_OK);
  return returned != nullptr ? NewDraft(CZyJovDraftMessage::DRAFT_RESUBMIT, returned) : nullptr;
}

// The message a report returns is secure as its row says (its Secure column, not its Saved one).
TEST(JovDraft, TheReturnedMessageIsSecureAsItsRowSays) {
  Unlimited();
  const UserStore s = Store();
  const std::string reportId = PutDeliveryReport(s, 78);
  ASSERT_NE(reportId, "");
  Sql(s.db, "UPDATE tbl_EmbeddedMessage SET Secure = 1 WHERE MessageObjectId = '" + reportId + "'");
  CZyJovMessageSet set;
  ASSERT_EQ(Inbox()->GetMessages(set), S_OK);
  CZyJovServerMessage* original = nullptr;
  ASSERT_EQ(Inbox()->GetMessageByID(CZyVrelID(zy::ToU16(reportId)), &original), S_OK);
  unsigned int count = 0;
  ASSERT_EQ(original->GetSubPartCount(count), S_OK);
  CZyJovPart* part = nullptr;
  ASSERT_EQ(original->GetSubPartOfType(CZyJovPart::CONTENT_MESSAGE, &part), S_OK);
  auto* returned = dynamic_cast<CZyJovMessage*>(part);
  ASSERT_NE(returned, nullptr);
  bool secure = false;
  EXPECT_EQ(returned->IsSecure(secure), S_OK);
  EXPECT_TRUE(secure);
}

// A reply goes to the stored message's sender, whatever the sender's display name in the directory
// holds: an address in angle brackets, quotes, a backslash.
TEST(JovDraft, AReplyGoesToTheSenderWhateverItsDisplayNameHolds) {
  Unlimited();
  const std::string own = OwnAddress();
  const std::string from = " FROM tbl_SmtpAddress a JOIN tbl_User u ON u.ObjectId = a.Object_UserObjectId WHERE"
                           " a.IsPrimary = 1 AND u.DisplayName IS NOT NULL AND a.SmtpAddress <> '" + own +
                           "' ORDER BY a.rowid LIMIT 1";
  const std::string user = One(DirectoryDb(), "SELECT u.ObjectId" + from);
  const std::string address = One(DirectoryDb(), "SELECT a.SmtpAddress" + from);
  const std::string name = One(DirectoryDb(), "SELECT u.DisplayName" + from);
  zy::testsupport::Scoped restore([] {}, [&] {
    Sql(DirectoryDb(), "UPDATE tbl_User SET DisplayName = '" + name + "' WHERE ObjectId = '" + user + "'");
  });
  int n = 0;
  for (const std::string hostile : {"x <evil@e.f>", "a\" <evil@e.f> \"b", "back\\slash <evil@e.f>"}) {
    SCOPED_TRACE(hostile);
    std::string quoted;
    for (char c : hostile) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    Sql(DirectoryDb(), "UPDATE tbl_User SET DisplayName = '" + quoted + "' WHERE ObjectId = '" + user + "'");
    const std::string id = "{5E0D0020-0000-4000-8000-00000000000" + std::to_string(n++) + "}";
    CZyJovServerMessage* original = Put(Conversation(id, "hostile name", "RIFF-" + std::string(200, 'h')), address);
    ASSERT_NE(original, nullptr);
    CZyJovDraftMessage* reply = NewDraft(CZyJovDraftMessage::DRAFT_REPLY, original);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Addresses(reply, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{zy::ToU16(address)});
    Write(Part(reply, 0), Recording(80, 'h'));
    const auto replied = SendAndReceive(reply);
    EXPECT_EQ(replied.recipients, std::vector<std::string>{address});
    EXPECT_EQ(replied.data.find("evil@e.f>\r\n"), std::string::npos) << replied.data;
  }
}

TEST(JovDraft, RefusalsBeforeADraftIsMade) {
  Unlimited();
  RecordingSink sink;
  CZyJovServerMessage* secret = Put(Conversation("{5E0D0003-0000-4000-8000-000000000003}", "private", "x"),
                                    "caller9@example.com", CZyJovMessage::SENSITIVITY_PRIVATE);
  CZyJovDraftMessage* draft = nullptr;
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_FORWARD, secret, &draft),
            E_JOV_PRIVATE_NOT_FORWARDED);
  EXPECT_EQ(draft, nullptr);
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLY, nullptr, &draft),
            E_INVALIDARG);
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, nullptr), E_INVALIDARG);
  // Resubmitting what is no report.
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_RESUBMIT, secret, &draft),
            E_INVALIDARG);
  EXPECT_EQ(draft, nullptr);

  CZyJovQuota tight(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, 1);
  ASSERT_EQ(Mailbox()->SetQuota(tight), S_OK);
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft), E_JOV_SEND_QUOTA_EXCEEDED);
  Unlimited();
  Setting("System.SystemSetup.PercentDiskMaxThreshold", "0");
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft), E_JOV_LOCAL_STORE_OVERFLOW);
  Setting("System.SystemSetup.PercentDiskMaxThreshold", "90");
  EXPECT_EQ(draft, nullptr);
  EXPECT_NE(sink.Find(JOV_SESSION_INFO, u"cannot forward private messages"), u"");
  EXPECT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft), S_OK);
}

TEST(JovDraft, ResubmitOfAReport) {
  Unlimited();
  const UserStore s = Store();
  const std::string reportId = PutDeliveryReport(s, 77);
  ASSERT_NE(reportId, "");
  CZyJovMessageSet set;
  ASSERT_EQ(Inbox()->GetMessages(set), S_OK);
  CZyJovServerMessage* original = nullptr;
  EXPECT_EQ(Inbox()->GetMessageByID(CZyVrelID(zy::ToU16(reportId)), &original), S_OK);
  ASSERT_NE(original, nullptr);

  // The tree: the report part, the returned message with its parts.
  unsigned int count = 0;
  ASSERT_EQ(original->GetSubPartCount(count), S_OK);
  CZyJovPart* part = nullptr;
  ASSERT_EQ(original->GetSubPartOfType(CZyJovPart::CONTENT_REPORT, &part), S_OK);
  auto* reportPart = dynamic_cast<CZyJovKelpReportPart*>(part);
  ASSERT_NE(reportPart, nullptr);
  std::vector<CZyJovAddress> originals;
  EXPECT_EQ(reportPart->GetOriginalRecipients(CZyJovMessage::RCPT_TO, originals), S_OK);
  EXPECT_FALSE(originals.empty());
  EXPECT_EQ(reportPart->GetOriginalRecipients(CZyJovMessage::RCPT_BCC, originals), S_OK);
  EXPECT_TRUE(originals.empty());
  part = nullptr;
  ASSERT_EQ(original->GetSubPartOfType(CZyJovPart::CONTENT_MESSAGE, &part), S_OK);
  auto* embedded = dynamic_cast<CZyJovKelpServerEmbMessage*>(part);
  ASSERT_NE(embedded, nullptr);
  std::u16string text;
  embedded->ToString(text);
  EXPECT_EQ(text.rfind(u"svrembmsg[id=EMB:", 0), 0u) << zy::ToU8(text);

  CZyJovDraftMessage* draft = NewDraft(CZyJovDraftMessage::DRAFT_RESUBMIT, original);
  ASSERT_NE(draft, nullptr);
  std::vector<CZyJovAddress> to;
  EXPECT_EQ(reportPart->GetOriginalRecipients(CZyJovMessage::RCPT_TO, to), S_OK);
  EXPECT_EQ(Addresses(draft, CZyJovMessage::RCPT_TO).size(), to.size());
  const auto got = SendAndReceive(draft);
  std::set<std::string> expected;
  for (auto& a : to) expected.insert(zy::ToU8(a.GetRFC822Address()));
  EXPECT_EQ(std::set<std::string>(got.recipients.begin(), got.recipients.end()), expected);
  EXPECT_NE(got.data.find("Returned text."), std::string::npos) << got.data;
  // The returned message's headers as the store lists them: its sender, subject, caller, importance and
  // read receipt (none of the last three is in its stored header text).
  const std::string row = " FROM tbl_EmbeddedMessage WHERE MessageObjectId = '" + reportId + "' AND Position = '3.0'";
  const std::string sender = One(s.db, "SELECT Sender" + row);
  EXPECT_EQ(got.sender, sender);
  EXPECT_TRUE(HasLine(got.data, "Subject: " + One(s.db, "SELECT Subject" + row))) << got.data;
  EXPECT_TRUE(HasLine(got.data, "X-QuorvelOrvane-CallerAni: " + One(s.db, "SELECT CallerAni" + row))) << got.data;
  EXPECT_TRUE(HasLine(got.data, "Importance: High")) << got.data;
  EXPECT_TRUE(HasLine(got.data, "X-QuorvelOrvane-Return-Receipt-To: " + sender)) << got.data;

  // With a recording of its own: the recording, then the returned message's attachments: the message
  // with its text and its recording.
  const fs::path returned = F().server->root() / "content" / s.store /
                            One(s.db, "SELECT FileName FROM tbl_BodyPart WHERE MessageObjectId = '" + reportId +
                                          "' AND Position = '3.2'");
  draft = NewDraft(CZyJovDraftMessage::DRAFT_RESUBMIT, original);
  ASSERT_NE(draft, nullptr);
  Write(Part(draft, 0), Recording(120, 'v'));
  const auto withAudio = SendAndReceive(draft);
  const auto parts = PartsOf(withAudio.data);
  ASSERT_EQ(parts.size(), 2u) << withAudio.data;
  EXPECT_EQ(parts[0].content, Recording(120, 'v'));
  const std::string attached(parts[1].content.begin(), parts[1].content.end());
  EXPECT_NE(Lower(parts[1].headers).find("message/rfc822"), std::string::npos) << withAudio.data;
  EXPECT_NE(attached.find("Returned text."), std::string::npos) << withAudio.data;
  EXPECT_TRUE(HoldsContent(attached, jovtest::ReadFile(returned))) << withAudio.data;
  EXPECT_EQ(std::set<std::string>(withAudio.recipients.begin(), withAudio.recipients.end()), expected);
  EXPECT_EQ(withAudio.sender, sender);
  EXPECT_TRUE(HasLine(withAudio.data, "X-QuorvelOrvane-CallerAni: " + One(s.db, "SELECT CallerAni" + row)))
      << withAudio.data;
}

HINSTANCE Module() { return jovtest::TestModule(); }

using jovtest::ChunkOf;
using jovtest::ReadFile;
using jovtest::WriteFile;

// What a decryption job that holds one certificate (its key in the machine store) makes of a file.
std::vector<uint8_t> OpenWith(const fs::path& der, const std::vector<uint8_t>& encrypted) {
  const fs::path in = F().server->root() / "to-open.wav", out = F().server->root() / "opened.wav";
  WriteFile(in, encrypted);
  fs::remove(out);
  HCRYPTO ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), nullptr, nullptr, 0, 0, 0, 0, 0x28);
  HSEALTONEO job = SealtoneoInit(SEALTONE_JOB_VERSION, Module(), ctx, 2);
  const std::vector<uint8_t> cert = ReadFile(der);
  std::vector<uint8_t> opened;
  if (SealtoneoSetRecipient(job, ctx, nullptr, cert.data(), static_cast<UINT>(cert.size()), u"MY", nullptr, nullptr, 0,
                            2) >= 0) {
    const std::u16string win = zy::ToU16(in.string()), wout = zy::ToU16(out.string());
    if (SealtoneoProcess(job, win.c_str(), nullptr, nullptr, wout.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         SEALTONEO_DECRYPT) == 0)
      opened = ReadFile(out);
  }
  SealtoneoTerm(job);
  CryptoTerm(ctx);
  return opened;
}

TEST(JovDraft, SecureVoiceDraftCarriesTheDecoyAndOpensOnlyForTheFirstCertificate) {
  Unlimited();
  Setting("System.Messaging.EncryptAllSubscriberMessages", "1");
  CZyJovDraftMessage* draft = NewDraft();
  Setting("System.Messaging.EncryptAllSubscriberMessages", "0");
  ASSERT_NE(draft, nullptr);
  bool secure = false;
  EXPECT_EQ(draft->IsSecure(secure), S_OK);
  EXPECT_TRUE(secure);
  const std::vector<uint8_t> clear = zy::testbed::MakeToneWavWithFact(250, 500);
  Write(Part(draft, 0), clear);
  CZyJovAddress kim(u"Kim", u"kim@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, kim);
  const auto got = SendAndReceive(draft);
  const auto parts = PartsOf(got.data);
  ASSERT_EQ(parts.size(), 1u) << got.data;
  const std::vector<uint8_t>& sent = parts[0].content;
  EXPECT_NE(sent, clear);
  // A player that cannot decrypt plays the decoy.
  EXPECT_EQ(ChunkOf(sent, "data"), ChunkOf(ReadFile(F().decoy), "data"));
  zy::testbed::InstallInMachineStore(F().server->layout(), F().certificates.spare, "vms-spare");
  EXPECT_EQ(OpenWith(F().certificates.installed[0].der, sent), clear);
  EXPECT_TRUE(OpenWith(F().certificates.installed[1].der, sent).empty());
  EXPECT_TRUE(OpenWith(F().certificates.spare.der, sent).empty());

  // The library's own decryption (both certificates) reads it back clear from a stored location.
  const fs::path stored = F().server->root() / "received.wav";
  WriteFile(stored, sent);
  CZyJovAudioPart part(zy::ToU16(stored.string()));
  std::vector<uint8_t> back(clear.size() + 16);
  ULONG read = 0;
  EXPECT_EQ(part.Read(back.data(), static_cast<ULONG>(back.size()), read), S_OK);
  back.resize(read);
  EXPECT_EQ(back, clear);
}

TEST(JovDraft, SecureRuleFollowsSensitivityAndSettings) {
  Unlimited();
  auto isSecure = [](CZyJovDraftMessage* d) {
    bool secure = true;
    EXPECT_EQ(d->IsSecure(secure), S_OK);
    return secure;
  };
  Setting("System.Messaging.EncryptAllPrivateSubscriberMessages", "1");
  CZyJovDraftMessage* draft = NewDraft();
  ASSERT_NE(draft, nullptr);
  EXPECT_FALSE(isSecure(draft));
  draft->SetSensitivity(CZyJovMessage::SENSITIVITY_PRIVATE);
  EXPECT_TRUE(isSecure(draft));
  draft->SetSensitivity(CZyJovMessage::SENSITIVITY_NORMAL);
  EXPECT_FALSE(isSecure(draft));
  Setting("System.Messaging.EncryptAllPrivateSubscriberMessages", "0");
  draft->SetSensitivity(CZyJovMessage::SENSITIVITY_PRIVATE);
  EXPECT_FALSE(isSecure(draft));
  // A draft without recordings encrypts nothing and succeeds.
  draft->SetIgnorePart(0);
  EXPECT_EQ(draft->Encrypt(), S_OK);
}

// The rule's two other inputs: the outside caller follows its own setting (EncryptAllOutsideCallerMessages)
// and not the users' one, which no user's draft follows in turn; a user's own EncryptPrivateMessages
// makes that user's private drafts secure, and no others.
TEST(JovDraft, SecureRuleTakesTheOutsideCallerSettingAndTheUsersOwnFlag) {
  const std::string user = F().messages.front().userObjectId;
  const std::string old = One(DirectoryDb(), "SELECT coalesce(EncryptPrivateMessages, 0) FROM tbl_User WHERE ObjectId = '" +
                                                 user + "'");
  // The user's record as the directory gives it with the flag off and on.
  auto record = [&](bool flag) {
    Sql(DirectoryDb(), "UPDATE tbl_User SET EncryptPrivateMessages = " + std::string(flag ? "1" : "0") +
                           " WHERE ObjectId = '" + user + "'");
    std::vector<CZyVrelSubscriber> users;
    EXPECT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(user)), users), S_OK);
    return users.at(0);
  };
  const CZyVrelSubscriber plain = record(false), flagged = record(true);
  Sql(DirectoryDb(), "UPDATE tbl_User SET EncryptPrivateMessages = " + old + " WHERE ObjectId = '" + user + "'");
  const CZyVrelSubscriber outside = CZyJovConfig::GetInstance().GetOutsideCaller();
  ASSERT_TRUE(outside.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).IsValid());
  ASSERT_FALSE(outside.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID) ==
               plain.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID));

  const std::string kOutside = "System.Messaging.EncryptAllOutsideCallerMessages";
  const std::string kEveryone = "System.Messaging.EncryptAllSubscriberMessages";
  struct Case {
    const char* name;
    const CZyVrelSubscriber* sender;
    std::string setting;  // set to 1 for the case; empty: none
    CZyJovMessage::SensitivityValue sensitivity;
    bool secure;
  };
  const Case cases[] = {
      {"outside caller, its setting", &outside, kOutside, CZyJovMessage::SENSITIVITY_NORMAL, true},
      {"outside caller, the users' setting", &outside, kEveryone, CZyJovMessage::SENSITIVITY_NORMAL, false},
      {"user, the outside caller's setting", &plain, kOutside, CZyJovMessage::SENSITIVITY_NORMAL, false},
      {"user with the flag, private", &flagged, "", CZyJovMessage::SENSITIVITY_PRIVATE, true},
      {"user with the flag, normal", &flagged, "", CZyJovMessage::SENSITIVITY_NORMAL, false},
      {"user without the flag, private", &plain, "", CZyJovMessage::SENSITIVITY_PRIVATE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setting.empty()) Setting(c.setting, "1");
    jovtest::TestSession session(c.sender);
    CZyJovKelpDraftMessage draft(&session);
    draft.SetSensitivity(c.sensitivity);
    if (!c.setting.empty()) Setting(c.setting, "0");
    bool secure = !c.secure;
    EXPECT_EQ(draft.IsSecure(secure), S_OK);
    EXPECT_EQ(secure, c.secure);
  }
}

// A draft without recordings (none at all, or only a part of another type) has nothing to encrypt:
// success, and its parts as they were.
TEST(JovDraft, EncryptingADraftWithoutAudioPartsChangesNothing) {
  CZyJovKelpDraftMessage draft(Session());
  EXPECT_EQ(draft.Encrypt(), S_OK);
  TZyJovCountedPtr<CZyJovPart> text(new jovtest::TestTextPart);
  text->SetPosition(u"1");
  ASSERT_TRUE(draft.AdoptSubPart(text, true));
  EXPECT_EQ(draft.Encrypt(), S_OK);
  unsigned int count = 0;
  EXPECT_EQ(draft.GetSubPartCount(count), S_OK);
  EXPECT_EQ(count, 1u);
  CZyJovPart* part = nullptr;
  ASSERT_EQ(draft.GetSubPart(0, &part), S_OK);
  EXPECT_EQ(part, text.Get());
  std::u16string words;
  EXPECT_EQ(static_cast<CZyJovTextPart*>(part)->GetText(words), S_OK);
  EXPECT_EQ(words, u"text");
}

std::vector<zy::EventRecord> SendFailedEvents() {
  std::vector<zy::EventRecord> out;
  HANDLE log = OpenEventLogW(nullptr, u"QuorvelOrvane_Jov");
  if (!log) return out;
  std::vector<BYTE> buf(1 << 16);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed))
      break;
    for (DWORD at = 0; at < read;) {
      zy::EventRecord r;
      if (!zy::DecodeEventRecord(buf.data() + at, read - at, r)) break;
      if (r.source == u"QuorvelOrvane_Jov" && r.eventId == 1000) out.push_back(r);
      at += reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + at)->Length;
    }
  }
  CloseEventLog(log);
  return out;
}

TEST(JovDraft, FailedSendsWriteTheirWarningEvent) {
  Unlimited();
  RecordingSink sink;
  // The pool refuses: the send runs on this thread, and its result is Send's.
  const size_t limit = zy::SetPoolTaskLimit(0);
  CZyJovDraftMessage* draft = NewDraft();
  Write(Part(draft, 0), Recording(64, 'n'));
  // The submission's own code reaches the caller: the server refuses the one (Bcc) recipient for good.
  CZyJovAddress blind(u"", u"blind@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_BCC, blind);
  F().smtp->SetKnobs({"reply RCPT 550 5.1.1 unknown"});
  EXPECT_EQ(draft->Send(), E_ZYMAL_SMTP_PROTOCOL_ERROR);
  F().smtp->SetKnobs({});
  const std::u16string deferred = sink.Find(JOV_MESSAGE_ERROR, u"Unable to defer send operation to thread pool.");
  EXPECT_NE(deferred.find(u"  Logged from CZyJovKelpDraftMessage::Send in ZyJovKelpDraftMessage at line "),
            std::u16string::npos)
      << zy::ToU8(deferred);

  // A secure draft whose decoy is missing: the encryption fails, the event names the first To.
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  const std::u16string language = config.GetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE);
  config.SetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE, u"FRA");
  draft = NewDraft();
  draft->SetSecure(true);
  Write(Part(draft, 0), zy::testbed::MakeToneWavWithFact(100, 300));
  CZyJovAddress cc(u"Cc Person", u"cc@example.com"), to(u"To Person", u"to@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_CC, cc);
  draft->AddRecipient(CZyJovMessage::RCPT_TO, to);
  EXPECT_LT(draft->Send(), 0);
  config.SetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE, language);
  zy::SetPoolTaskLimit(limit);

  const auto events = SendFailedEvents();
  ASSERT_GE(events.size(), 2u);
  const auto& first = events[events.size() - 2];
  const auto& second = events.back();
  EXPECT_EQ(first.eventType, 2);
  EXPECT_EQ(first.category, 6);
  const std::u16string sender = u"\"" + Session()->GetSubscriber().GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME) + u"\" <" + zy::ToU16(OwnAddress()) + u">";
  EXPECT_EQ(first.strings, (std::vector<std::u16string>{sender, u"<no recipient>"}));
  EXPECT_EQ(second.strings, (std::vector<std::u16string>{sender, u"\"To Person\" <to@example.com>"}));
}

// Recipients as mail clients write them, in a stored message and in a report: an empty group names
// nobody, a comment is none of the address, a group gives its members, a domain beyond ASCII goes out
// in its ASCII form, and a local part beyond ASCII (which needs SMTPUTF8) is refused where it is added
// with a line, so the draft goes to all the others. A draft left with nobody is refused by Send and
// stays the session's to complete.
TEST(JovDraft, RecipientsAsAMailClientWritesThem) {
  Unlimited();
  RecordingSink sink;
  const std::string bucher = "b\xC3\xBC" "cher.example", juergen = "j\xC3\xBCrgen@example.com";
  zy::testbed::StoreMessage m =
      Conversation("{5E0D0020-0000-4000-8000-000000000020}", "lists", "RIFF-listed-" + std::string(300, 'l'));
  std::string& header = m.parts[0].header;
  const size_t to = header.find("To: "), subject = header.find("Subject: ");
  ASSERT_NE(to, std::string::npos);
  header.replace(to, subject - to,
                 "To: undisclosed-recipients:;\r\nCc: pat@example.com (Pat), Team: lee@example.com, " + OwnAddress() +
                     ",\r\n \"Kim\" <kim@" + bucher + ">;, " + juergen + "\r\n");
  CZyJovServerMessage* original = Put(m, "caller9@example.com");
  ASSERT_NE(original, nullptr);

  CZyJovDraftMessage* all = NewDraft(CZyJovDraftMessage::DRAFT_REPLYALL, original);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(Addresses(all, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{u"caller9@example.com"});
  EXPECT_EQ(Addresses(all, CZyJovMessage::RCPT_CC),
            (std::vector<std::u16string>{u"pat@example.com", u"lee@example.com", u"kim@" + zy::ToU16(bucher)}));
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Refused recipient address \"\" <" + zy::ToU16(juergen) + u">"), u"");
  Write(Part(all, 0), Recording(80, 'g'));
  const auto toAll = SendAndReceive(all);
  EXPECT_EQ(std::set<std::string>(toAll.recipients.begin(), toAll.recipients.end()),
            (std::set<std::string>{"caller9@example.com", "pat@example.com", "lee@example.com",
                                   "kim@xn--bcher-kva.example"}));
  EXPECT_NE(toAll.data.find("\"Pat\" <pat@example.com>"), std::string::npos) << toAll.data;
  EXPECT_NE(toAll.data.find("\"Kim\" <kim@xn--bcher-kva.example>"), std::string::npos) << toAll.data;
  EXPECT_EQ(toAll.data.find(bucher), std::string::npos) << toAll.data;

  // A report whose failed recipients are written so: the resubmission goes to those a server takes.
  std::string report = "Reporting-MTA: dns; localhost\r\n";
  for (const std::string& r : std::vector<std::string>{"pat@example.com (Pat)", "kim@" + bucher, juergen})
    report += "\r\nFinal-Recipient: rfc822; " + r + "\r\nAction: failed\r\nStatus: 5.1.1\r\n";
  CZyJovDraftMessage* resubmit = ResubmissionOf(report, 79);
  ASSERT_NE(resubmit, nullptr);
  EXPECT_EQ(Addresses(resubmit, CZyJovMessage::RCPT_TO),
            (std::vector<std::u16string>{u"pat@example.com", u"kim@" + zy::ToU16(bucher)}));
  const auto resubmitted = SendAndReceive(resubmit);
  EXPECT_EQ(std::set<std::string>(resubmitted.recipients.begin(), resubmitted.recipients.end()),
            (std::set<std::string>{"pat@example.com", "kim@xn--bcher-kva.example"}));

  // Nobody left: Send refuses at once (no event, nothing sent), and the draft can still be completed.
  const size_t events = SendFailedEvents().size();
  CZyJovDraftMessage* nobody = NewDraft();
  ASSERT_NE(nobody, nullptr);
  Write(Part(nobody, 0), Recording(80, 'n'));
  CZyJovAddress unicode(u"J", zy::ToU16(juergen));
  nobody->AddRecipient(CZyJovMessage::RCPT_TO, unicode);
  EXPECT_TRUE(Addresses(nobody, CZyJovMessage::RCPT_TO).empty());
  ASSERT_EQ(nobody->Send(), E_ZYMAL_SMTP_NO_RECIPIENTS);  // a Send that succeeds ends the draft
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Draft message has no recipient to send to: draftmsg["), u"");
  CZyJovAddress pat(u"", u"pat@example.com");
  nobody->AddRecipient(CZyJovMessage::RCPT_BCC, pat);
  const auto completed = SendAndReceive(nobody);
  EXPECT_EQ(completed.recipients, std::vector<std::string>{"pat@example.com"});
  EXPECT_EQ(SendFailedEvents().size(), events);
  // The send threads write their last lines after the server has the message: the sink outlives them.
  EXPECT_TRUE(Eventually([&] { return sink.Count(u"CZyJovKelpDraftMessage::SendThreadProc exited") >= 3; }));
}

// Whether every line of a message is within RFC 5322's 998 bytes.
bool LinesFit(const std::string& data) {
  for (size_t at = 0, end; (end = data.find("\r\n", at)) != std::string::npos; at = end + 2)
    if (end - at > 998) return false;
  return true;
}

// Whether the header block of a message is all ASCII (a name beyond ASCII goes in encoded words).
bool HeadersAscii(const std::string& data) {
  for (unsigned char c : data.substr(0, data.find("\r\n\r\n")))
    if (c >= 0x80) return false;
  return true;
}

std::set<std::string> SetOf(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

// Address forms that mail clients and RFC 5322 write, stored in a message's Cc, as its sender and in
// a report, and given to new drafts and forwards: through every draft type each reaches exactly its
// people at the SMTP peer, a domain beyond ASCII in its own A-label form. A form that cannot be read
// or carried (an unclosed comment or quote, a route that names no address, a local part beyond
// ASCII or longer than a server takes) is left out, and the others still get the message.
TEST(JovDraft, AddressFormsReachExactlyTheirPeopleThroughEveryDraftType) {
  Unlimited();
  RecordingSink sink;
  const std::string bucher = "b\xC3\xBC" "cher.example", strasse = "stra\xC3\x9F" "e.example";
  const std::string juergen = "j\xC3\xBCrgen@example.com", name1200(1200, 'N');
  struct Form {
    std::string text;
    std::vector<std::string> reached;  // what the server is named for it
    bool one;                          // one mailbox: a report's recipient too
    bool sender = false;               // and a stored sender replied to
  };
  const std::vector<Form> forms = {
      {"pat@example.com", {"pat@example.com"}, true},
      {"Pat Lee <pat@example.com>", {"pat@example.com"}, true},
      {"\"Lee, Pat\" <pat@example.com>", {"pat@example.com"}, true},
      {"pat@example.com (Smith, Pat)", {"pat@example.com"}, true, true},
      {"pat@example.com (Pat (at work), x)", {"pat@example.com"}, true},
      {"\"pat lee\"@example.com", {"\"pat lee\"@example.com"}, true},
      {"<@relay.example:pat@example.com>", {"pat@example.com"}, true, true},
      {"Pat <@a.example,@b.example:pat@example.com>", {"pat@example.com"}, true},
      {"pat @ example . com", {"pat@example.com"}, true, true},
      {"pat@example.com; lee@example.com", {"pat@example.com", "lee@example.com"}, false},
      {"Team: pat@example.com, lee@example.com;", {"pat@example.com", "lee@example.com"}, false},
      {"undisclosed-recipients:;", {}, false},
      {"\xC3\x89quipe: pat@example.com, lee@example.com;", {"pat@example.com", "lee@example.com"}, false},
      {"=?ISO-8859-1?Q?J.=FC?= <j@example.com>", {"j@example.com"}, true, true},
      {"J\xC3\xBCrgen <jg@example.com>", {"jg@example.com"}, true, true},
      {"a@" + bucher + ", xa@" + bucher, {"a@xn--bcher-kva.example", "xa@xn--bcher-kva.example"}, false},
      {"s@" + strasse, {"s@xn--strae-oqa.example"}, true, true},
      {name1200 + " <long@example.com>", {"long@example.com"}, true},
      {"pat@example.com (Pat", {}, true},
      {"\"Pat <pat@example.com>", {}, true},
      {"<@relay.example:>", {}, true},
      {juergen, {}, true},
      {std::string(600, 'l') + "@example.com", {}, true},
      {std::string(1000, 'm') + "@example.com", {}, true},
  };
  int n = 0, sends = 0;
  std::set<std::string> resubmitted;
  std::string report = "Reporting-MTA: dns; localhost\r\n";
  for (const Form& f : forms) {
    SCOPED_TRACE(f.text.substr(0, 60));
    const std::set<std::string> reached = SetOf(f.reached);
    // Reply to all of a message whose Cc holds the form before a good address.
    zy::testbed::StoreMessage m = Conversation("{5E0D0040-0000-4000-8000-0000000001" + std::to_string(10 + n++) + "}",
                                               "forms", "RIFF-forms-" + std::string(100, 'f'));
    std::string& header = m.parts[0].header;
    const size_t cc = header.find("Cc: "), subject = header.find("Subject: ");
    ASSERT_NE(cc, std::string::npos);
    header.replace(cc, subject - cc, "Cc: " + f.text + ",\r\n good@example.com\r\n");
    CZyJovServerMessage* original = Put(m, "caller9@example.com");
    ASSERT_NE(original, nullptr);
    CZyJovDraftMessage* all = NewDraft(CZyJovDraftMessage::DRAFT_REPLYALL, original);
    ASSERT_NE(all, nullptr);
    Write(Part(all, 0), Recording(60, 'f'));
    const auto toAll = SendAndReceive(all);
    ++sends;
    std::set<std::string> expected = {"caller9@example.com", "other1@example.com", "good@example.com"};
    expected.insert(reached.begin(), reached.end());
    EXPECT_EQ(SetOf(toAll.recipients), expected);
    EXPECT_EQ(toAll.data.find(bucher), std::string::npos) << toAll.data;
    EXPECT_TRUE(LinesFit(toAll.data));
    EXPECT_TRUE(HeadersAscii(toAll.data)) << toAll.data;
    if (!f.one) continue;
    report += "\r\nFinal-Recipient: rfc822; " + f.text + "\r\nAction: failed\r\nStatus: 5.1.1\r\n";
    resubmitted.insert(reached.begin(), reached.end());
    if (!f.sender) continue;
    // A reply to a message whose sender is written so.
    m.id = "{5E0D0040-0000-4000-8000-0000000002" + std::to_string(10 + n) + "}";
    CZyJovServerMessage* from = Put(m, SqlText(f.text));
    ASSERT_NE(from, nullptr);
    CZyJovDraftMessage* reply = NewDraft(CZyJovDraftMessage::DRAFT_REPLY, from);
    ASSERT_NE(reply, nullptr);
    Write(Part(reply, 0), Recording(60, 'r'));
    const auto replied = SendAndReceive(reply);
    EXPECT_EQ(SetOf(replied.recipients), reached);
    EXPECT_TRUE(HeadersAscii(replied.data)) << replied.data;
    ++sends;
  }

  // The resubmission of a report whose failed recipients are written so.
  CZyJovDraftMessage* resubmit = ResubmissionOf(report, 81);
  ASSERT_NE(resubmit, nullptr);
  const auto again = SendAndReceive(resubmit);
  ++sends;
  EXPECT_EQ(SetOf(again.recipients), resubmitted);
  EXPECT_TRUE(LinesFit(again.data));
  EXPECT_TRUE(HeadersAscii(again.data)) << again.data;

  // New drafts and forwards: the addresses a caller gives.
  const std::vector<std::pair<CZyJovAddress, std::string>> given = {
      {CZyJovAddress(u"Smith, Pat", u"pat@example.com"), "pat@example.com"},
      {CZyJovAddress(u"", u"\"pat lee\"@example.com"), "\"pat lee\"@example.com"},
      {CZyJovAddress(u"", zy::ToU16("a@" + bucher)), "a@xn--bcher-kva.example"},
      {CZyJovAddress(u"", zy::ToU16("xa@" + bucher)), "xa@xn--bcher-kva.example"},
      {CZyJovAddress(u"", zy::ToU16("s@" + strasse)), "s@xn--strae-oqa.example"},
      {CZyJovAddress(zy::ToU16(name1200), u"long@example.com"), "long@example.com"},
      {CZyJovAddress(u"J", zy::ToU16(juergen)), ""},
      {CZyJovAddress(u"", zy::ToU16(std::string(600, 'l') + "@example.com")), ""},
  };
  std::set<std::string> named;
  for (const auto& [address, envelope] : given)
    if (!envelope.empty()) named.insert(envelope);
  CZyJovServerMessage* forwarded =
      Put(Conversation("{5E0D0040-0000-4000-8000-000000000300}", "fw", "RIFF-fw"), "caller9@example.com");
  for (const auto type : {CZyJovDraftMessage::DRAFT_NEW, CZyJovDraftMessage::DRAFT_FORWARD}) {
    // One at a time: a session's new draft replaces (and ends) the one before.
    CZyJovDraftMessage* draft = NewDraft(type, type == CZyJovDraftMessage::DRAFT_NEW ? nullptr : forwarded);
    ASSERT_NE(draft, nullptr);
    for (auto [address, envelope] : given) draft->AddRecipient(CZyJovMessage::RCPT_TO, address);
    Write(Part(draft, 0), Recording(60, 'g'));
    const auto got = SendAndReceive(draft);
    ++sends;
    EXPECT_EQ(SetOf(got.recipients), named);
    EXPECT_EQ(got.data.find(bucher), std::string::npos) << got.data;
    EXPECT_NE(got.data.find("\"Smith, Pat\" <pat@example.com>"), std::string::npos) << got.data;
    EXPECT_TRUE(LinesFit(got.data));
    EXPECT_TRUE(HeadersAscii(got.data)) << got.data;
  }
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Refused recipient address \"J\" <" + zy::ToU16(juergen) + u">"), u"");
  // The send threads write their last lines after the server has the message: the sink outlives them.
  EXPECT_TRUE(Eventually([&] { return sink.Count(u"CZyJovKelpDraftMessage::SendThreadProc exited") >= size_t(sends); }));
}

// A stored sender is a recipient like the others: one that names no address, or none a server can be
// named, is left out of a reply and of a reply to all with the line of a refused recipient, and the
// others still get the message; a reply left with nobody is refused by Send. A sender whose name
// holds a comma names the address in its angle brackets.
TEST(JovDraft, AStoredSenderIsOneRecipientAmongOthers) {
  Unlimited();
  RecordingSink sink;
  const struct {
    std::string sender;
    std::string reached;     // the reply's one recipient, or none
    std::u16string refused;  // the text form the line names
  } cases[] = {
      {"pat@example.com (Pat", "", u"\"\" <pat@example.com (pat>"},
      {"Pat Lee", "", u"\"\" <pat lee>"},
      {"\"Pat\" pat@example.com", "", u"\"\" <\"pat\" pat@example.com>"},
      {"undisclosed-recipients:;", "", u"\"\" <undisclosed-recipients:;>"},
      {"Pat <pat@example.com", "", u"\"Pat\" <>"},
      {"", "", u"\"\" <>"},
      {"Lee, Pat <pat@example.com>", "pat@example.com", u""},
  };
  int n = 0, sends = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    const std::string id = "{5E0D0050-0000-4000-8000-0000000000" + std::to_string(10 + n++) + "}";
    CZyJovServerMessage* original =
        Put(Conversation(id, "senders", "RIFF-senders-" + std::string(100, 's')), SqlText(c.sender));
    ASSERT_NE(original, nullptr);
    CZyJovDraftMessage* all = NewDraft(CZyJovDraftMessage::DRAFT_REPLYALL, original);
    ASSERT_NE(all, nullptr);
    if (!c.refused.empty()) {
      EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Refused recipient address " + c.refused + u", which no mail server"), u"");
    }
    Write(Part(all, 0), Recording(60, 'a'));
    std::set<std::string> expected = {"other1@example.com", "other2@example.com", "caller9@example.com"};
    if (!c.reached.empty()) expected.insert(c.reached);
    EXPECT_EQ(SetOf(SendAndReceive(all).recipients), expected);
    ++sends;

    CZyJovDraftMessage* reply = NewDraft(CZyJovDraftMessage::DRAFT_REPLY, original);
    ASSERT_NE(reply, nullptr);
    Write(Part(reply, 0), Recording(60, 'r'));
    if (c.reached.empty()) {
      EXPECT_TRUE(Addresses(reply, CZyJovMessage::RCPT_TO).empty());
      EXPECT_EQ(reply->Send(), E_ZYMAL_SMTP_NO_RECIPIENTS);
      continue;
    }
    EXPECT_EQ(SendAndReceive(reply).recipients, std::vector<std::string>{c.reached});
    ++sends;
  }
  // The send threads write their last lines after the server has the message: the sink outlives them.
  EXPECT_TRUE(Eventually([&] { return sink.Count(u"CZyJovKelpDraftMessage::SendThreadProc exited") >= size_t(sends); }));
}

// The lower-cased addresses the server was named for a message.
std::set<std::string> LowerSet(const std::vector<std::string>& v) {
  std::set<std::string> out;
  for (const std::string& a : v) out.insert(Lower(a));
  return out;
}

// The recipients the server is named for the messaging library's reply (or reply to all) to
// `original`; none when the draft has nobody to send to.
int g_librarySends = 0;
std::set<std::string> LibraryReply(CZyJovServerMessage* original, bool all) {
  CZyJovDraftMessage* draft = NewDraft(all ? CZyJovDraftMessage::DRAFT_REPLYALL : CZyJovDraftMessage::DRAFT_REPLY, original);
  if (draft == nullptr) return {"<no draft>"};
  Write(Part(draft, 0), Recording(60, 'l'));
  if (Addresses(draft, CZyJovMessage::RCPT_TO).empty() && Addresses(draft, CZyJovMessage::RCPT_CC).empty()) {
    EXPECT_EQ(draft->Send(), E_ZYMAL_SMTP_NO_RECIPIENTS);
    return {};
  }
  ++g_librarySends;
  return LowerSet(SendAndReceive(draft).recipients);
}

// The same through the store layer's mailbox helper: its reply submitted to the same server.
std::set<std::string> StoreReply(const std::string& id, bool all) {
  CZyMalMailboxHelper helper;
  EXPECT_EQ(Mailbox()->DoLogin(helper), S_OK);
  CZyMalDeliveryHelper draft;
  const CQeVariant message(zy::ToU16(id).c_str());
  const HRESULT hr = helper.GetReplyMessage(u"INBOX", message, all ? 1 : 0, draft);
  helper.Logout();
  if (hr == E_INVALIDARG) return {};  // nobody left to reply to
  EXPECT_EQ(hr, S_OK);
  draft.SetBody(u"from the store layer");
  const size_t before = F().smtp->Messages().size();
  EXPECT_EQ(draft.Submit(zy::ToU16(F().smtp->server()).c_str(), 25, u""), S_OK);
  const auto messages = F().smtp->Messages();
  return messages.size() > before ? LowerSet(messages.back().recipients) : std::set<std::string>{"<not sent>"};
}

// The Sender column holds one mailbox, and both layers read it one way: the messaging library's reply
// and reply to all and the store layer's reach the same people at the SMTP peer for every form a
// stored sender takes, each a test of this project's has stored, sent or parsed. A form that names
// no one address a server takes (a list, a group, two addresses in brackets, an unclosed bracket)
// reaches nobody in a reply and the others in a reply to all, in both.
TEST(JovDraft, BothLayersReplyToTheSameStoredSender) {
  Unlimited();
  RecordingSink sink;
  const std::string bucher = "b\xC3\xBC" "cher.example", strasse = "stra\xC3\x9F" "e.example";
  struct Form {
    std::string sender;
    std::string reached;  // the reply's one recipient (lower case), or none
  };
  const std::vector<Form> forms = {
      // What the two layers read differently before.
      {"Lee, Pat <pat@example.com>", "pat@example.com"},
      {"Team: pat@example.com, lee@example.com;", ""},
      {"pat@example.com, lee@example.com", ""},
      {"Pat <a@example.com> <b@example.com>", ""},
      {"Pat <<p@example.com>>", ""},
      // A quoted string is a name, whatever address it holds: a reply never goes there.
      {"\"Pat <pat@example.com>\"", ""},
      {"\"a<b\"", ""},
      {"\"x <evil@example.net>\" <real@example.com", "real@example.com"},
      // Forms of the address tests.
      {"pat@example.com", "pat@example.com"},
      {"Pat Lee <pat@example.com>", "pat@example.com"},
      {"\"Lee, Pat\" <pat@example.com>", "pat@example.com"},
      {"pat@example.com (Smith, Pat)", "pat@example.com"},
      {"pat@example.com (Pat (at work), x)", "pat@example.com"},
      {"\"pat lee\"@example.com", "\"pat lee\"@example.com"},
      {"<@relay.example:pat@example.com>", "pat@example.com"},
      {"Pat <@a.example,@b.example:pat@example.com>", "pat@example.com"},
      {"pat @ example . com", "pat@example.com"},
      {"pat@example.com; lee@example.com", ""},
      {"undisclosed-recipients:;", ""},
      {"\xC3\x89quipe: pat@example.com, lee@example.com;", ""},
      {"=?ISO-8859-1?Q?J.=FC?= <j@example.com>", "j@example.com"},
      {"J\xC3\xBCrgen <jg@example.com>", "jg@example.com"},
      {"a@" + bucher + ", xa@" + bucher, ""},
      {"s@" + strasse, "s@xn--strae-oqa.example"},
      {"K\xC3\xBC <kim@" + bucher + ">", "kim@xn--bcher-kva.example"},
      {std::string(1200, 'N') + " <long@example.com>", "long@example.com"},
      {"pat@example.com (Pat", ""},
      {"\"Pat <pat@example.com>", "pat@example.com"},
      {"<@relay.example:>", ""},
      {"j\xC3\xBCrgen@example.com", ""},
      {std::string(600, 'l') + "@example.com", ""},
      {std::string(1000, 'm') + "@example.com", ""},
      {"Pat Lee", ""},
      {"\"Pat\" pat@example.com", ""},
      {"Pat <pat@example.com", ""},
      {"", ""},
      {"<>", ""},
      {"Pat <>", ""},
      {"<c@example.com>", "c@example.com"},
      {"  \"E\"  <E@Example.com>", "e@example.com"},
      {"\"F G\" <F.G@Example.COM>", "f.g@example.com"},
      {"x> <y@example.com", "y@example.com"},
      {"\"\" <q@example.com>", "q@example.com"},
      {"\" <q@example.com>", "q@example.com"},
      {"=?UTF-8?B?w6lkw6k=?= <\xC3\x89@example.com>", ""},
      {"a>b <c", ""},
      {"Bare@Example.Com", "bare@example.com"},
      {"Pat <p@example.com>, Lee <l@example.com>", ""},
      {"\"x <evil@example.net>\" <real@example.com>", "real@example.com"},
      {"Pat <p@example.com>, evil@example.net, <q@example.net>", ""},
      {"pat", ""},
      {"Pat <pat@example.com> (work)", "pat@example.com"},
      {"Pat (the caller) <pat@example.com>", "pat@example.com"},
      {"pat@example.com.", ""},
      {"\"Pat\\\" Lee\" <pat@example.com>", "pat@example.com"},
  };
  const std::set<std::string> others = {"other1@example.com", "other2@example.com", "caller9@example.com"};
  int n = 0;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.sender.substr(0, 60));
    char id[48];
    std::snprintf(id, sizeof id, "{5E0D0070-0000-4000-8000-%012d}", n++);
    CZyJovServerMessage* original = Put(Conversation(id, "stored sender", "RIFF-sender-" + std::string(100, 's')),
                                        SqlText(f.sender));
    ASSERT_NE(original, nullptr);
    const std::set<std::string> reply = f.reached.empty() ? std::set<std::string>{} : std::set<std::string>{f.reached};
    std::set<std::string> all = others;
    all.insert(reply.begin(), reply.end());
    EXPECT_EQ(LibraryReply(original, false), reply);
    EXPECT_EQ(StoreReply(id, false), reply);
    EXPECT_EQ(LibraryReply(original, true), all);
    EXPECT_EQ(StoreReply(id, true), all);
  }
  // The send threads write their last lines after the server has the message: the sink outlives them.
  EXPECT_TRUE(Eventually(
      [&] { return sink.Count(u"CZyJovKelpDraftMessage::SendThreadProc exited") >= size_t(g_librarySends); }));
}

// The sender is checked as the recipients are, before Send answers: a sender the send could not name
// (a local part beyond ASCII, or longer than a server takes) is refused and the draft stays the
// session's to complete.
TEST(JovDraft, ASenderTheSendCannotNameIsRefusedBySend) {
  Unlimited();
  RecordingSink sink;
  CZyJovDraftMessage* draft = NewDraft();
  ASSERT_NE(draft, nullptr);
  Write(Part(draft, 0), Recording(60, 's'));
  CZyJovAddress pat(u"Pat", u"pat@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, pat);
  for (const std::u16string& local : {u"j\u00fcrgen"s, std::u16string(65, u'l')}) {
    CZyJovAddress bad(u"Bad", local + u"@example.com");
    draft->SetSender(bad);
    ASSERT_EQ(draft->Send(), E_JOV_BAD_ADDRESS);  // a Send that succeeds ends the draft
  }
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Draft message has a sender no mail server takes: draftmsg["), u"");
  CZyJovAddress own(Session()->GetSubscriber());
  draft->SetSender(own);
  const auto sent = SendAndReceive(draft);
  EXPECT_EQ(sent.sender, OwnAddress());
  EXPECT_EQ(sent.recipients, std::vector<std::string>{"pat@example.com"});
  EXPECT_TRUE(Eventually([&] { return sink.Count(u"CZyJovKelpDraftMessage::SendThreadProc exited") >= 1; }));
}

// A sender without an address (a directory user without a primary SMTP address) is the null sender:
// Send takes the draft, and the server gets it from "MAIL FROM:<>" with the name in its From line.
TEST(JovDraft, ASenderWithoutAnAddressSendsFromTheNullPath) {
  Unlimited();
  CZyJovDraftMessage* draft = NewDraft();
  ASSERT_NE(draft, nullptr);
  Write(Part(draft, 0), Recording(60, 'n'));
  CZyJovAddress pat(u"Pat", u"pat@example.com"), nobody(u"Pat Lee", u"");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, pat);
  draft->SetSender(nobody);
  const auto sent = SendAndReceive(draft);
  EXPECT_EQ(sent.sender, "<>");
  EXPECT_EQ(sent.recipients, std::vector<std::string>{"pat@example.com"});
  EXPECT_NE(sent.data.find("\r\nFrom: \"Pat Lee\" <>\r\n"), std::string::npos) << sent.data;

  // A name too long for one line goes in encoded words of lines of their own: no line over 998.
  for (const std::u16string& name : {std::u16string(1000, u'N'), std::u16string(3000, u'\u00e9')}) {
    draft = NewDraft();
    ASSERT_NE(draft, nullptr);
    Write(Part(draft, 0), Recording(60, 'n'));
    draft->AddRecipient(CZyJovMessage::RCPT_TO, pat);
    CZyJovAddress named(name, u"");
    draft->SetSender(named);
    const auto long_ = SendAndReceive(draft);
    EXPECT_EQ(long_.sender, "<>");
    EXPECT_TRUE(LinesFit(long_.data));
    EXPECT_TRUE(HeadersAscii(long_.data));
    EXPECT_NE(long_.data.find("?= <>\r\n"), std::string::npos);
  }
}

TEST(JovDraft, StoredAudioReadsBackClearEncryptedOrNot) {
  const std::vector<uint8_t> clear = zy::testbed::MakeToneWavWithFact(200, 700);
  std::vector<uint8_t> encrypted;
  {
    CZyJovCryptKeeper keeper;
    HSEALTONEO handle = nullptr;
    ASSERT_EQ(keeper.GetEncryptHandle(handle), S_OK);
    CZyJovAudioPart part;
    Write(&part, clear);
    ASSERT_EQ(part.Encrypt(handle), S_OK);
    ASSERT_EQ(part.Seek(0), S_OK);
    std::vector<uint8_t> buffer(clear.size() * 4);
    ULONG read = 0;
    ASSERT_EQ(part.Read(buffer.data(), static_cast<ULONG>(buffer.size()), read), S_OK);
    encrypted.assign(buffer.begin(), buffer.begin() + read);
  }
  int n = 0;
  for (const auto& stored : {clear, encrypted}) {
    SCOPED_TRACE(n);
    const std::string id = "{5E0D0010-0000-4000-8000-00000000000" + std::to_string(++n) + "}";
    CZyJovServerMessage* message =
        Put(Conversation(id, "recording", std::string(stored.begin(), stored.end())), "caller9@example.com");
    ASSERT_NE(message, nullptr);
    unsigned int count = 0;
    ASSERT_EQ(message->GetSubPartCount(count), S_OK);
    CZyJovPart* part = nullptr;
    ASSERT_EQ(message->GetSubPartOfType(CZyJovPart::CONTENT_AUDIO, &part), S_OK);
    auto* audio = dynamic_cast<CZyJovAudioPart*>(part);
    ASSERT_NE(audio, nullptr);
    std::u16string text;
    audio->ToString(text);
    EXPECT_NE(text.find(u" URL=http://127.0.0.1:"), std::u16string::npos) << zy::ToU8(text);
    std::vector<uint8_t> back;
    uint8_t buffer[1024];
    for (ULONG read = 1; read > 0;) {
      ASSERT_TRUE(SUCCEEDED(audio->Read(buffer, sizeof buffer, read)));
      back.insert(back.end(), buffer, buffer + read);
    }
    EXPECT_EQ(back, clear);
  }
}

}  // namespace
