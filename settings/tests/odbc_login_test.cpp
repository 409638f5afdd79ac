// The service side's trial login for real: unixODBC with PostgreSQL's ODBC driver against a
// temporary cluster on loopback, named through the library's settings as a deployment names its
// own driver and instance; and the service role of the connection layer that reaches it, with
// subscribers of this library as its clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "settings/changewatch.h"
#include "settings/chw_trace.h"
#include "settings/dbevent_conn_mgr.h"
#include "settings/odbc_login.h"
#include "settings/tests/pg_cluster.h"
#include "settings/tests/registry_setting.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"

using chw::test::PgCluster;

namespace {

// As a signed 32-bit value this is negative, so a refused login also passes the tests that only
// ask for a result below 0. It differs from the codes expected further down for a missing database
// and for a user name that is too long.
constexpr int32_t kOdbcError = static_cast<int32_t>(0x80DBFFFFu);
// Holds the characters that have a meaning in an ODBC connection string: a semicolon ends an
// attribute and a closing brace ends a braced value. It must stay equal to the password written
// out in the CREATE ROLE statement for "tricky".
constexpr char kTrickyPassword[] = "pa;ss}w{o=rd";

// One cluster serves the whole suite, because making and starting it is slow, while root_ is made
// anew for each test. That is why SetUp writes the driver, server and port settings again every
// time. The tests must leave the roles and the database as they found them, since the next test
// uses the same ones.
class OdbcLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The driver is registered for this process alone, and keeps no communication log.
    char folder[] = "/tmp/chwodbc.XXXXXX";
    // unixODBC looks for odbcinst.ini in the folder that ODBCSYSINI names, so the file is written
    // and the variable set before any test connects.
    if (mkdtemp(folder) != nullptr) {
      odbcFolder_ = folder;
      std::ofstream ini(odbcFolder_ + "/odbcinst.ini");
      ini << "[PostgreSQL ANSI]\nDriver=psqlodbca.so\nCommLog=0\nDebug=0\n";
      odbcSysIni_.emplace("ODBCSYSINI", odbcFolder_);
    }
    cluster_ = new PgCluster();
    // A suite set-up that returns early does not stop the tests by itself; ok_ stays false and
    // SetUp then fails each test with the cluster's error text.
    if (!cluster_->Ok()) return;
    // The chain stops at the first statement that fails. The database name is quoted because
    // PostgreSQL folds unquoted names to lower case: it would be created as orvanedyndb, and a
    // login to OrvaneDynDb would not find it.
    ok_ = cluster_->Sql("CREATE ROLE dynuser LOGIN PASSWORD 'dyn-pw'") &&
          cluster_->Sql("CREATE ROLE tricky LOGIN PASSWORD 'pa;ss}w{o=rd'") &&
          cluster_->Sql("CREATE DATABASE \"OrvaneDynDb\"");
  }
  static void TearDownTestSuite() {
    // Deleting the object stops the server and removes its folder. The error code passed to
    // remove_all below keeps a failed clean-up from throwing.
    delete cluster_;
    cluster_ = nullptr;
    std::error_code ec;
    if (!odbcFolder_.empty()) std::filesystem::remove_all(odbcFolder_, ec);
    odbcSysIni_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(cluster_->Ok()) << cluster_->Error();
    ASSERT_TRUE(ok_) << "the roles and the database could not be made";
    SetText(u"OdbcDriver", u"PostgreSQL ANSI");
    SetText(u"OdbcLocalServer", u"127.0.0.1");
    SetPort(static_cast<DWORD>(cluster_->Port()));
  }

  void SetText(const char16_t* name, const std::u16string& value) {
    HKEY key = Key();
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  void SetPort(DWORD port) {
    HKEY key = Key();
    RegSetValueExW(key, u"OdbcPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    RegCloseKey(key);
  }
  // Opens the key, or creates it when this is the first setting of the test. The caller owns the
  // handle and closes it.
  static HKEY Key() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }

  zy::TempMachineRoot root_;
  static PgCluster* cluster_;
  static bool ok_;
  static std::string odbcFolder_;
  // Static and optional, so that the variable is set once by the suite set-up, lasts through all
  // tests and is put back by reset() in the tear-down.
  static std::optional<zy::testsupport::ScopedEnv> odbcSysIni_;
};

std::string OdbcLoginTest::odbcFolder_;
std::optional<zy::testsupport::ScopedEnv> OdbcLoginTest::odbcSysIni_;

PgCluster* OdbcLoginTest::cluster_ = nullptr;
bool OdbcLoginTest::ok_ = false;

TEST_F(OdbcLoginTest, RightAndWrongLogins) {
  // The last two cases belong together. If the password went into the connection string
  // unprotected, it would end at its first semicolon and the server would see only "pa"; the last
  // case proves that "pa" alone is refused, so the case before it can pass only when the whole
  // password arrives.
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {"right login", "dynuser", "dyn-pw", true},
      {"wrong password", "dynuser", "nope", false},
      {"unknown user", "nobody-here", "dyn-pw", false},
      {"empty user and password", "", "", false},
      {"a password with ; } { = in it", "tricky", kTrickyPassword, true},
      {"the same password cut at its ;", "tricky", "pa", false},
  };
  for (const Case& c : cases) {
    COdbcConnection connection;
    int32_t result = connection.Connect(nullptr, "OrvaneDynDb", c.user, c.password);
    // 0 and 1 are SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; a driver may attach a notice to a good
    // login, so both count as accepted.
    if (c.accepted) {
      EXPECT_TRUE(result == 0 || result == 1) << c.name << ": " << std::hex << result;
    } else {
      EXPECT_EQ(result, kOdbcError) << c.name;
    }
    // Disconnect has to answer 0 after a refused login as well, when there is no open session to
    // end.
    EXPECT_EQ(connection.Disconnect(), 0);
  }
}

TEST_F(OdbcLoginTest, ValuesStayInsideTheirBraces) {
  COdbcConnection connection;
  // An attempt to add attributes through the password is only a wrong password.
  EXPECT_EQ(connection.Connect("", "OrvaneDynDb", "dynuser", "x};UID=postgres;PWD={super-pw"), kOdbcError);
  // Inside a braced value a closing brace is written twice, so the x} of the password becomes x}}
  // and the value runs on to the final single brace. An opening brace stays as it is. The text
  // uses the superuser's real password, so if the added UID and PWD took effect, the login would
  // succeed and the check above would fail.
  EXPECT_STREQ(connection.LoginText(),
               ("DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;Port=" + std::to_string(cluster_->Port()) +
                ";Database=OrvaneDynDb;UID=dynuser;PWD={x}};UID=postgres;PWD={super-pw};")
                   .c_str());
}

TEST_F(OdbcLoginTest, ServerNamesAndTexts) {
  // These names all mean the local server, upper case included, and are replaced by the
  // OdbcLocalServer setting, which SetUp made 127.0.0.1.
  for (const char* local : {"LOCALHOST", ".", ""}) {
    COdbcConnection connection;
    EXPECT_GE(connection.Connect(local, "OrvaneDynDb", "dynuser", "dyn-pw"), 0) << local;
    EXPECT_NE(std::string(connection.TrustedText()).find("SERVER=127.0.0.1;"), std::string::npos);
  }
  COdbcConnection other;
  // Only a lone dot means the local server; two dots pass through unchanged as a server name. The
  // result is ignored because just the texts matter here.
  other.Connect("..", "OrvaneDynDb", "dynuser", "dyn-pw");
  EXPECT_NE(std::string(other.TrustedText()).find("SERVER=..;"), std::string::npos);
  EXPECT_NE(std::string(other.TrustedText()).find(";Trusted_Connection=yes;"), std::string::npos);

  COdbcConnection noDatabase;
  EXPECT_EQ(noDatabase.Connect(nullptr, nullptr, "dynuser", "dyn-pw"), static_cast<int32_t>(0x80004001u));
  EXPECT_NE(OdbcEnvironmentHandle(), nullptr) << "the environment was made first";

  COdbcConnection tooLong;
  std::string longUser(200, 'u');
  // 200 characters are more than the login accepts. The call reports an invalid argument instead
  // of cutting the name short and trying a different user.
  EXPECT_EQ(tooLong.Connect(nullptr, "OrvaneDynDb", longUser.c_str(), "p"), static_cast<int32_t>(0x80070057u));
}

TEST_F(OdbcLoginTest, HalfALoginAndNoLogin) {
  // A user without a password: the empty text fails, and no trusted attempt follows.
  COdbcConnection half;
  EXPECT_LT(half.Connect(nullptr, "OrvaneDynDb", "dynuser", nullptr), 0);
  // An empty login text shows that the user name alone was not put into a connection string.
  EXPECT_STREQ(half.LoginText(), "");
  // Neither, and no credential store beside the module: the trusted text is tried after the empty one.
  COdbcConnection none;
  EXPECT_LT(none.Connect(nullptr, "OrvaneDynDb", nullptr, nullptr), 0);
  EXPECT_STREQ(none.LoginText(), "");
}

// The service side answers a start request with the trial login's result.
TEST_F(OdbcLoginTest, StartRequestIsAnsweredWithTheLoginResult) {
  struct Case {
    const char* password;
    bool accepted;
  } cases[] = {{"dyn-pw", true}, {"wrong", false}};
  std::vector<std::u16string> trace;
  static std::vector<std::u16string>* sink;
  sink = &trace;
  // The lambda captures nothing, so it can be used as a plain function pointer; it reaches the
  // local vector through the static pointer. The setter must be undone before the vector goes
  // away.
  std::optional<zy::testsupport::ScopedSetter<chw::TraceSink>> useSink(
      std::in_place, chw::ChwSetTraceSink, [](LONG, const char16_t* text) { sink->emplace_back(text); });
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto manager = std::make_unique<CDbEventConnMgr>();
    CConnection* accepted = manager->Primary();
    // One end of the pair becomes the manager's primary connection, marked as accepted, so the
    // request is handled as if a client had sent it, without a listener or a receive thread. The
    // test closes only the other end itself.
    accepted->Init(pair[0]);
    accepted->m_role.store(kRoleAccepted);
    CDbEventBlock request;
    request.m_control = DBEVENT_CONTROL_START_REQUEST;
    std::memcpy(request.m_data1, "dynuser", 8);
    // The lengths count the terminating null: "dynuser" is 7 characters and 8 bytes.
    request.m_data1Length = 8;
    std::memcpy(request.m_data2, c.password, std::strlen(c.password) + 1);
    request.m_data2Length = static_cast<uint32_t>(std::strlen(c.password) + 1);
    std::strcpy(request.m_clientName, "Svc.exe(12) : 34");
    // Serialize comes last, since the image is built from the fields filled in above.
    ASSERT_EQ(request.Serialize(), S_OK);
    ASSERT_EQ(manager->ConnectionNotify(accepted, request), S_OK);
    EXPECT_STREQ(accepted->m_name, "Svc.exe(12) : 34");
    unsigned char frame[12 + 84];
    // The answer is a 12-byte header and an 84-byte image, 96 bytes in all. A stream may deliver
    // them in pieces, so MSG_WAITALL holds the call until they are all there.
    ASSERT_EQ(recv(pair[1], frame, sizeof frame, MSG_WAITALL), static_cast<ssize_t>(sizeof frame));
    CDbEventBlock response;
    ASSERT_TRUE(response.Deserialize(frame + 12, 84));
    EXPECT_EQ(response.m_control, DBEVENT_CONTROL_START_RESPONSE);
    ASSERT_EQ(response.m_data1Length, 4u);
    int32_t result;
    std::memcpy(&result, response.m_data1, 4);
    if (c.accepted) {
      EXPECT_GE(result, 0);
      EXPECT_EQ(accepted->m_state.load(), kStateAuthenticated);
    } else {
      EXPECT_EQ(result, kOdbcError);
      EXPECT_EQ(accepted->m_state.load(), kStateClosed) << "refused: closed after the answer";
    }
    close(pair[1]);
  }
  // The sink is taken out before the trace is read, so no further line can be added during the
  // loop. The accepted password must not appear in any traced line.
  useSink.reset();
  for (const auto& line : trace) EXPECT_EQ(line.find(u"dyn-pw"), std::u16string::npos) << zy::ToU8(line);
}

// The service role end to end: a listening primary (role 2) accepts two subscribers, answers each
// start request through its trial login, keeps their registrations in the map, drops a refused
// client, and Close() leaves no accepted connection behind.
TEST_F(OdbcLoginTest, ServiceRoleAcceptsAndAnswersItsClients) {
  using zy::testsupport::Eventually;
  const char16_t* key = u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch";
  // Written before the service and its clients exist, so these values are in place whenever either
  // of them reads its settings.
  ASSERT_TRUE(chw::test::SetDword(key, u"ConnectRetryMs", 50));
  ASSERT_TRUE(chw::test::SetDword(key, u"AuthWaitMs", 5000));

  auto service = std::make_unique<CDbEventConnMgr>();
  ASSERT_EQ(service->Init(), S_OK);
  CConnection* primary = service->Primary();
  unsigned short port = 0;
  {
    const int s = primary->m_socket.fd();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname
    // then tells which, and the subscribers connect to it. Init has already made the socket, so
    // only bind and listen are left to do.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(s, 8), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
  }
  // Role and state are set by hand before the receive thread starts, so that it finds a listening
  // primary from its beginning.
  primary->m_role.store(kRoleAccepted);
  primary->SetState(kStateAuthenticated);
  ASSERT_EQ(service->StartReceiveThread(), S_OK);

  char user[] = "dynuser", password[] = "dyn-pw", wrong[] = "wrong";
  auto first = std::make_unique<CChangewatch>();
  auto second = std::make_unique<CChangewatch>();
  ASSERT_EQ(first->Connect(nullptr, port, user, password), S_OK) << "the start response came back";
  ASSERT_EQ(second->Connect(nullptr, port, user, password), S_OK);

  auto accepted = service->AcceptedSnapshot();
  ASSERT_EQ(accepted.size(), 2u);
  const std::string clientName = std::string(program_invocation_short_name).substr(0, 32) + "(" +
                                 std::to_string(getpid()) + ") : ";
  for (const auto& connection : accepted) {
    EXPECT_EQ(connection->m_role.load(), kRoleAccepted);
    EXPECT_EQ(connection->m_state.load(), kStateAuthenticated);
    // rfind with position 0 is a test for a prefix. Only 31 characters are compared, as a long
    // program name may not fit whole: a program called "svc_test" with process id 4711 gives
    // "svc_test(4711) : ", which is compared in full.
    EXPECT_EQ(std::string(connection->m_name).rfind(clientName.substr(0, 31), 0), 0u)
        << "named from its start request: " << connection->m_name;
  }
  // Drops the snapshot, so nothing below holds on to connections that the service is about to
  // close and free.
  accepted.clear();

  constexpr auto kEvent = OrvaneDynDb::eDbEvent_TableModify_User;
  ASSERT_EQ(first->Register(kEvent), S_OK);
  ASSERT_EQ(second->Register(kEvent), S_OK);
  // Register returns before the service has necessarily handled the frame, so the count is polled
  // rather than read once.
  EXPECT_TRUE(Eventually([&] { return service->SubscriberCount(kEvent) == 2; }));
  ASSERT_EQ(first->Unregister(kEvent), S_OK);
  EXPECT_TRUE(Eventually([&] { return service->SubscriberCount(kEvent) == 1; }));

  // A client of our own on the service's port, once the service has accepted it beside the two.
  auto rawClient = [&] {
    // The lambda returns a value, so it can use only EXPECT; ASSERT needs a function returning
    // void. It waits for exactly 3 connections, so the two subscribers must be the only others
    // when it is called.
    zy::UniqueFd raw(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(connect(raw.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(Eventually([&] { return service->AcceptedSnapshot().size() == 3; }));
    return raw;
  };
  // A connection whose first frame is a registration, not its start request, subscribes to nothing:
  // that frame is taken as its login, which it is not, and the connection is closed and freed.
  {
    // The descriptor stays open to the end of the block, so the count can fall back to 2 only
    // because the service closed its side, not because the client hung up.
    const zy::UniqueFd raw = rawClient();
    CDbEventBlock registration;
    registration.m_control = DBEVENT_CONTROL_REGISTER;
    registration.m_eventType = kEvent;
    ASSERT_EQ(registration.Serialize(), S_OK);
    unsigned char frame[kDbEventFrameHeaderSize + kDbEventMaxImage];
    BuildFrameHeader(registration.m_length, frame);
    std::memcpy(frame + kDbEventFrameHeaderSize, registration.m_data, registration.m_length);
    const size_t size = kDbEventFrameHeaderSize + registration.m_length;
    ASSERT_EQ(send(raw.get(), frame, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    EXPECT_TRUE(Eventually([&] { return service->AcceptedSnapshot().size() == 2; }));
    // The one left is the second subscriber's registration; the first has unregistered above.
    EXPECT_EQ(service->SubscriberCount(kEvent), 1u);
  }

  // A refused login: the answer goes out, then the connection is closed and freed.
  auto refused = std::make_unique<CChangewatch>();
  EXPECT_EQ(refused->Connect(nullptr, port, user, wrong), E_ACCESSDENIED);
  EXPECT_TRUE(Eventually([&] { return service->AcceptedSnapshot().size() == 2; }));
  // A client that sends out-of-band data (the exception set) is closed and freed too.
  {
    const zy::UniqueFd raw = rawClient();
    ASSERT_EQ(send(raw.get(), "!", 1, MSG_OOB), 1);
    EXPECT_TRUE(Eventually([&] { return service->AcceptedSnapshot().size() == 2; }));
  }

  // The clients are still alive here and the second is still registered, so the empty snapshot and
  // the count of 0 are the work of Close itself. The clients are released only afterwards.
  EXPECT_EQ(service->Close(), S_OK);
  EXPECT_TRUE(service->AcceptedSnapshot().empty());
  EXPECT_EQ(service->SubscriberCount(kEvent), 0u);
  EXPECT_EQ(primary->m_state.load(), kStateClosed);
  refused.reset();
  first.reset();
  second.reset();
  EXPECT_EQ(service->Term(), S_OK);
}

}  // namespace
