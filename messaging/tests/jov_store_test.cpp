// The store back end through libJov.so's exports alone, as the export program uses it: the session
// factory, sessions over the directory's mailbox rows, the store mailbox, its folders and the store
// server message, against one testbed server per process with its message store and a real content
// server (nginx). Each exported message file is compared byte for byte with the fixture's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "messaging/zyjovkelpfolder.h"
#include "messaging/zyjovkelpmailbox.h"
#include "messaging/zyjovkelpservermessage.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/content_server.h"
#include "testbed/messages.h"
#include "testbed/temp_server.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kAccount = u"jovstore";
constexpr const char16_t* kPassword = u"Pw-5150x";

struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::ContentServer> nginx;
  std::vector<zy::testbed::FixtureMessage> messages;
  fs::path out;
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
    x->out = x->server->root() / "export";
    fs::create_directories(x->out);
    return x;
  }();
  return *f;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override { F().nginx.reset(); }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string IdText(const CZyVrelID& id) {
  std::u16string text;
  id.AsWstring(text);
  return zy::ToU8(text.substr(1, 36));
}

// What the export writes for a fixture: its own status line ("Read" or "NEW"; the fixtures also hold
// other spellings for the backup's reader) and then the fixture's message.
std::string ExportFile(const zy::testbed::FixtureMessage& m) {
  return std::string(m.read ? "X-QuorvelOrvane-Status: Read\r\n" : "X-QuorvelOrvane-Status: NEW\r\n") +
         m.bytes.substr(m.bytes.find("\r\n") + 2);
}

// The user's session from the factory, as the export program gets it.
CZyJovSession* SessionOf(const std::string& userObjectId) {
  std::vector<CZyVrelSubscriber> users;
  EXPECT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(userObjectId)), users), S_OK);
  if (users.empty()) return nullptr;
  CZyJovSession* session = nullptr;
  EXPECT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(users.front(), &session), S_OK) << userObjectId;
  return session;
}

CZyJovFolder* InboxOf(CZyJovSession* session) {
  CZyJovMailbox* mailbox = nullptr;
  if (session == nullptr || session->GetPrimaryMailbox(&mailbox) != S_OK) return nullptr;
  CZyJovFolder* inbox = nullptr;
  EXPECT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  return inbox;
}

// The fixture messages of the users whose primary mailbox is in a mounted store, by user.
std::map<std::string, std::vector<const zy::testbed::FixtureMessage*>> FixturesByUser() {
  std::map<std::string, std::vector<const zy::testbed::FixtureMessage*>> out;
  for (const auto& m : F().messages) out[m.userObjectId].push_back(&m);
  return out;
}

TEST(JovStore, EveryFixtureMessageIsSavedAsItsExportFile) {
  int saved = 0, read = 0, unread = 0;
  for (const auto& [user, fixtures] : FixturesByUser()) {
    SCOPED_TRACE(fixtures.front()->alias);
    CZyJovFolder* inbox = InboxOf(SessionOf(user));
    ASSERT_NE(inbox, nullptr);
    CZyJovMessageSet set;
    ASSERT_EQ(inbox->GetMessages(set), S_OK);
    std::map<std::string, CZyJovServerMessage*> byId;
    while (CZyJovServerMessage* m = set.Next()) byId[IdText(m->GetID())] = m;
    int count = -2;
    ASSERT_EQ(inbox->GetMessageCount(count), S_OK);
    EXPECT_EQ(count, set.Size());
    for (const auto* fixture : fixtures) {
      ASSERT_EQ(byId.count(fixture->id), 1u) << fixture->id;
      // Through the type information that crosses the library boundary, as the export program does.
      auto* message = dynamic_cast<CZyJovKelpServerMessage*>(byId[fixture->id]);
      ASSERT_NE(message, nullptr);
      const fs::path file = F().out / (fixture->alias + "_" + fixture->id + ".eml");
      ASSERT_EQ(message->SaveToFile(zy::ToU16(file.string())), S_OK) << fixture->id;
      EXPECT_EQ(Read(file), ExportFile(*fixture)) << fixture->id;
      EXPECT_FALSE(fs::exists(F().out / ("." + file.filename().string() + ".part")));
      ++saved;
      (fixture->read ? read : unread) += 1;
    }
  }
  EXPECT_GT(saved, 5);
  EXPECT_GT(read, 0);
  EXPECT_GT(unread, 0);
}

}  // namespace
