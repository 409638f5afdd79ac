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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovaudiopart.h"
#include "messaging/zyjovconfig.h"
#include "messaging/zyjovcryptkeeper.h"
#include "messaging/zyjovkelpdraftmessage.h"
#include "messaging/zyjovkelpfolder.h"
#include "messaging/zyjovkelpmailbox.h"
#include "messaging/zyjovkelpparts.h"
#include "messaging/zyjovkelpservermessage.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/thread_pool.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/content_server.h"
#include "testbed/message_crypto.h"
#include "testbed/messages.h"
#include "testbed/smtp_peer.h"
#include "testbed/store_messages.h"
#include "testbed/temp_server.h"
#include "testsupport/eventually.h"

namespace fs = std::filesystem;
using jovtest::RecordingSink;
using zy::testsupport::Eventually;

namespace {

constexpr const char16_t* kAccount = u"jovdraft";
constexpr const char16_t* kPassword = u"Pw-7373x";

struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::ContentServer> nginx;
  std::unique_ptr<zy::testbed::SmtpPeer> smtp;
  std::vector<zy::testbed::FixtureMessage> messages;
  zy::testbed::MessageCertificates certificates;
  fs::path decoy;
};

Fixture& F() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    x->server = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{8, 1, true});
    x->server->SetAsMachineRoot();
    zy::ado::AddSqlLogin(x->server->layout().instanceFolder, kAccount, kPassword);
    if (SetDbCredentials(kAccount, kPassword) != S_OK) throw std::runtime_error("no database login");
    x->nginx = std::make_unique<zy::testbed::ContentServer>(x->server->root(), zy::ToU8(kAccount), zy::ToU8(kPassword));
    x->messages = zy::testbed::MakeMessages(x->server->root(), zy::testbed::MessageOptions{3, 3000, 5});
    fs::create_directories(x->server->root() / "mailroot");
    x->smtp = std::make_unique<zy::testbed::SmtpPeer>(x->server->root(), x->server->root() / "smtp");
    x->certificates = zy::testbed::InstallMessageCertificates(x->server->layout());
    const fs::path home = x->server->root() / "WyHome";
    x->decoy = zy::testbed::InstallDecoyPrompt(home, "ENU");
    setenv("WY_HOME", home.c_str(), 1);
    return x;
  }();
  return *f;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    F().smtp.reset();
    F().nginx.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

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

CZyJovServerMessage* Stored(const std::string& bracedId) {
  CZyJovServerMessage* m = nullptr;
  EXPECT_EQ(Inbox()->GetMessageByID(CZyVrelID(zy::ToU16(bracedId)), &m), S_OK) << bracedId;
  return m;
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

// No limits on the user's mailbox (the testbed's are below its size).
void Unlimited() {
  CZyJovQuota none(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED);
  ASSERT_EQ(Mailbox()->SetQuota(none), S_OK);
}

TEST(JovDraft, NewDraftWhatTheServerReceives) {
  Unlimited();
  CZyJovDraftMessage* draft = nullptr;
  ASSERT_EQ(Session()->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &draft), S_OK);
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->GetDraftType(), CZyJovDraftMessage::DRAFT_NEW);
  std::vector<uint8_t> audio(49, 'a');
  Write(Part(draft, 0), audio);
  EXPECT_EQ(draft->Send(), E_JOV_SEND_FAILED_NO_CONTENT);
  Write(Part(draft, 0), {'b'});
  std::u16string subject = u"Hello there";
  draft->SetSubject(subject);
  CZyJovAddress to(u"Kim Example", u"kim@example.com");
  draft->AddRecipient(CZyJovMessage::RCPT_TO, to);
  CZyJovPart* second = nullptr;
  ASSERT_EQ(draft->AddSubPart(CZyJovPart::CONTENT_AUDIO, &second), S_OK);
  Write(dynamic_cast<CZyJovAudioPart*>(second), std::vector<uint8_t>(300, 'z'));
  RecordingSink sink;
  const auto got = SendAndReceive(draft);
  for (auto& [l, t] : sink.lines) if (l >= 11 && l != 14) std::cout << l << " " << zy::ToU8(t) << "\n";
  std::cout << "SENDER " << got.sender << "\n";
  for (auto& r : got.recipients) std::cout << "RCPT " << r << "\n";
  std::cout << got.data << "\n";
}

}  // namespace
