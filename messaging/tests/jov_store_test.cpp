// The store back end through libJov.so's exports alone, as the export program uses it: the session
// factory, sessions over the directory's mailbox rows, the store mailbox, its folders and the store
// server message, against one testbed server per process with its message store and a real content
// server (nginx). Each exported message file is compared byte for byte with the fixture's.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <algorithm>
#include <sstream>
#include <string>

#include "messaging/zyjovcodes.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/content_server.h"
#include "testbed/messages.h"
#include "testbed/temp_server.h"
#include "testbed/message_service.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAccount = "jovstore";

struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  std::unique_ptr<zy::testbed::MessageService> service;  // the database login and the content server
  std::vector<zy::testbed::FixtureMessage> messages;
  fs::path out;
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
    x->out = x->server->root() / "export";
    fs::create_directories(x->out);
    return g_fixture = x.release();
  }();
  return *f;
}
// The peers stop, and the machine root goes, at the program's end.
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    if (g_fixture == nullptr) return;
    g_fixture->service.reset();
    g_fixture->server.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

using zy::testsupport::ReadWholeFile;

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

// The first value of a query on the store databases 1 and 2 (the first one that has it).
std::string StoreValue(const std::string& sql) {
  std::string out;
  for (const char* store : {"OrvaneMbxDb1.sqlite", "OrvaneMbxDb2.sqlite"}) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((F().server->layout().instanceFolder / store).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0) != nullptr && out.empty())
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  return out;
}

void StoreExec(const std::string& store, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open((F().server->layout().instanceFolder / (store + ".sqlite")).c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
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

// The fixture messages of the users whose one mailbox row is a store mailbox, by user (the
// testbed's users of the other row kinds are the session test's).
std::map<std::string, std::vector<const zy::testbed::FixtureMessage*>> FixturesByUser() {
  std::map<std::string, std::vector<const zy::testbed::FixtureMessage*>> out;
  for (const auto& m : F().messages) {
    if (m.alias.rfind("mbx.", 0) == 0) continue;
    out[m.userObjectId].push_back(&m);
  }
  return out;
}

// One plain user's inbox, listed, and its first fixture message.
struct OneMessage {
  CZyJovFolder* inbox = nullptr;
  CZyJovKelpServerMessage* message = nullptr;
  const zy::testbed::FixtureMessage* fixture = nullptr;
};
OneMessage First() {
  OneMessage one;
  const auto users = FixturesByUser();
  const auto& [user, fixtures] = *users.begin();
  one.fixture = fixtures.front();
  one.inbox = InboxOf(SessionOf(user));
  CZyJovMessageSet set;
  if (one.inbox == nullptr || one.inbox->GetMessages(set) != S_OK) return one;
  while (CZyJovServerMessage* m = set.Next())
    if (IdText(m->GetID()) == one.fixture->id) one.message = dynamic_cast<CZyJovKelpServerMessage*>(m);
  return one;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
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
      EXPECT_EQ(ReadWholeFile(file), ExportFile(*fixture)) << fixture->id;
      EXPECT_FALSE(fs::exists(F().out / ("." + file.filename().string() + ".part")));
      ++saved;
      (fixture->read ? read : unread) += 1;
    }
  }
  EXPECT_GT(saved, 5);
  EXPECT_GT(read, 0);
  EXPECT_GT(unread, 0);
}

// The message file appears only when complete: a link of its name is replaced, not followed; a
// link at the temporary name is not written through; a save that fails (a missing folder, a content
// server that does not answer) leaves no file of either name and an older file as it was.
TEST(JovStore, SaveToFileNeverLeavesAPartialFileOrFollowsALink) {
  OneMessage one = First();
  ASSERT_NE(one.message, nullptr);
  const fs::path folder = F().out / "links";
  fs::create_directories(folder);
  const fs::path victim = F().out / "victim.txt";
  std::ofstream(victim) << "keep";
  const fs::path file = folder / "m.eml";
  const std::u16string target = zy::ToU16(file.string());

  fs::create_symlink(victim, file);
  fs::create_symlink(victim, folder / ".m.eml.part");
  ASSERT_EQ(one.message->SaveToFile(target), S_OK);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadWholeFile(file), ExportFile(*one.fixture));
  EXPECT_EQ(ReadWholeFile(victim), "keep");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"m.eml"});

  EXPECT_NE(one.message->SaveToFile(zy::ToU16((F().out / "no-such-folder" / "m.eml").string())), S_OK);
  EXPECT_FALSE(fs::exists(F().out / "no-such-folder"));
  // A folder of the file's name stays; a FIFO at the temporary name is taken away, not written to.
  fs::create_directories(folder / "d.eml");
  ASSERT_EQ(::mkfifo((folder / ".d.eml.part").c_str(), 0600), 0);
  EXPECT_TRUE(FAILED(one.message->SaveToFile(zy::ToU16((folder / "d.eml").string()))));
  EXPECT_TRUE(fs::is_directory(folder / "d.eml"));
  fs::remove(folder / "d.eml");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"m.eml"});
  EXPECT_EQ(one.message->SaveToFile(u""), E_INVALIDARG);
  std::u16string withNul = target;
  withNul.insert(withNul.size() - 4, 1, u'\0');  // "m\0.eml" would be written as "m"
  EXPECT_EQ(one.message->SaveToFile(withNul), E_INVALIDARG);

  // The content server loses its files halfway through the export: the status line is written, the
  // rebuild fails.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "older";
  std::error_code ec;
  std::vector<fs::path> moved;
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) {
    const fs::path from = F().service->content().contentFolder(store);
    fs::rename(from, from.string() + ".away", ec);
    if (!ec) moved.push_back(from);
  }
  const HRESULT cut = one.message->SaveToFile(target);
  for (const fs::path& p : moved) fs::rename(p.string() + ".away", p);
  EXPECT_TRUE(FAILED(cut));
  EXPECT_EQ(ReadWholeFile(file), "older");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"m.eml"});
  // And once the server is back, the same call saves the message.
  ASSERT_EQ(one.message->SaveToFile(target), S_OK);
  EXPECT_EQ(ReadWholeFile(file), ExportFile(*one.fixture));
}

TEST(JovStore, InboxTrashAndMessageOperations) {
  OneMessage one = First();
  ASSERT_NE(one.message, nullptr);
  CZyJovFolder* inbox = one.inbox;
  // A second listing hands out the same objects.
  CZyJovMessageSet set;
  ASSERT_EQ(inbox->GetMessages(set), S_OK);
  bool same = false;
  for (CZyJovServerMessage* m : set.AsVector()) same |= m == one.message;
  EXPECT_TRUE(same);
  // An e-mail-only term asks nothing of the store and still answers with a count.
  int count = -5;
  EXPECT_EQ(inbox->GetMessageCount(CZyJovFolder::SRCH_NEW_EM, count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(inbox->GetMessages(CZyJovFolder::SRCH_NEW_EM, set), S_OK);
  EXPECT_EQ(set.Size(), 0);
  EXPECT_EQ(inbox->DeleteAll(), E_JOV_NOT_SUPPORTED);
  // A count query that fails in the store comes back as the store's success with the query's code in
  // place of the count: a failure here, and the caller's count untouched.
  const std::string view = StoreValue("SELECT sql FROM sqlite_master WHERE name = 'vw_Message'");
  ASSERT_FALSE(view.empty());
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) StoreExec(store, "DROP VIEW vw_Message");
  count = -5;
  const HRESULT broken = inbox->GetMessageCount(count);
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) StoreExec(store, view);
  EXPECT_TRUE(FAILED(broken));
  EXPECT_EQ(count, -5);

  // Headers and recipients come from the store.
  std::u16string subject, sender;
  ASSERT_EQ(one.message->GetSubject(subject), S_OK);
  EXPECT_EQ(zy::ToU8(subject), one.fixture->subject);
  ASSERT_EQ(one.message->GetSender(sender), S_OK);
  const std::string id = "{" + one.fixture->id + "}";
  const std::string address = StoreValue("SELECT Sender FROM tbl_Message WHERE MessageObjectId = '" + id + "'");
  const std::string display = StoreValue("SELECT SenderDisplayName FROM tbl_Message WHERE MessageObjectId = '" + id + "'");
  EXPECT_EQ(zy::ToU8(sender), display.empty() ? address : "\"" + display + "\" <" + address + ">");
  std::vector<CZyJovAddress> to;
  EXPECT_EQ(one.message->GetRecipients(CZyJovMessage::RCPT_TO, to), S_OK);

  // A new subject reaches the store: a fresh fetch reads it back.
  std::u16string changed = u"Changed subject";
  ASSERT_EQ(one.message->SetSubject(changed), S_OK);
  ASSERT_EQ(one.message->FetchAllHeaders(), S_OK);
  subject.clear();
  ASSERT_EQ(one.message->GetSubject(subject), S_OK);
  EXPECT_EQ(subject, changed);

  // Soft-deleted, the message is listed by the trash; the trash's messages belong to an inner inbox.
  CZyJovMailbox& mailbox = inbox->GetMailbox();
  CZyJovFolder* trash = nullptr;
  ASSERT_EQ(mailbox.GetFolder(CZyJovMailbox::TRASH, &trash), S_OK);
  int before = -1;
  ASSERT_EQ(trash->GetMessageCount(before), S_OK);
  ASSERT_EQ(one.message->SoftDelete(), S_OK);
  CZyJovMessageSet deleted;
  ASSERT_EQ(trash->GetMessages(deleted), S_OK);
  ASSERT_EQ(deleted.Size(), before + 1);
  CZyJovServerMessage* listed = nullptr;
  for (CZyJovServerMessage* m : deleted.AsVector())
    if (IdText(m->GetID()) == one.fixture->id) listed = m;
  ASSERT_NE(listed, nullptr);
  EXPECT_NE(&listed->GetFolder(), trash);
  EXPECT_EQ(listed->GetFolder().GetName(), CZyJovMailbox::INBOX);
  CZyJovServerMessage* byId = nullptr;
  EXPECT_EQ(trash->GetMessageByID(one.message->GetID(), &byId), E_JOV_NOT_FOUND);
  int trashed = -1;
  ASSERT_EQ(trash->DeleteAll(), S_OK);
  ASSERT_EQ(trash->GetMessageCount(trashed), S_OK);
  EXPECT_EQ(trashed, 0);
  // Expunged, and another message hard-deleted: neither is listed again; their objects live on.
  ASSERT_EQ(inbox->GetMessages(set), S_OK);
  CZyJovServerMessage* other = nullptr;
  for (CZyJovServerMessage* m : set.AsVector()) {
    EXPECT_NE(m, one.message);
    if (other == nullptr) other = m;
  }
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->HardDelete(), S_OK);
  const int left = set.Size();
  ASSERT_EQ(inbox->GetMessages(set), S_OK);
  EXPECT_EQ(set.Size(), left - 1);
  for (CZyJovServerMessage* m : set.AsVector()) EXPECT_NE(m, other);
}

// A listing that asks for header fields leaves each of them on every listed message, as the store
// holds it: reading them fetches nothing more.
TEST(JovStore, AListingSetsEachHeaderItAsksFor) {
  const auto users = FixturesByUser();
  CZyJovFolder* inbox = InboxOf(SessionOf(users.rbegin()->first));  // a fresh session: new message objects
  ASSERT_NE(inbox, nullptr);
  std::vector<CZyJovMessage::Header> headers = {CZyJovMessage::HDR_SUBJECT, CZyJovMessage::HDR_CALLER_ANI,
                                                CZyJovMessage::HDR_PRIORITY};
  CZyJovMessageSet set;
  ASSERT_EQ(inbox->GetMessages(CZyJovFolder::SRCH_ALL, CZyJovFolder::SORT_ARRIVAL_ASCENDING, headers, set), S_OK);
  ASSERT_GT(set.Size(), 0);
  for (CZyJovServerMessage* m : set.AsVector()) {
    const std::string row = " FROM tbl_Message WHERE MessageObjectId = '{" + IdText(m->GetID()) + "}'";
    VARIANT* subject = nullptr;
    ASSERT_EQ(m->GetHeader(CZyJovMessage::HDR_SUBJECT, &subject), S_OK);
    auto text = [](const VARIANT* v) {
      return v->vt == VT_BSTR && v->bstrVal != nullptr ? zy::ToU8(std::u16string(v->bstrVal)) : std::string("<not text>");
    };
    EXPECT_EQ(text(subject), StoreValue("SELECT Subject" + row));
    CZyJovMessage::ImportanceValue priority = static_cast<CZyJovMessage::ImportanceValue>(-1);
    EXPECT_EQ(m->GetImportance(priority), S_OK);
    EXPECT_EQ(std::to_string(priority), StoreValue("SELECT Priority" + row));
    VARIANT* ani = nullptr;
    const HRESULT hr = m->GetHeader(CZyJovMessage::HDR_CALLER_ANI, &ani);
    const std::string stored = StoreValue("SELECT CallerAni" + row);
    EXPECT_EQ(hr, stored.empty() ? E_JOV_NOT_FOUND : S_OK);
    if (hr == S_OK) {
      EXPECT_EQ(text(ani), stored);
    }
    std::u16string form;
    m->ToString(form);
    EXPECT_NE(form.find(u" fetched=--- "), std::u16string::npos) << zy::ToU8(form);
  }
}

// A later listing that asks for header fields again puts the store's new values on the messages the
// folder already holds: the same objects, their headers replaced.
TEST(JovStore, AListingReplacesTheHeadersOfMessagesItAlreadyHolds) {
  const auto users = FixturesByUser();
  const auto& [user, fixtures] = *std::next(users.begin());
  CZyJovFolder* inbox = InboxOf(SessionOf(user));
  ASSERT_NE(inbox, nullptr);
  const std::string id = fixtures.front()->id;
  const std::string where = " WHERE MessageObjectId = '{" + id + "}'";
  std::vector<CZyJovMessage::Header> headers = {CZyJovMessage::HDR_SUBJECT, CZyJovMessage::HDR_PRIORITY};
  auto listed = [&]() -> CZyJovServerMessage* {
    CZyJovMessageSet set;
    EXPECT_EQ(inbox->GetMessages(CZyJovFolder::SRCH_ALL, CZyJovFolder::SORT_ARRIVAL_ASCENDING, headers, set), S_OK);
    for (CZyJovServerMessage* m : set.AsVector())
      if (IdText(m->GetID()) == id) return m;
    return nullptr;
  };
  CZyJovServerMessage* first = listed();
  ASSERT_NE(first, nullptr);
  const std::string before = StoreValue("SELECT Subject FROM tbl_Message" + where);
  ASSERT_FALSE(before.empty());
  std::u16string subject;
  ASSERT_EQ(first->GetSubject(subject), S_OK);
  EXPECT_EQ(zy::ToU8(subject), before);

  // The message lives in one of the two stores; the other has no such row.
  auto everyStore = [&](const std::string& sql) {
    for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) StoreExec(store, sql + where);
  };
  const std::string priority = StoreValue("SELECT coalesce(Priority, 'NULL') FROM tbl_Message" + where);
  everyStore("UPDATE tbl_Message SET Subject = Subject || ' again', Priority = 2");
  CZyJovServerMessage* again = listed();
  everyStore("UPDATE tbl_Message SET Subject = substr(Subject, 1, length(Subject) - 6), Priority = " + priority);
  EXPECT_EQ(again, first);
  ASSERT_EQ(first->GetSubject(subject), S_OK);
  EXPECT_EQ(zy::ToU8(subject), before + " again");
  CZyJovMessage::ImportanceValue importance = CZyJovMessage::IMPORTANCE_NORMAL;
  ASSERT_EQ(first->GetImportance(importance), S_OK);
  EXPECT_EQ(importance, CZyJovMessage::IMPORTANCE_HIGH);
}

TEST(JovStore, MailboxStateAndItsTypeChecks) {
  OneMessage one = First();
  ASSERT_NE(one.inbox, nullptr);
  auto& mailbox = static_cast<CZyJovKelpMailbox&>(one.inbox->GetMailbox());
  std::u16string text;
  mailbox.ToString(text);
  EXPECT_EQ(text.rfind(u"kelpmbx[id={", 0), 0u);
  EXPECT_NE(text.find(u"} name=Voice Mailbox] in session[id="), std::u16string::npos);
  EXPECT_EQ(mailbox.GetMailboxType(), CZyJovMailbox::MBX_TYPE_KELP);

  CZyJovQuota quota(1000, 2000, 3000);
  ASSERT_EQ(mailbox.SetQuota(quota), S_OK);
  ASSERT_EQ(mailbox.FetchMailboxProperties(), S_OK);
  EXPECT_EQ(mailbox.GetQuota().GetWarningQuotaInBytes(), 1000);
  EXPECT_EQ(mailbox.GetQuota().GetReceiveQuotaInBytes(), 2000);
  EXPECT_EQ(mailbox.GetQuota().GetSendQuotaInBytes(), 3000);
  ASSERT_EQ(mailbox.SetNotificationEnabled(true), S_OK);
  EXPECT_TRUE(mailbox.IsNotificationEnabled());
  ASSERT_EQ(mailbox.SetNotificationEnabled(false), S_OK);
  ASSERT_EQ(mailbox.FetchMailboxProperties(), S_OK);
  EXPECT_FALSE(mailbox.IsNotificationEnabled());
  const uint32_t size = mailbox.GetCurrentSizeInBytes();

  // A fetch that fails (the store refuses a value that does not fit its column) keeps what the
  // mailbox last read.
  std::u16string idText;
  mailbox.ToString(idText);
  const std::string id = zy::ToU8(idText.substr(12, 36));
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"})
    StoreExec(store, "UPDATE tbl_Mailbox SET ByteSize = 'many' WHERE MailboxObjectId LIKE '%" + id + "%'");
  EXPECT_TRUE(FAILED(mailbox.FetchMailboxProperties()));
  EXPECT_EQ(mailbox.GetCurrentSizeInBytes(), size);
  EXPECT_EQ(mailbox.GetQuota().GetSendQuotaInBytes(), 3000);
}

}  // namespace
