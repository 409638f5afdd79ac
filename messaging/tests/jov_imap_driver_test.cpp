// The IMAP back end without an IMAP server: the driver's queue, thread, time limit and stop, the
// mailbox's set-up and credential store, and the folders' driver access, with requests written here
// (one answers, one fails, one throws, one holds until the test lets it go), the testbed's IMAP rows
// through sessions, and a process that exits with a driver running. One testbed server per process;
// the time limit is its setting. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovconfig.h"
#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/text.h"
#include "platform/os/thread_pool.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testsupport/eventually.h"
#include <sqlite3.h>
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"

using namespace jovtest;

namespace {

// What the requests did, in order, from every thread.
class Journal {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return open; });
  }
};

class TestRequest : public CZyJovImapRequest {
 public:
  enum Mode { kAnswer, kFail, kFailSearch, kFailConnection, kThrow, kHold };
  TestRequest(Mode mode, Journal& journal, const std::string& name, Gate* gate = nullptr)
      : CZyJovImapRequest("{test}INBOX"), mode_(mode), journal_(journal), name_(name), gate_(gate) {}
  ~TestRequest() override { journal_.Add(name_ + " freed"); }
  void Run(MAILSTREAM* stream) override {
    ranOn = std::this_thread::get_id();
    sawStream = stream != nullptr;
    journal_.Add(name_ + " run");
    if (mode_ == kFail) SetResult(E_JOV_IMAP_FETCH_FAILED);
    if (mode_ == kFailSearch) SetResult(E_JOV_IMAP_SRCH_FAILED);
    if (mode_ == kFailConnection) SetResult(E_JOV_IMAP_CONNECT_FAILED);
    if (mode_ == kThrow) throw std::runtime_error("toolkit fault");
    if (mode_ == kHold) gate_->Pass();
    journal_.Add(name_ + " done");
  }
  std::thread::id ranOn;
  bool sawStream = true;

 private:
  Mode mode_;
  Journal& journal_;
  std::string name_;
  Gate* gate_;
};

std::unique_ptr<CZyJovImapRequest> Make(TestRequest::Mode mode, Journal& journal, const std::string& name,
                                        Gate* gate = nullptr) {
  return std::make_unique<TestRequest>(mode, journal, name, gate);
}

void SetTimeLimit(LONG ms) {
  CSettara settings(nullptr);
  ASSERT_EQ(settings.SetValue(u"System.Conversations.ImapAccessTimeout", ms), S_OK);
  ASSERT_EQ(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT), ms);
}

size_t Count(const std::vector<std::string>& events, const std::string& event) {
  size_t n = 0;
  for (auto& e : events) n += e == event;
  return n;
}

class JovImap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovimap", u"Pw-0815x");
    ASSERT_EQ(SetDbCredentials(u"jovimap", u"Pw-0815x"), S_OK);
  }
  void SetUp() override { SetTimeLimit(60000); }
};

// A started driver, stopped and joined at the end of the scope.
struct RunningDriver {
  RunningDriver() : driver(new CZyJovImapDriver()) { started = driver->Start(); }
  ~RunningDriver() { Stop(); }
  void Stop() {
    if (driver != nullptr && started == S_OK) CZyJovImapDriver::StopThread(driver, driver->GetTask());
    else delete driver;
    driver = nullptr;
  }
  CZyJovImapDriver* driver;
  HRESULT started;
};

TEST_F(JovImap, RequestsRunInTurnOnTheDriversOwnThread) {
  RecordingSink sink;
  Journal journal;
  RunningDriver d;
  ASSERT_EQ(d.started, S_OK);
  EXPECT_EQ(d.driver->Start(), E_JOV_BAD_METHOD_ENTRY);
  EXPECT_NE(sink.Find(JOV_IMAP_INFO, u" has been started"), u"");

  std::unique_ptr<CZyJovImapRequest> first = Make(TestRequest::kAnswer, journal, "a");
  CZyJovImapRequest* sent = first.get();
  ASSERT_EQ(d.driver->ExecuteRequest(first), S_OK);
  ASSERT_EQ(first.get(), sent) << "the caller's holder owns its request again";
  std::unique_ptr<CZyJovImapRequest> second = Make(TestRequest::kAnswer, journal, "b");
  ASSERT_EQ(d.driver->ExecuteRequest(second), S_OK);
  auto& a = static_cast<TestRequest&>(*first);
  auto& b = static_cast<TestRequest&>(*second);
  EXPECT_NE(a.ranOn, std::this_thread::get_id());
  EXPECT_EQ(a.ranOn, b.ranOn) << "one thread serves the mailbox";
  EXPECT_FALSE(a.sawStream) << "no toolkit in this build: no connection";
  EXPECT_NE(sink.Find(JOV_IMAP_INFO, u"Accessing IMAP stream to {test}INBOX"), u"");

  std::unique_ptr<CZyJovImapRequest> none;
  EXPECT_EQ(d.driver->ExecuteRequest(none), E_INVALIDARG);
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"IMAP request parameter is NULL"), u"");
  EXPECT_FALSE(d.driver->HasFailed());

  d.Stop();
  EXPECT_NE(sink.Find(JOV_IMAP_INFO, u" has been requested to stop"), u"");
  EXPECT_NE(sink.Find(JOV_IMAP_INFO, u" exiting normally"), u"");
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"a run", "a done", "b run", "b done"}));
}

// A request that found nothing answers its own code and the driver goes on; a lost connection and an
// exception in a request (the toolkit's fatal error) fail it: later requests are answered at once, unrun.
TEST_F(JovImap, OnlyAConnectionOrAnExceptionFailsTheDriver) {
  struct Case {
    const char* name;
    TestRequest::Mode mode;
    HRESULT answer;
    bool fails;
    const char16_t* line;
  };
  for (const Case& c : std::vector<Case>{
           {"found nothing", TestRequest::kFail, E_JOV_IMAP_FETCH_FAILED, false, nullptr},
           {"search refused", TestRequest::kFailSearch, E_JOV_IMAP_SRCH_FAILED, false, nullptr},
           {"no connection", TestRequest::kFailConnection, E_JOV_IMAP_CONNECT_FAILED, true,
            u"Connection failed on IMAP request"},
           {"throws", TestRequest::kThrow, E_FAIL, true, u" encountered exception while processing request"},
       }) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Journal journal;
    RunningDriver d;
    ASSERT_EQ(d.started, S_OK);
    std::unique_ptr<CZyJovImapRequest> bad = Make(c.mode, journal, "bad");
    EXPECT_EQ(d.driver->ExecuteRequest(bad), c.answer);
    EXPECT_TRUE(bad) << "it came back";
    EXPECT_EQ(d.driver->HasFailed(), c.fails);
    if (c.line != nullptr) {
      EXPECT_NE(sink.Find(JOV_IMAP_ERROR, c.line), u"");
    }

    std::unique_ptr<CZyJovImapRequest> later = Make(TestRequest::kAnswer, journal, "later");
    EXPECT_EQ(d.driver->ExecuteRequest(later), c.fails ? E_JOV_IMAP_CONNECT_FAILED : S_OK);
    EXPECT_TRUE(later);
    d.Stop();
    EXPECT_EQ(Count(journal.Events(), "later run"), c.fails ? 0u : 1u);
  }
}

// Callers of one driver must not overlap: a second caller while the first waits is told the driver is
// busy and keeps its request; the first still gets its own answer.
TEST_F(JovImap, ASecondCallerWhileTheFirstWaitsIsToldTheDriverIsBusy) {
  SetTimeLimit(10000);  // bounds the wait of a second caller that would queue
  RecordingSink sink;
  Journal journal;
  Gate gate;
  RunningDriver d;
  ASSERT_EQ(d.started, S_OK);
  std::unique_ptr<CZyJovImapRequest> held = Make(TestRequest::kHold, journal, "held", &gate);
  CZyJovImapRequest* sent = held.get();
  HRESULT first = E_UNEXPECTED;
  std::thread caller([&] { first = d.driver->ExecuteRequest(held); });
  EXPECT_TRUE(zy::testsupport::Eventually([&] { return Count(journal.Events(), "held run") == 1; }));

  std::unique_ptr<CZyJovImapRequest> second = Make(TestRequest::kAnswer, journal, "second");
  EXPECT_EQ(d.driver->ExecuteRequest(second), CZyJovImapDriver::kBusy);
  EXPECT_TRUE(second) << "never queued";
  gate.Open();
  caller.join();
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(held.get(), sent) << "the first caller has its own answer";
  EXPECT_FALSE(d.driver->HasFailed());
  EXPECT_EQ(d.driver->ExecuteRequest(second), S_OK) << "free again";
  d.Stop();
  EXPECT_EQ(Count(journal.Events(), "second run"), 1u);
}

// A request that does not come back within the limit: the caller gets the time-out, the driver fails,
// and a stop waits for the running request; the late request is freed by the driver.
TEST_F(JovImap, ATimeOutFailsTheDriverAndTheStopWaitsForTheRunningRequest) {
  RecordingSink sink;
  Journal journal;
  Gate gate;
  SetTimeLimit(200);
  RunningDriver d;
  ASSERT_EQ(d.started, S_OK);
  std::unique_ptr<CZyJovImapRequest> held = Make(TestRequest::kHold, journal, "held", &gate);
  EXPECT_EQ(d.driver->ExecuteRequest(held), E_JOV_IMAP_TIMEOUT_EXCEEDED);
  EXPECT_FALSE(held) << "the caller no longer owns it";
  EXPECT_TRUE(d.driver->HasFailed());
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Timeout exceeded on IMAP request"), u"");
  EXPECT_EQ(sink.Find(JOV_IMAP_ERROR, u"Timeout exceeded on IMAP request").rfind(u"E_JOV_IMAP_TIMEOUT_EXCEEDED", 0), 0u);

  std::unique_ptr<CZyJovImapRequest> later = Make(TestRequest::kAnswer, journal, "later");
  EXPECT_EQ(d.driver->ExecuteRequest(later), E_JOV_IMAP_CONNECT_FAILED);

  // The stop joins the driver's thread: it returns only after the held request ended and was freed.
  std::thread stopper([&] {
    d.Stop();
    journal.Add("stopped");
  });
  gate.Open();
  stopper.join();
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"held run", "held done", "held freed", "stopped"}));
  EXPECT_NE(sink.Find(JOV_IMAP_INFO, u" exiting normally"), u"");
}

TEST_F(JovImap, APoolThatRefusesLeavesTheMailboxWithoutDriverOrFolders) {
  RecordingSink sink;
  TestSession session;
  const size_t old = zy::SetPoolTaskLimit(0);
  {
    CZyJovImapMailbox mailbox(&session);
    EXPECT_EQ(mailbox.Init(u"{MBX-1}", true, true, u"imap.example", u"", u"", u"secret-1", false),
              E_JOV_IMAP_CONNECT_FAILED);
    zy::SetPoolTaskLimit(old);
    EXPECT_EQ(mailbox.GetDriver(), nullptr);
    CZyJovFolder* inbox = nullptr;
    EXPECT_EQ(mailbox.GetFolder(CZyJovMailbox::INBOX, &inbox), E_JOV_NOT_FOUND);
    EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Unable to start IMAP driver for mailbox imapmbx[store=imap.example"), u"");
    // The credential stays until the mailbox goes.
    EXPECT_EQ(CZyJovImapCredentialStore::GetInstance()->GetPassword("imap.example", "MBX-1"), "secret-1");
  }
  zy::SetPoolTaskLimit(old);
  EXPECT_EQ(CZyJovImapCredentialStore::GetInstance()->GetPassword("imap.example", "MBX-1"), "");
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Password unavailable for account MBX-1@imap.example"), u"");
  for (auto& [level, line] : sink.Lines()) EXPECT_EQ(line.find(u"secret-1"), std::u16string::npos) << zy::ToU8(line);
}

TEST_F(JovImap, TheMailboxNameNamesServerPortAndLogin) {
  RecordingSink sink;
  TestSession session;
  struct Case {
    const char* name;
    const char16_t* server;
    const char16_t* account;
    bool ssl;
    HRESULT result;
    std::string mailboxName;  // when set up
    std::string login;        // the credential store's user
    std::string password;     // what it answers for it
  };
  for (const Case& c : std::vector<Case>{
           {"mailbox logs in itself", u"mail.example", u"", false, S_OK,
            "{mail.example:143/imap/tls-sslv23/user=\"MBX-2\"}INBOX", "MBX-2", "mailbox-pw"},
           {"service account with domain", u"mail.example", u"corp\\svc", true, S_OK,
            "{mail.example:993/imap/ssl/user=\"corp/svc/MBX-2\"}INBOX", "corp/svc/MBX-2", "service-pw"},
           {"address literal", u"[::1]", u"svc", false, S_OK, "{[::1]:143/imap/tls-sslv23/user=\"svc/MBX-2\"}INBOX",
            "svc/MBX-2", "service-pw"},
           {"server adds a flag", u"mail.example/novalidate-cert", u"", true, E_JOV_IMAP_CONNECT_FAILED, "", "", ""},
           {"server ends the host part", u"evil.example:1}x", u"", false, E_JOV_IMAP_CONNECT_FAILED, "", "", ""},
           {"login ends the quote", u"mail.example", u"svc\"/novalidate-cert", true, E_JOV_IMAP_CONNECT_FAILED, "",
            "", ""},
           {"no server", u"", u"", false, E_JOV_IMAP_CONNECT_FAILED, "", "", ""},
           {"login over the toolkit's 64 bytes", u"mail.example", u"a-service-account-whose-name-is-rather-long-indeed-and-longer",
            true, E_JOV_IMAP_CONNECT_FAILED, "", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    CZyJovImapMailbox mailbox(&session);
    EXPECT_EQ(mailbox.Init(u"{MBX-2}", false, true, c.server, c.account, u"service-pw", u"mailbox-pw", c.ssl), c.result);
    EXPECT_EQ(mailbox.GetMailboxName(), c.mailboxName);
    if (c.result == S_OK) {
      ASSERT_NE(mailbox.GetDriver(), nullptr);
      EXPECT_EQ(CZyJovImapCredentialStore::GetInstance()->GetPassword(zy::ToU8(c.server), c.login), c.password);
      EXPECT_EQ(mailbox.GetMailboxType(), CZyJovMailbox::MBX_TYPE_IMAP);
    } else {
      EXPECT_EQ(mailbox.GetDriver(), nullptr);
      EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Unable to construct login string for imapmbx[store="), u"");
    }
  }
  for (auto& [level, line] : sink.Lines()) {
    EXPECT_EQ(line.find(u"service-pw"), std::u16string::npos) << zy::ToU8(line);
    EXPECT_EQ(line.find(u"mailbox-pw"), std::u16string::npos) << zy::ToU8(line);
  }
}

TEST_F(JovImap, AMailboxHasItsFoldersTextsAndNoQuotaChanges) {
  CZyVrelSubscriber subscriber;
  TestSession session(&subscriber);
  CZyJovImapMailbox mailbox(&session);
  ASSERT_EQ(mailbox.Init(u"{MBX-3}", true, true, u"mail.example", u"", u"", u"pw", false), S_OK);
  EXPECT_TRUE(mailbox.IsPrimary());
  std::u16string text;
  mailbox.ToString(text);
  EXPECT_EQ(text, u"imapmbx[store=mail.example name={MBX-3}@mail.example (imap) login=MBX-3] in session[id=0 alias=]");

  CZyJovFolder* inbox = nullptr;
  CZyJovFolder* trash = nullptr;
  ASSERT_EQ(mailbox.GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  ASSERT_EQ(mailbox.GetFolder(CZyJovMailbox::TRASH, &trash), S_OK);
  EXPECT_EQ(trash->GetName(), CZyJovMailbox::TRASH);
  EXPECT_EQ(dynamic_cast<CZyJovImapFolder&>(*inbox).GetDriver(), mailbox.GetDriver());
  std::u16string inboxText, trashText;
  inbox->ToString(inboxText);
  trash->ToString(trashText);
  EXPECT_EQ(inboxText, u"imapfolder[login={mail.example:143/imap/tls-sslv23/user=\"MBX-3\"}INBOX] in " + text);
  EXPECT_EQ(trashText, inboxText);
  EXPECT_EQ(inbox->DeleteAll(), E_JOV_NOT_SUPPORTED);

  CZyJovQuota quota(1, 2, 3);
  EXPECT_EQ(mailbox.SetQuota(quota), E_JOV_NOT_SUPPORTED);
  EXPECT_EQ(mailbox.SetNotificationEnabled(true), E_JOV_NOT_SUPPORTED);
  EXPECT_FALSE(mailbox.IsNotificationEnabled());

  // Unmounted: no folders. A folder of a mailbox of another kind cannot reach a driver.
  CZyJovImapMailbox unmounted(&session);
  ASSERT_EQ(unmounted.Init(u"{MBX-4}", false, false, u"mail.example", u"", u"", u"pw", false), S_OK);
  EXPECT_EQ(unmounted.GetFolder(CZyJovMailbox::INBOX, &inbox), E_JOV_NOT_FOUND);
  TestMailbox other(&session);
  CZyJovImapFolder stray(CZyJovMailbox::INBOX, "{x}INBOX", &other);
  EXPECT_THROW(stray.GetDriver(), std::bad_cast);
}

TEST_F(JovImap, TheTrashExpungesThroughTheDriverAndAFailedDriverFailsTheMailbox) {
  RecordingSink sink;
  TestSession session;
  // A mailbox without a driver (never set up).
  CZyJovImapMailbox bare(&session);
  CZyJovImapFolder bareInbox(CZyJovMailbox::INBOX, "{x}INBOX", &bare);
  CZyJovImapTrashFolder bareTrash("{x}INBOX", &bare, &bareInbox);
  EXPECT_EQ(bareTrash.DeleteAll(), E_JOV_IMAP_SRCH_FAILED);
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Unable to access the mailbox IMAP driver on behalf of trash folder imapfolder"), u"");

  // No connection in this build: the expunge fails the driver, and so the mailbox.
  CZyJovImapMailbox mailbox(&session);
  ASSERT_EQ(mailbox.Init(u"{MBX-5}", true, true, u"mail.example", u"", u"", u"pw", false), S_OK);
  CZyJovFolder* trash = nullptr;
  ASSERT_EQ(mailbox.GetFolder(CZyJovMailbox::TRASH, &trash), S_OK);
  EXPECT_EQ(trash->DeleteAll(), E_JOV_IMAP_CONNECT_FAILED);
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Connection attempt to IMAP server at {mail.example:143/imap/tls-sslv23/user=\"MBX-5\"}INBOX failed"), u"");
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Connection failed on IMAP request"), u"");
  EXPECT_NE(sink.Find(JOV_IMAP_ERROR, u"Unable to expunge folder imapfolder"), u"");
  EXPECT_TRUE(mailbox.GetDriver()->HasFailed());

  // A held request times out; the mailbox's later requests fail at once.
  Journal journal;
  Gate gate;
  SetTimeLimit(100);
  CZyJovImapMailbox slow(&session);
  ASSERT_EQ(slow.Init(u"{MBX-6}", true, true, u"mail.example", u"", u"", u"pw", false), S_OK);
  std::unique_ptr<CZyJovImapRequest> held = Make(TestRequest::kHold, journal, "held", &gate);
  EXPECT_EQ(slow.GetDriver()->ExecuteRequest(held), E_JOV_IMAP_TIMEOUT_EXCEEDED);
  ASSERT_EQ(slow.GetFolder(CZyJovMailbox::TRASH, &trash), S_OK);
  EXPECT_EQ(trash->DeleteAll(), E_JOV_IMAP_CONNECT_FAILED);
  gate.Open();  // the mailbox's end waits for the held request
}

// Two mailboxes of one login on one server: two drivers and threads, two credential entries; the first
// mailbox's end leaves the password to the second.
TEST_F(JovImap, TwoMailboxesHaveTheirOwnDriversAndShareTheCredential) {
  TestSession session;
  CZyJovImapCredentialStore* store = CZyJovImapCredentialStore::GetInstance();
  auto first = std::make_unique<CZyJovImapMailbox>(&session);
  CZyJovImapMailbox second(&session);
  ASSERT_EQ(first->Init(u"{MBX-7}", true, true, u"two.example", u"", u"", u"first-pw", false), S_OK);
  ASSERT_EQ(second.Init(u"{MBX-7}", true, true, u"two.example", u"", u"", u"second-pw", false), S_OK);
  ASSERT_NE(first->GetDriver(), second.GetDriver());
  EXPECT_EQ(store->GetPassword("two.example", "MBX-7"), "first-pw");

  Journal journal;
  std::unique_ptr<CZyJovImapRequest> one = Make(TestRequest::kAnswer, journal, "one");
  std::unique_ptr<CZyJovImapRequest> two = Make(TestRequest::kAnswer, journal, "two");
  HRESULT hrOne = E_FAIL;
  std::thread caller([&] { hrOne = first->GetDriver()->ExecuteRequest(one); });
  EXPECT_EQ(second.GetDriver()->ExecuteRequest(two), S_OK);
  caller.join();
  EXPECT_EQ(hrOne, S_OK);
  EXPECT_NE(static_cast<TestRequest&>(*one).ranOn, static_cast<TestRequest&>(*two).ranOn);

  first.reset();
  EXPECT_EQ(store->GetPassword("two.example", "MBX-7"), "second-pw");
  std::unique_ptr<CZyJovImapRequest> again = Make(TestRequest::kAnswer, journal, "again");
  EXPECT_EQ(second.GetDriver()->ExecuteRequest(again), S_OK) << "the other mailbox's driver is untouched";
}

// The directory record of the testbed user with that alias.
CZyVrelSubscriber User(const std::string& alias) {
  const auto id = zy::dbtest::ReadOne("SELECT ObjectId FROM tbl_User WHERE Alias = '" + alias + "'");
  std::vector<CZyVrelSubscriber> users;
  if (id) CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(*id)), users);
  if (users.size() != 1) throw std::runtime_error("no user " + alias);
  return users.front();
}

// The testbed's IMAP rows (SSL required, a service account, its password encrypted with the root's
// data key): the session holds an IMAP mailbox with its driver and folders, and the login's password
// waits in the credential store until the session goes.
TEST_F(JovImap, AnImapRowGivesTheSessionAnImapMailbox) {
  RecordingSink sink;
  struct Case {
    const char* alias;
    size_t mailboxes;
    bool imapIsPrimary;
    std::string account;
    std::string password;
  };
  for (const Case& c : std::vector<Case>{{"mbx.imap.primary", 1, true, "svc.imap.primary", "Imap-Pw.2"},
                                         {"mbx.imap", 2, false, "svc.imap", "Imap-Pw.1"}}) {
    SCOPED_TRACE(c.alias);
    CZyVrelSubscriber user = User(c.alias);
    CZyJovSession* session = nullptr;
    ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
    std::vector<CZyJovMailbox*> all;
    session->GetMailboxes(all);
    ASSERT_EQ(all.size(), c.mailboxes);
    CZyJovImapMailbox* imap = nullptr;
    for (CZyJovMailbox* m : all) {
      if (m->GetMailboxType() == CZyJovMailbox::MBX_TYPE_IMAP) imap = static_cast<CZyJovImapMailbox*>(m);
    }
    ASSERT_NE(imap, nullptr);
    CZyJovMailbox* primary = nullptr;
    ASSERT_EQ(session->GetPrimaryMailbox(&primary), S_OK);
    EXPECT_EQ(primary == imap, c.imapIsPrimary);

    const std::string prefix = "{localhost:993/imap/ssl/user=\"", suffix = "\"}INBOX";
    const std::string& mailboxName = imap->GetMailboxName();
    ASSERT_EQ(mailboxName.rfind(prefix, 0), 0u) << mailboxName;
    ASSERT_EQ(mailboxName.substr(mailboxName.size() - suffix.size()), suffix) << mailboxName;
    const std::string login = mailboxName.substr(prefix.size(), mailboxName.size() - prefix.size() - suffix.size());
    EXPECT_EQ(login.rfind(c.account + "/", 0), 0u) << "the service account on behalf of the mailbox";
    CZyJovImapCredentialStore* store = CZyJovImapCredentialStore::GetInstance();
    EXPECT_EQ(store->GetPassword("localhost", login), c.password) << login;
    CZyJovFolder* inbox = nullptr;
    ASSERT_EQ(imap->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
    EXPECT_NE(dynamic_cast<CZyJovImapFolder&>(*inbox).GetDriver(), nullptr);

    ASSERT_EQ(CZyJovSessionFactory::GetInstance().ReleaseSession(&session), S_OK);
    EXPECT_EQ(store->GetPassword("localhost", login), "") << "the mailbox's entry went with it";
  }
  for (auto& [level, line] : sink.Lines()) EXPECT_EQ(line.find(u"Imap-Pw."), std::u16string::npos) << zy::ToU8(line);
}

// Sets a user's text-to-speech flag in the directory database, and puts the old value back.
class TextToSpeech {
 public:
  TextToSpeech(const std::string& alias, bool on) : alias_(alias) {
    old_ = zy::dbtest::ReadOne("SELECT EnableTts FROM tbl_User WHERE Alias = '" + alias + "'");
    Set(on ? "1" : "0");
  }
  ~TextToSpeech() { Set(old_ ? *old_ : "NULL"); }

 private:
  void Set(const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(zy::dbtest::Server().layout().directoryDb.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const std::string sql = "UPDATE tbl_User SET EnableTts = " + value + " WHERE Alias = '" + alias_ + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string alias_;
  std::optional<std::string> old_;
};

// A user without text-to-speech gets no IMAP mailbox (nothing could read its texts aloud); the
// message-store row beside it stays.
TEST_F(JovImap, AnImapRowIsSkippedWhenTheUserHasNoTextToSpeech) {
  for (bool tts : {true, false}) {
    SCOPED_TRACE(tts ? "text-to-speech on" : "text-to-speech off");
    TextToSpeech setting("mbx.imap", tts);
    CZyVrelSubscriber user = User("mbx.imap");
    CZyJovSession* session = nullptr;
    ASSERT_EQ(CZyJovSessionFactory::GetInstance().CreateSession(user, &session), S_OK);
    std::vector<CZyJovMailbox*> all;
    session->GetMailboxes(all);
    size_t imap = 0;
    for (CZyJovMailbox* m : all) imap += m->GetMailboxType() == CZyJovMailbox::MBX_TYPE_IMAP;
    EXPECT_EQ(all.size(), tts ? 2u : 1u);
    EXPECT_EQ(imap, tts ? 1u : 0u);
    ASSERT_EQ(CZyJovSessionFactory::GetInstance().ReleaseSession(&session), S_OK);
  }
}

// A process through the shared library that exits with a session whose IMAP driver runs: at unload
// the driver stops and its thread ends first, then the session and its mailbox go (the credential
// leaves the store), and the logger, which closes last, still writes all of it.
TEST_F(JovImap, TheProcessEndsWithItsDriverSessionAndLoggerStoppedInOrder) {
  const auto user = zy::dbtest::ReadOne("SELECT ObjectId FROM tbl_User WHERE Alias = 'mbx.imap.primary'");
  ASSERT_TRUE(user.has_value());
  zy::testsupport::TempDir logs("imapexit");
  const auto child = zy::testsupport::SpawnAndCapture({ZY_IMAP_EXIT_CHILD, *user, logs.path()});
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
  const size_t at = child.out.find("log file: ");
  ASSERT_NE(at, std::string::npos) << child.out;
  const std::string file = child.out.substr(at + 10, child.out.find('\n', at) - at - 10);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const size_t stopping = log.find(" has been requested to stop");
  const size_t exited = log.find(" exiting normally");
  const size_t mailboxGoes = log.find("CZyJovImapMailbox::~CZyJovImapMailbox entered.");
  const size_t credentialGoes = log.find(" has been removed from cache.");
  ASSERT_NE(stopping, std::string::npos) << log;
  ASSERT_NE(exited, std::string::npos) << log;
  ASSERT_NE(mailboxGoes, std::string::npos) << log;
  ASSERT_NE(credentialGoes, std::string::npos) << log;
  // (The stop's own line may follow the thread's last one: it is written after the stop is queued.)
  EXPECT_LT(exited, mailboxGoes) << "the driver's thread ends before the sessions go";
  EXPECT_LT(mailboxGoes, credentialGoes);
  EXPECT_EQ(log.find("Imap-Pw."), std::string::npos);
}

}  // namespace
