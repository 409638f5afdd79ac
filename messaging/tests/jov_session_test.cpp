// The session factory and sessions over the testbed's mailbox rows of every kind (none, an unmounted
// store, types 2 and 3, two primaries, three rows in the orders of primaries that matter, IMAP rows
// with service passwords under the root's data key, one too long to decrypt), the active count, the
// session's draft slot, and the store back end's readers of rows of the wrong shape. One testbed
// server per process; the factory's ids are process-wide, so the cases run in order in one process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/tests/jov_test_backend.h"
#include "messaging/drafts/zyjovdraftmessage.h"
#include "messaging/zyjovconfig.h"
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/temp_server.h"

using namespace jovtest;

namespace {

std::unique_ptr<zy::testbed::TempServer>& HeldServer() {
  static auto* const held = new std::unique_ptr<zy::testbed::TempServer>;
  return *held;
}
// The machine root goes at the program's end.
struct RemoveServer : ::testing::Environment {
  void TearDown() override { HeldServer().reset(); }
};
[[maybe_unused]] auto* const kRemove = ::testing::AddGlobalTestEnvironment(new RemoveServer);

const zy::testbed::TempServer& Server() {
  static const auto* server = [] {
    HeldServer() = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{4, 1, true});
    auto* s = HeldServer().get();
    s->SetAsMachineRoot();
    zy::ado::AddSqlLogin(s->layout().instanceFolder, u"jovsession", u"Pw-2718x");
    if (SetDbCredentials(u"jovsession", u"Pw-2718x") != S_OK) throw std::runtime_error("no database login");
    return s;
  }();
  return *server;
}

// The first column of every row of a query on the directory database, as text.
std::vector<std::string> Column(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Server().layout().directoryDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void Sql(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Server().layout().directoryDb.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << " in " << sql;
  sqlite3_close(db);
}

// The object id of the user with that alias (the testbed's aliases hold no quote).
std::string UserId(const std::string& alias) {
  const std::vector<std::string> ids = Column("SELECT ObjectId FROM tbl_User WHERE Alias = '" + alias + "'");
  if (ids.size() != 1) throw std::runtime_error("no user " + alias);
  return ids.front();
}

// The directory record of the user with that alias.
CZyVrelSubscriber User(const std::string& alias) {
  std::vector<CZyVrelSubscriber> users;
  CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(UserId(alias))), users);
  if (users.size() != 1) throw std::runtime_error("no user " + alias);
  return users.front();
}

template <class T>
std::u16string TextOf(T* object) {
  std::u16string text;
  object->ToString(text);
  return text;
}

TEST(JovSessionFactory, IdsLookupsAndReleases) {
  Server();
  RecordingSink sink;
  CZyJovSessionFactory& factory = CZyJovSessionFactory::GetInstance();
  CZyJovSessionFactory* same = nullptr;
  EXPECT_EQ(CZyJovSessionFactory::GetInstance(&same), S_OK);
  EXPECT_EQ(same, &factory);
  EXPECT_EQ(CZyJovSessionFactory::GetInstance(nullptr), E_INVALIDARG);
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Session factory out-parameter is NULL"), u"");

  CZyVrelSubscriber user = User("mbx.none");
  CZyJovSession *first = nullptr, *second = nullptr, *third = nullptr;
  ASSERT_EQ(factory.CreateSession(user, &first), S_OK);
  ASSERT_EQ(factory.CreateSession(user, &second), S_OK);
  EXPECT_EQ(first->GetSessionID(), 0u);
  EXPECT_EQ(second->GetSessionID(), 1u);
  EXPECT_NE(sink.Find(JOV_SESSION_INFO, u"New session created: session[id=1 alias=mbx.none].  Currently active sessions: 2"), u"");
  CZyJovSession* found = nullptr;
  EXPECT_EQ(factory.GetSession(1, &found), S_OK);
  EXPECT_EQ(found, second);
  EXPECT_EQ(factory.GetSession(7, &found), E_JOV_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  EXPECT_EQ(factory.ReleaseSession(&first), S_OK);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(factory.ReleaseSession(&first), E_INVALIDARG);
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Session reference passed in for release is NULL"), u"");
  EXPECT_EQ(factory.ReleaseSession(&second), S_OK);
  // With every session gone the counter's last value is given out again.
  ASSERT_EQ(factory.CreateSession(user, &third), S_OK);
  EXPECT_EQ(third->GetSessionID(), 1u);
  EXPECT_EQ(factory.ReleaseSession(&third), S_OK);
  EXPECT_EQ(factory.CreateSession(user, nullptr), E_INVALIDARG);
}

// What a session makes of each kind of mailbox row.
TEST(JovSession, MailboxRowsOfEveryKind) {
  Server();
  struct Case {
    const char* alias;
    HRESULT created;
    size_t mailboxes;
    const char16_t* primaryStore;  // in the primary mailbox's text form; NULL: none
  };
  // The IMAP rows come first in their users' lists, the store row last, so these users' sessions
  // stand on their store mailbox whatever the IMAP mailbox's own set-up gives.
  const Case cases[] = {
      {"mbx.none", S_OK, 0, nullptr},
      {"mbx.unmounted", S_OK, 0, nullptr},
      {"mbx.type2.last", E_JOV_MBX_TYPE_NOT_SUPPORTED, 0, nullptr},
      {"mbx.type2.first", S_OK, 1, u"kelpmbx[id="},
      {"mbx.type3", S_OK, 1, u"kelpmbx[id="},
  };
  CZyJovSessionFactory& factory = CZyJovSessionFactory::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    RecordingSink sink;
    CZyVrelSubscriber user = User(c.alias);
    CZyJovSession* session = reinterpret_cast<CZyJovSession*>(1);
    ASSERT_EQ(factory.CreateSession(user, &session), c.created);
    if (FAILED(c.created)) {
      EXPECT_EQ(session, nullptr);
      EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Unable to initialize mailbox with ID "), u"");
      EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Unable to create session for subscriber with ID "), u"");
      continue;
    }
    std::vector<CZyJovMailbox*> all;
    EXPECT_EQ(session->GetMailboxes(all), S_OK);
    EXPECT_EQ(all.size(), c.mailboxes);
    CZyJovMailbox* primary = reinterpret_cast<CZyJovMailbox*>(1);
    if (c.primaryStore == nullptr) {
      EXPECT_EQ(session->GetPrimaryMailbox(&primary), S_FALSE);
      EXPECT_EQ(primary, nullptr);
      EXPECT_NE(sink.Find(JOV_SESSION_INFO, u"No primary mailbox found for session session[id="), u"");
    } else {
      ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
      EXPECT_NE(TextOf(primary).find(c.primaryStore), std::u16string::npos);
    }
    EXPECT_EQ(session->GetPrimaryMailbox(nullptr), E_INVALIDARG);
    EXPECT_EQ(factory.ReleaseSession(&session), S_OK);
  }
}

TEST(JovSession, OfTwoPrimaryRowsTheSecondGoesFirst) {
  RecordingSink sink;
  CZyVrelSubscriber user = User("mbx.two.primaries");
  CZyJovSession* session = nullptr;
  ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
  std::vector<CZyJovMailbox*> all;
  session->GetMailboxes(all);
  ASSERT_EQ(all.size(), 2u);
  // Each mailbox's set-up line names it; the second one made is the first one listed.
  std::vector<std::u16string> made;
  for (auto& [level, line] : sink.lines)
    if (line.find(u"Successfully initialized kelpmbx[id=") != std::u16string::npos) made.push_back(line);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[1].find(TextOf(all[0])), std::u16string::npos);
  EXPECT_NE(made[0].find(TextOf(all[1])), std::u16string::npos);
  CZyJovMailbox* primary = nullptr;
  ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
  EXPECT_EQ(primary, all[0]);
  CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
}

// The running line of the active count: the number behind "Currently active sessions: " in the last
// line that holds it; -1 when there is none.
long ActiveCount(const RecordingSink& sink) {
  static const std::u16string kLabel = u".  Currently active sessions: ";
  long count = -1;
  for (auto& [level, line] : sink.Lines()) {
    const size_t at = line.find(kLabel);
    if (level == JOV_SESSION_INFO && at != std::u16string::npos)
      count = std::stol(zy::ToU8(line.substr(at + kLabel.size())));
  }
  return count;
}

// A set-up that fails files nothing and counts nothing: the next session is one more than before it.
TEST(JovSessionFactory, AFailedSetUpLeavesTheActiveCountAsItWas) {
  RecordingSink sink;
  CZyJovSessionFactory& factory = CZyJovSessionFactory::GetInstance();
  CZyVrelSubscriber user = User("mbx.none"), failing = User("mbx.type2.last");
  CZyJovSession *first = nullptr, *broken = nullptr, *second = nullptr;
  ASSERT_EQ(factory.CreateSession(user, &first), S_OK);
  const long before = ActiveCount(sink);
  ASSERT_GE(before, 1);
  EXPECT_EQ(factory.CreateSession(failing, &broken), E_JOV_MBX_TYPE_NOT_SUPPORTED);
  EXPECT_EQ(ActiveCount(sink), before) << "no line counts the failed session";
  ASSERT_EQ(factory.CreateSession(user, &second), S_OK);
  EXPECT_EQ(ActiveCount(sink), before + 1);
  EXPECT_EQ(factory.ReleaseSession(&second), S_OK);
  EXPECT_EQ(ActiveCount(sink), before);
  EXPECT_EQ(factory.ReleaseSession(&first), S_OK);
  EXPECT_EQ(ActiveCount(sink), before - 1);
}

// Rows of mbx.none (a user without rows of its own) made for one case: each a copy of an existing
// store mailbox's row with the primary flag of the case, in the order given; taken away on every
// way out.
class OwnRows {
 public:
  OwnRows(const std::vector<std::string>& mailboxIds, const std::vector<bool>& primary) {
    for (size_t i = 0; i < primary.size(); ++i) {
      Sql("INSERT INTO tbl_Mailbox (ObjectId, UserObjectId, MailboxId, IsPrimary, MailboxStoreObjectId, "
          "MailboxStoreType, RequiredSecurity) SELECT '{0000B0B0-0000-4000-8000-00000000000" + std::to_string(i) +
          "}', '" + UserId("mbx.none") + "', MailboxId, " + (primary[i] ? "1" : "0") +
          ", MailboxStoreObjectId, 0, 0 FROM tbl_Mailbox WHERE MailboxId = '" + mailboxIds.at(i) + "' LIMIT 1");
    }
  }
  ~OwnRows() { Sql("DELETE FROM tbl_Mailbox WHERE UserObjectId = '" + UserId("mbx.none") + "'"); }
  OwnRows(const OwnRows&) = delete;
  OwnRows& operator=(const OwnRows&) = delete;
};

// Primary first: the first flagged mailbox from the second place on goes to the front, the others
// keep their order; the first row is never looked at.
TEST(JovSession, TheFirstPrimaryAfterTheFirstRowGoesToTheFront) {
  // Three mailboxes of the store, each known by its id in the mailbox's text form.
  const std::vector<std::string> ids = Column(
      "SELECT upper(m.MailboxId) FROM tbl_Mailbox m JOIN tbl_MailboxStore s ON s.ObjectId = m.MailboxStoreObjectId "
      "JOIN tbl_User u ON u.ObjectId = m.UserObjectId WHERE m.MailboxStoreType = 0 AND s.Mounted = 1 "
      "AND m.MailboxId IS NOT NULL AND u.Alias NOT LIKE 'mbx%' ORDER BY m.rowid LIMIT 3");
  ASSERT_EQ(ids.size(), 3u);
  struct Case {
    const char* name;
    std::vector<bool> primary;
    std::vector<size_t> order;  // the rows' mailboxes in the session's order
  };
  const Case cases[] = {
      {"not primary, primary, primary", {false, true, true}, {1, 0, 2}},
      {"primary, not primary, primary", {true, false, true}, {2, 0, 1}},
      {"none primary", {false, false, false}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnRows rows(ids, c.primary);
    CZyVrelSubscriber user = User("mbx.none");
    CZyJovSession* session = nullptr;
    ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
    std::vector<CZyJovMailbox*> all;
    session->GetMailboxes(all);
    std::vector<size_t> order;
    for (CZyJovMailbox* mailbox : all) {
      const std::string text = zy::ToU8(TextOf(mailbox));
      for (size_t i = 0; i < ids.size(); ++i)
        if (text.find("{" + ids[i] + "}") != std::string::npos) order.push_back(i);
    }
    EXPECT_EQ(order, c.order);
    CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
  }
}

// A new draft while one is still unsent destroys the unsent one, and says so in the session's line.
TEST(JovSession, ANewDraftReleasesTheUnsentOneWithItsLine) {
  CZyVrelSubscriber user = User("mbx.type3");
  CZyJovSession* session = nullptr;
  ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
  CZyJovMailbox* primary = nullptr;
  ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
  // The testbed's limits lie below its mailboxes' sizes: none while the drafts are made.
  const CZyJovQuota old = primary->GetQuota();
  CZyJovQuota none(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED);
  ASSERT_EQ(primary->SetQuota(none), S_OK);
  RecordingSink sink;
  CZyJovDraftMessage *first = nullptr, *second = nullptr;
  ASSERT_EQ(session->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &first), S_OK);
  EXPECT_EQ(sink.Count(u"releasing"), 0u);
  ASSERT_EQ(session->CreateDraftMessage(CZyJovPart::CONTENT_AUDIO, &second), S_OK);
  const std::u16string line = u"Automatically releasing un-sent draft message from session " + TextOf(session) + u".";
  EXPECT_EQ(sink.Find(JOV_SESSION_INFO, line), line);
  EXPECT_EQ(sink.Count(u"releasing"), 1u);
  CZyJovQuota back = old;
  EXPECT_EQ(primary->SetQuota(back), S_OK);
  CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
}

// The IMAP rows' service passwords are decrypted with the root's data key; a blob longer than the
// session's buffer is refused with the decrypt line, never copied into it.
TEST(JovSession, ServicePasswordsDecryptAndTheLongBlobIsRefused) {
  for (const char* alias : {"mbx.imap", "mbx.long.blob"}) {
    SCOPED_TRACE(alias);
    RecordingSink sink;
    CZyVrelSubscriber user = User(alias);
    CZyJovSession* session = nullptr;
    ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
    const std::u16string refused = sink.Find(JOV_SESSION_ERROR, u"Unable to decrypt service password for mailbox ");
    if (std::string(alias) == "mbx.long.blob") {
      EXPECT_NE(refused.find(u"8007007a"), std::u16string::npos) << "[" << zy::ToU8(refused) << "]";
      EXPECT_NE(refused.find(u"to be accessed on behalf of session session[id="), std::u16string::npos);
    } else {
      EXPECT_EQ(refused, u"");
    }
    CZyJovMailbox* primary = nullptr;
    ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
    EXPECT_EQ(primary->GetMailboxType(), CZyJovMailbox::MBX_TYPE_KELP);
    CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
  }
}

// Threads that make and release sessions at once: the factory's lock keeps the live ids apart and
// the active count whole.
TEST(JovSessionFactory, SessionsFromManyThreads) {
  CZyVrelSubscriber user = User("mbx.type3");
  constexpr int kThreads = 4, kRounds = 3;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::mutex idsLock;
  std::set<unsigned int> live;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        CZyVrelSubscriber mine = user;
        CZyJovSession* session = nullptr;
        if (CZyJovSessionFactory::GetInstance().CreateSession(mine, &session) != S_OK) {
          ++failures;
          continue;
        }
        const unsigned int id = session->GetSessionID();
        {
          std::lock_guard<std::mutex> guard(idsLock);
          if (!live.insert(id).second) ++failures;
        }
        CZyJovSession* found = nullptr;
        if (CZyJovSessionFactory::GetInstance().GetSession(static_cast<int>(id), &found) != S_OK || found != session)
          ++failures;
        {
          std::lock_guard<std::mutex> guard(idsLock);
          live.erase(id);
        }
        if (CZyJovSessionFactory::GetInstance().ReleaseSession(&session) != S_OK) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// In a process whose client text is "GUI" an IMAP row is skipped without a line: the IMAP-primary
// user's session has no mailbox, and no password is decrypted.
TEST(JovSession, AGuiProcessSkipsImapRows) {
  // The server (the machine root) first: without it the configuration stays unread, and the next
  // GetInstance reads it again, the client text set back to "TUI" with it.
  CZyVrelSubscriber user = User("mbx.imap.primary");
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  const std::u16string before = config.GetProperty(CZyJovConfig::CLIENT_TYPE);
  config.SetProperty(CZyJovConfig::CLIENT_TYPE, CZyJovConfig::lpszGUI_CLIENT);
  RecordingSink sink;
  CZyJovSession* session = nullptr;
  const HRESULT hr = CZyJovSessionFactory::GetInstance().CreateSession(user, &session);
  config.SetProperty(CZyJovConfig::CLIENT_TYPE, before);
  ASSERT_EQ(hr, S_OK);
  std::vector<CZyJovMailbox*> all;
  session->GetMailboxes(all);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(sink.Count(u"service password"), 0u);
  EXPECT_EQ(sink.Count(u"Unable to initialize mailbox"), 0u);
  CZyJovSessionFactory::GetInstance().ReleaseSession(&session);
}

TEST(JovKelpRows, RecipientRowsAreReadThroughTheirOwnTypes) {
  auto row = [](VARIANT type, VARIANT email, VARIANT display) {
    CQeVariant t(type), e(email), d(display);
    VariantClear(&type);
    VariantClear(&email);
    VariantClear(&display);
    return zy::jov::MakeVariantArray({&t, &e, &d});
  };
  VARIANT empty{};
  struct Case {
    const char* name;
    CQeVariant row;
    bool read;
    LONG type;
    std::u16string address;
  };
  const Case cases[] = {
      {"I2 and text", row(Short(1), Text(u"a@b.c"), Text(u"A")), true, 1, u"a@b.c"},
      {"I4 and text", row(Long(2), Text(u"x@y.z"), Long(5)), true, 2, u"x@y.z"},
      {"empty address", row(Short(0), empty, empty), true, 0, u""},
      {"type as text", row(Text(u"0"), Text(u"a@b.c"), empty), false, 0, u""},
      {"type out of range", row(Long(3), Text(u"a@b.c"), empty), false, 0, u""},
      {"address as number", row(Short(0), Long(42), empty), false, 0, u""},
      {"date type", row(Date(1.0), Text(u"a@b.c"), empty), false, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONG type = -9;
    std::u16string address = u"untouched", display;
    EXPECT_EQ(zy::jov::ReadRecipientRow(c.row, type, address, display), c.read);
    EXPECT_EQ(type, c.read ? c.type : -9);
    EXPECT_EQ(address, c.read ? c.address : u"untouched");
  }
  // A row that is no array of three variants is a shape error, thrown as E_INVALIDARG.
  CQeVariant two = zy::jov::MakeVariantArray({});
  LONG type = 0;
  std::u16string a, d;
  EXPECT_THROW(zy::jov::ReadRecipientRow(two, type, a, d), HRESULT);
  EXPECT_THROW(zy::jov::ReadRecipientRow(CQeVariant(u"text"), type, a, d), HRESULT);
}

// The store mailbox's six values are read only through the member of their column's type.
TEST(JovKelpRows, MailboxValuesAreTypeChecked) {
  auto values = [](std::vector<VARIANT> in) {
    std::vector<CQeVariant> held;
    for (VARIANT& v : in) {
      held.emplace_back(v);
      VariantClear(&v);
    }
    std::vector<const VARIANT*> pointers;
    for (const CQeVariant& v : held) pointers.push_back(&v);
    return zy::jov::MakeVariantArray(pointers);
  };
  VARIANT null{};
  null.vt = VT_NULL;
  zy::jov::MailboxValues read;
  ASSERT_TRUE(zy::jov::ReadMailboxValues(values({Bool(true), Long(512), Long(10), Short(20), null, Bool(false)}), read));
  EXPECT_TRUE(read.mounted);
  EXPECT_EQ(read.size, 512);
  EXPECT_EQ(read.warning, 10);
  EXPECT_EQ(read.receive, 20);
  EXPECT_EQ(read.send, CZyJovQuota::UNLIMITED);
  EXPECT_FALSE(read.notify);
  struct Case {
    const char* name;
    int position;
    VARIANT value;
  };
  const Case wrong[] = {{"mounted as a number", 0, Long(1)},     {"size as text", 1, Text(u"512")},
                        {"warning as a date", 2, Date(2.0)},     {"send as a flag", 4, Bool(true)},
                        {"notify as text", 5, Text(u"true")}};
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.name);
    std::vector<VARIANT> in = {Bool(false), Long(1), Long(1), Long(1), Long(1), Bool(false)};
    VariantClear(&in[static_cast<size_t>(c.position)]);
    VariantCopy(&in[static_cast<size_t>(c.position)], &c.value);
    zy::jov::MailboxValues untouched;
    untouched.size = 77;
    EXPECT_FALSE(zy::jov::ReadMailboxValues(values(in), untouched));
    EXPECT_EQ(untouched.size, 77);
  }
  for (const Case& c : wrong) {
    VARIANT v = c.value;
    VariantClear(&v);
  }
  // Fewer than six values is a shape error.
  EXPECT_THROW(zy::jov::ReadMailboxValues(values({Bool(true)}), read), HRESULT);
}

// A draft that takes over its own life calls ReleaseDraft as a statement: the session forgets the draft
// and the draft lives on, the caller's to end.
TEST(JovSession, ReleaseDraftForgetsTheDraftWithoutDestroyingIt) {
  struct Draft : CZyJovKelpDraftMessage {
    Draft(CZyJovSession* session, bool* gone) : CZyJovKelpDraftMessage(session), gone(gone) {}
    ~Draft() override { *gone = true; }
    bool* gone;
  };
  struct Session : TestSession {
    void Hold(CZyJovDraftMessage* draft) { m_pDraft.reset(draft); }
    bool Holds() const { return m_pDraft != nullptr; }
  };
  bool gone = false;
  Session session;
  auto* draft = new Draft(&session, &gone);
  session.Hold(draft);
  session.ReleaseDraft();
  EXPECT_FALSE(session.Holds());
  EXPECT_FALSE(gone);
  delete draft;
  EXPECT_TRUE(gone);
}

}  // namespace
