// The store back end on both schema versions of the server: the sender header a stored message's
// headers give (the display name from the message row from schema 1.2.88 on, from the directory
// before), where a reply to it goes (read at a real SMTP server, aiosmtpd) and the sizes its
// body-part rows give its parts. The cases run on the schema that
// ZY_TEST_SCHEMA_BUILD names (the older one by default); one case runs them again in a child on the
// newer one. One testbed server per process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/zyjovaddress.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovconfig.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpparts.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/smtp_peer.h"
#include "testbed/temp_server.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchemaVariable = "ZY_TEST_SCHEMA_BUILD";
constexpr const char16_t* kAccount = u"jovschema";
constexpr const char16_t* kPassword = u"Pw-8812y";

int SchemaBuild() {
  const char* value = std::getenv(kSchemaVariable);
  return value != nullptr ? std::atoi(value) : zy::testbed::kSchemaBuild;
}
bool Newer() { return SchemaBuild() >= zy::testbed::kSenderNameSchemaBuild; }

// The rows of a query (NULL as "<NULL>").
std::vector<std::vector<std::string>> Rows(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::string>> out;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(h);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const auto* t = sqlite3_column_text(st, c);
      row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<NULL>");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}
std::string One(const fs::path& db, const std::string& sql) {
  const auto rows = Rows(db, sql);
  return rows.empty() ? std::string("<none>") : rows[0][0];
}
void Exec(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(h);
  sqlite3_close(h);
}
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The server, one user with a primary store mailbox, and another directory user to send from.
struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  fs::path directory, store;
  std::string user, folder;
  std::string senderUser, senderAddress;
  CZyJovSession* session = nullptr;
  CZyJovFolder* inbox = nullptr;
  std::unique_ptr<zy::testbed::SmtpPeer> smtp;  // made by the first case that sends
};
Fixture* g_fixture = nullptr;  // once made whole

// Made by the first case that needs it. What a failure leaves half made goes at once, its servers
// stopped (each later case would otherwise start another set).
Fixture& F() {
  static Fixture* f = [] {
    auto x = std::make_unique<Fixture>();
    zy::testbed::ServerOptions options{6, 3, false};
    options.schemaBuild = SchemaBuild();
    x->server = std::make_unique<zy::testbed::TempServer>(options);
    x->server->SetAsMachineRoot();
    zy::ado::AddSqlLogin(x->server->layout().instanceFolder, kAccount, kPassword);
    if (SetDbCredentials(kAccount, kPassword) != S_OK) throw std::runtime_error("no database login");
    x->directory = x->server->layout().directoryDb;
    const auto mailbox = Rows(x->directory,
                              "SELECT m.UserObjectId, m.MailDatabase, m.MailboxId FROM vw_UserMailboxMap m WHERE"
                              " m.IsPrimary = 1 AND m.MailboxStoreType = 0 AND m.MailStoreMounted = 1 ORDER BY"
                              " m.rowid LIMIT 1");
    if (mailbox.empty()) throw std::runtime_error("no user with a store mailbox");
    x->user = mailbox[0][0];
    x->store = x->server->layout().instanceFolder / (mailbox[0][1] + ".sqlite");
    x->folder = One(x->store, "SELECT FolderObjectId FROM tbl_Folder WHERE Name = 'INBOX' AND MailboxObjectId LIKE '%" +
                                  mailbox[0][2] + "%'");
    const auto sender = Rows(x->directory,
                             "SELECT Object_UserObjectId, SmtpAddress FROM vw_SmtpAddress WHERE IsPrimary = 1 AND"
                             " Object_UserObjectId IS NOT NULL AND Object_UserObjectId <> '" + x->user + "' LIMIT 1");
    if (sender.empty()) throw std::runtime_error("no other user to send from");
    x->senderUser = sender[0][0];
    x->senderAddress = sender[0][1];
    std::vector<CZyVrelSubscriber> users;
    CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(x->user)), users);
    CZyJovMailbox* primary = nullptr;
    if (users.empty() || CZyJovSessionFactory::GetInstance().CreateSession(users.front(), &x->session) != S_OK ||
        x->session->GetPrimaryMailbox(&primary) != S_OK || primary->GetFolder(CZyJovMailbox::INBOX, &x->inbox) != S_OK)
      throw std::runtime_error("no inbox");
    return g_fixture = x.release();
  }();
  return *f;
}
// The peer stops, and the machine root goes, at the program's end.
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    if (g_fixture == nullptr) return;
    g_fixture->smtp.reset();
    g_fixture->server.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

// The SMTP server the session's drafts go to, and no limit on the user's mailbox.
zy::testbed::SmtpPeer& Smtp() {
  if (!F().smtp) {
    F().smtp = std::make_unique<zy::testbed::SmtpPeer>(F().server->root(), F().server->root() / "smtp");
    CZyJovConfig::GetInstance().SetProperty(CZyJovConfig::KELP_SMTP_SERVER, zy::ToU16(F().smtp->server()));
    CZyJovMailbox* primary = nullptr;
    F().session->GetPrimaryMailbox(&primary);
    CZyJovQuota none(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED);
    EXPECT_EQ(primary->SetQuota(none), S_OK);
  }
  return *F().smtp;
}

// The inbox's message of that id, as a listing hands it out.
CZyJovKelpServerMessage* Listed(const std::string& id) {
  CZyJovMessageSet set;
  EXPECT_EQ(F().inbox->GetMessages(set), S_OK);
  CZyJovServerMessage* found = nullptr;
  EXPECT_EQ(F().inbox->GetMessageByID(CZyVrelID(zy::ToU16(id)), &found), S_OK) << id;
  return dynamic_cast<CZyJovKelpServerMessage*>(found);
}

// The display name as a quoted string: each double quote and backslash escaped.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The sender header is the display name quoted and escaped, a blank and the address in angle
// brackets, and reads back as that address and name: a reply goes to the sender, never to an
// address the name holds. On the older schema the name is the directory user's, on the newer one
// the row's (each time the other source holds another name, which must not show).
TEST(JovStoreSchema, SenderHeaderQuotesTheDisplayNameAndReadsBackTheSameAddress) {
  const std::string id = One(F().store, "SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = '" + F().folder +
                                            "' AND Deleted = 0 ORDER BY Uid LIMIT 1");
  const std::string originalName = One(F().directory, "SELECT DisplayName FROM tbl_User WHERE ObjectId = '" +
                                                          F().senderUser + "'");
  const std::string address = F().senderAddress;
  const std::string mixedCase = std::string(1, static_cast<char>(std::toupper(address[0]))) + address.substr(1);
  const char* const names[] = {"Kim Lee",
                               "x <evil@e.f>",
                               "a \"b\" c",
                               "back\\slash",
                               "<>",
                               "Last, First",
                               "\"",
                               "\\",
                               "\\\"",
                               "quote\" <evil@e.f> \"end",
                               "J\xC3\xBCrgen Gro\xC3\x9F"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Exec(F().directory, "UPDATE tbl_User SET DisplayName = " + Quote(Newer() ? "The directory's" : name) +
                            " WHERE ObjectId = '" + F().senderUser + "'");
    Exec(F().store, "UPDATE tbl_Message SET Sender = " + Quote(mixedCase) + ", SenderDisplayName = " +
                        Quote(Newer() ? name : "The row's") + " WHERE MessageObjectId = '" + id + "'");
    CZyJovKelpServerMessage* message = Listed(id);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->FetchAllHeaders(), S_OK);
    std::u16string header;
    ASSERT_EQ(message->GetSender(header), S_OK);
    EXPECT_EQ(zy::ToU8(header), Quoted(name) + " <" + mixedCase + ">");
    CZyJovAddress sender;
    ASSERT_EQ(message->GetSender(sender), S_OK);
    EXPECT_EQ(zy::ToU8(sender.GetRFC822Address()), address);
    EXPECT_EQ(zy::ToU8(sender.GetDisplayName()), name);
    // The address's own text form reads back the same.
    std::u16string text;
    sender.ToString(text);
    CZyJovAddress again;
    ASSERT_EQ(again.Set(text), S_OK);
    EXPECT_EQ(again.GetRFC822Address(), sender.GetRFC822Address());
    EXPECT_EQ(again.GetDisplayName(), sender.GetDisplayName());
  }
  // No display name: the bare address (on the older schema, a sender the directory does not know).
  Exec(F().store, std::string("UPDATE tbl_Message SET Sender = 'outside@example.com', SenderDisplayName = ") +
                      (Newer() ? "NULL" : "'The row''s'") + " WHERE MessageObjectId = '" + id + "'");
  CZyJovKelpServerMessage* message = Listed(id);
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->FetchAllHeaders(), S_OK);
  std::u16string header;
  ASSERT_EQ(message->GetSender(header), S_OK);
  EXPECT_EQ(header, u"outside@example.com");
  Exec(F().directory, "UPDATE tbl_User SET DisplayName = " + Quote(originalName) + " WHERE ObjectId = '" +
                          F().senderUser + "'");
}

// A reply to a message whose sender's display name (the row's on the newer schema, the directory's on
// the older one) is an encoded word that decodes to quotes and another address, or holds CR LF: the
// server is asked to deliver to the sender's address alone, and the reply's To field names it after
// the name in its one quoted form.
TEST(JovStoreSchema, AReplyGoesToTheSenderWhateverItsDisplayNameHolds) {
  zy::testbed::SmtpPeer& smtp = Smtp();
  const std::string id = One(F().store, "SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = '" + F().folder +
                                            "' AND Deleted = 0 ORDER BY Uid LIMIT 1");
  const std::string originalName = One(F().directory, "SELECT DisplayName FROM tbl_User WHERE ObjectId = '" +
                                                          F().senderUser + "'");
  std::string address = F().senderAddress;
  for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string stored;  // the display name as the row or the directory holds it
    std::string to;      // the reply's To field
  };
  const Case cases[] = {
      {"an encoded word of quotes and an address", "=?UTF-8?B?eCIgPGV2aWxAZS5mPiAi?=",
       "To: \"x\\\" <evil@e.f> \\\"\" <" + address + ">"},
      {"CR LF", "Kim\r\nBcc: evil@e.f", "To: \"KimBcc: evil@e.f\" <" + address + ">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(F().directory, "UPDATE tbl_User SET DisplayName = " + Quote(Newer() ? "The directory's" : c.stored) +
                            " WHERE ObjectId = '" + F().senderUser + "'");
    Exec(F().store, "UPDATE tbl_Message SET Sender = " + Quote(F().senderAddress) + ", SenderDisplayName = " +
                        Quote(Newer() ? c.stored : "The row's") + " WHERE MessageObjectId = '" + id + "'");
    CZyJovKelpServerMessage* message = Listed(id);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->FetchAllHeaders(), S_OK);
    CZyJovDraftMessage* reply = nullptr;
    ASSERT_EQ(F().session->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLY, message, &reply),
              S_OK);
    CZyJovPart* part = nullptr;
    ASSERT_EQ(reply->GetSubPart(0, &part), S_OK);
    std::vector<uint8_t> recording(80, 'r');
    ULONG written = 0;
    ASSERT_EQ(dynamic_cast<CZyJovAudioPart&>(*part).Write(recording.data(), 80, written), S_OK);
    const size_t before = smtp.Messages().size();
    ASSERT_EQ(reply->Send(), S_OK);
    ASSERT_TRUE(zy::testsupport::Eventually([&] { return smtp.Messages().size() > before; }));
    const auto received = smtp.Messages()[before];
    EXPECT_EQ(received.recipients, std::vector<std::string>{address});
    EXPECT_NE(received.data.find("\r\n" + c.to + "\r\n"), std::string::npos) << received.data;
    EXPECT_EQ(received.data.find("\r\nBcc"), std::string::npos) << received.data;
  }
  Exec(F().directory, "UPDATE tbl_User SET DisplayName = " + Quote(originalName) + " WHERE ObjectId = '" +
                          F().senderUser + "'");
}

// Before the row names the sender, the directory does: an address that two users' records hold is
// named by the user of the first record found.
TEST(JovStoreSchema, ASharedSenderAddressIsNamedByItsFirstRecord) {
  if (Newer()) GTEST_SKIP() << "the newer schema names the sender from the message row";
  const std::string id = One(F().store, "SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = '" + F().folder +
                                            "' AND Deleted = 0 ORDER BY Uid LIMIT 1");
  const std::string address = F().senderAddress;
  const std::string second = One(F().directory, "SELECT ObjectId FROM tbl_User WHERE ObjectId NOT IN ('" +
                                                    F().senderUser + "', '" + F().user + "') ORDER BY rowid LIMIT 1");
  ASSERT_NE(second, "<none>");
  const std::string firstName = One(F().directory, "SELECT DisplayName FROM tbl_User WHERE ObjectId = '" + F().senderUser + "'");
  const std::string secondName = One(F().directory, "SELECT DisplayName FROM tbl_User WHERE ObjectId = '" + second + "'");
  auto name = [&](const std::string& user, const std::string& text) {
    Exec(F().directory, "UPDATE tbl_User SET DisplayName = " + Quote(text) + " WHERE ObjectId = '" + user + "'");
  };
  name(F().senderUser, "First Owner");
  name(second, "Second Owner");
  Exec(F().directory, "INSERT INTO tbl_SmtpAddress (IsPrimary, Object_UserObjectId, SmtpAddress) VALUES (0, '" + second +
                          "', " + Quote(address) + ")");
  Exec(F().store, "UPDATE tbl_Message SET Sender = " + Quote(address) + " WHERE MessageObjectId = '" + id + "'");
  CZyJovKelpServerMessage* message = Listed(id);
  std::u16string header;
  if (message != nullptr && message->FetchAllHeaders() == S_OK) message->GetSender(header);
  Exec(F().directory, "DELETE FROM tbl_SmtpAddress WHERE IsPrimary = 0 AND Object_UserObjectId = '" + second +
                          "' AND SmtpAddress = " + Quote(address));
  name(F().senderUser, firstName);
  name(second, secondName);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(zy::ToU8(header), "\"First Owner\" <" + address + ">");
}

// Each part made from a body-part row has the row's ByteSize; the recording of a report's returned
// message (its header row at "3.0", its recording at "3.1") hangs under the returned message.
TEST(JovStoreSchema, PartsCarryTheSizesOfTheirRows) {
  const auto voice = Rows(F().store, "SELECT m.MessageObjectId, b.ByteSize FROM tbl_Message m JOIN tbl_BodyPart b ON"
                                     " b.MessageObjectId = m.MessageObjectId WHERE m.FolderObjectId = '" + F().folder +
                                     "' AND m.Deleted = 0 AND m.Type = 2 AND b.Position = '1' ORDER BY m.Uid LIMIT 1");
  ASSERT_EQ(voice.size(), 1u);
  CZyJovKelpServerMessage* message = Listed(voice[0][0]);
  ASSERT_NE(message, nullptr);
  unsigned int count = 0;
  ASSERT_EQ(message->GetSubPartCount(count), S_OK);
  ASSERT_EQ(count, 1u);
  CZyJovPart* part = nullptr;
  ASSERT_EQ(message->GetSubPart(0, &part), S_OK);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetContentType(), CZyJovPart::CONTENT_AUDIO);
  EXPECT_EQ(std::to_string(part->GetSize()), voice[0][1]);

  const auto report = Rows(F().store, "SELECT m.MessageObjectId, b.ByteSize FROM tbl_Message m JOIN tbl_BodyPart b ON"
                                      " b.MessageObjectId = m.MessageObjectId WHERE m.FolderObjectId = '" + F().folder +
                                      "' AND m.Deleted = 0 AND m.Type = 8 AND b.Position = '3.1' LIMIT 1");
  ASSERT_EQ(report.size(), 1u);
  message = Listed(report[0][0]);
  ASSERT_NE(message, nullptr);
  part = nullptr;
  ASSERT_EQ(message->GetSubPartOfType(CZyJovPart::CONTENT_MESSAGE, &part), S_OK);
  auto* returned = dynamic_cast<CZyJovKelpServerEmbMessage*>(part);
  ASSERT_NE(returned, nullptr);
  ASSERT_EQ(returned->GetSubPartCount(count), S_OK);
  ASSERT_EQ(count, 1u);
  CZyJovPart* recording = nullptr;
  ASSERT_EQ(returned->GetSubPart(0, &recording), S_OK);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->GetContentType(), CZyJovPart::CONTENT_AUDIO);
  EXPECT_EQ(std::to_string(recording->GetSize()), report[0][1]);
  // Its headers come from its vw_EmbeddedMessage row, named by the position "3.0".
  std::u16string subject;
  ASSERT_EQ(returned->GetSubject(subject), S_OK);
  EXPECT_EQ(zy::ToU8(subject), One(F().store, "SELECT Subject FROM tbl_EmbeddedMessage WHERE MessageObjectId = '" +
                                                  report[0][0] + "' AND Position = '3.0'"));
}

// The cases again, in a process of their own on a server of the newer schema.
TEST(JovStoreSchema, TheCasesPassOnTheNewerSchema) {
  if (Newer()) GTEST_SKIP() << "this process is the newer schema's";
  zy::testsupport::SpawnOptions options;
  options.set.push_back(std::string(kSchemaVariable) + "=" + std::to_string(zy::testbed::kSenderNameSchemaBuild));
  EXPECT_EQ(zy::testsupport::Run({zy::testsupport::SelfProgram(), "--gtest_filter=JovStoreSchema.*"}, options), 0);
}

}  // namespace
