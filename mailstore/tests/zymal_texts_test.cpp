// The layer's own texts as a reader of its diagnostics sees them (through the diagnostic sink), and
// its performance counters as the collector reads them (perfdump, over the counters' sections):
// against the testbed's store, nginx and the scripted content peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/perf_counters.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/streams/zymal_http_stream.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "testbed/content_server.h"
#include "testbed/smtp_peer.h"
#include "testsupport/scoped.h"
#include "testsupport/spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace zymaltest;

// Runs mailbox, stream and delivery calls while a recording sink keeps the lines they write, then
// compares flags and wording. P() starts the peers on first use, and StopPeers ends them after the
// last test. The fixture points the content prefix at nginx before each test, and tests that need
// scripted answers point it at the fault peer themselves. Because the sink records all flags, a
// test clears lines_ just before a call it wants to look at alone. Counters are judged by the
// difference between two perfdump runs around an action.
constexpr const char16_t* kStore1 = u"OrvaneMbxDb1";

struct Peers {
  std::unique_ptr<zy::testbed::ContentServer> nginx;
  std::unique_ptr<zy::testbed::FaultPeer> faults;
  std::unique_ptr<zy::testbed::SmtpPeer> smtp;
};
// Builds the peers once, on the first call, and keeps them through a pointer that is not deleted,
// so no destructor runs during static destruction. The servers end in StopPeers, which resets each
// unique_ptr; after that P() still returns the struct, with empty pointers.
Peers& P() {
  static Peers* peers = [] {
    auto* p = new Peers;
    const auto& root = Server().root();
    p->nginx = std::make_unique<zy::testbed::ContentServer>(root, "mailuser", "Pa55-w0rd!");
    p->faults = std::make_unique<zy::testbed::FaultPeer>(root / "texts-peer");
    p->smtp = std::make_unique<zy::testbed::SmtpPeer>(root, root / "texts-smtp");
    return p;
  }();
  return *peers;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    P().nginx.reset();
    P().faults.reset();
    P().smtp.reset();
  }
};
// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership and deletes it, which is why it comes from new and must not be
// deleted here.
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

// Sets both roots to the same server, so a stream opened through either goes to it. The value
// stays in the settings after a test ends, hence the fixture sets it again each time. An ASSERT
// that fails here returns from this function only, not from the test.
void PointPrefixAt(const std::string& prefix) {
  const std::u16string value = zy::ToU16(prefix);
  ASSERT_EQ(CSettara().SetValue(u"System.SystemSetup.TUIStreamServerVirtualRoot", value.c_str()), S_OK);
  ASSERT_EQ(CSettara().SetValue(u"System.SystemSetup.GUIStreamServerVirtualRoot", value.c_str()), S_OK);
}

// Every line of the layer, with its flag; all flags on.
struct Lines : zy::mal::DiagnosticSink {
  std::vector<std::pair<int32_t, std::u16string>> lines;
  bool IsEnabled(int32_t) override { return true; }
  void Write(int32_t flag, const std::u16string& line) override { lines.emplace_back(flag, line); }
  void Event(LONG, LONG, LONG, const std::vector<std::u16string>&) override {}
  // Whether a line at `flag` begins with `head` and ends with `tail`.
  bool Has(int32_t flag, const std::u16string& head, const std::u16string& tail = u"") const {
    // The length test comes first for two reasons: a shorter line would make l.size() -
    // tail.size() wrap, and head and tail may not share characters. Head "ab" with tail "bc" does
    // not match "abc", since 3 is less than 4.
    for (const auto& [f, l] : lines)
      if (f == flag && l.size() >= head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
          l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
  // Compares the whole line, its closing line break included, so a doubled break fails here where
  // Has with a tail of one break would pass.
  bool Exact(int32_t flag, const std::u16string& line) const {
    for (const auto& [f, l] : lines)
      if (f == flag && l == line) return true;
    return false;
  }
  int Count(const std::u16string& part) const {
    int n = 0;
    for (const auto& [f, l] : lines) n += l.find(part) != std::u16string::npos ? 1 : 0;
    return n;
  }
  std::string Dump() const {
    std::string all;
    // Adds no line break of its own, because the recorded lines bring theirs.
    for (const auto& [f, l] : lines) all += std::to_string(f) + " " + zy::ToU8(l);
    return all;
  }
};

class TextsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server();
    P();
  }
  void SetUp() override {
    PointPrefixAt(P().nginx->prefix());
    // Installed after the prefix is set, so lines from changing the settings are not recorded. The
    // sink is a plain pointer to lines_ and must not outlive the fixture: TearDown resets the
    // restorer while lines_ still exists.
    sinkSet_.emplace(zy::mal::SetDiagnosticSink(&lines_));
  }
  void TearDown() override { sinkSet_.reset(); }
  Lines lines_;
  std::optional<zy::mal::SeamRestorer> sinkSet_;
};

std::u16string U(const std::string& s) { return zy::ToU16(s); }

// An error line's fixed parts: "<message>: <result text> on line <n> of file <source>\n".
struct ErrorLine {
  int32_t flag;
  std::u16string message;  // up to and including ": " and the start of the result text
  std::u16string source;
};

TEST_F(TextsTest, EveryCalledBeforeLoginLineAsWorded) {
  CZyMalMailboxHelper h;
  CZyMalDeliveryHelper draft;
  CZyMalStreamHelper a, b, c;
  CQeVariant id = Text("{5A0E0011-0000-4000-8000-0000000000F1}"), none, rows;
  const WCHAR* names[] = {u"Subject"};
  CQeVariant values = Array({CQeVariant(u"x")});
  const LONG kinds[] = {ZYMAL_QUERY_ALL};
  LONG counts[1] = {};
  CQeVariant ids = Array({CQeVariant(u"{5A0E0011-0000-4000-8000-0000000000F1}")});
  struct Case {
    const char16_t* line;
    std::function<HRESULT()> call;
  };
  // The texts are compared as the layer writes them and differ from some method names:
  // GetMailDatabaseAttributes logs "GetMailDatabaseAttribute", and LoadMessage logs
  // "LoadMessages". Changing one side alone breaks the match. The lambdas capture by reference, so
  // they have to run while the locals above exist.
  const Case cases[] = {
      {u"GetMailDatabaseAttribute called before Login", [&] { return h.GetMailDatabaseAttributes(1, names, rows); }},
      {u"SetMailDatabaseAttribute called before Login", [&] { return h.SetMailDatabaseAttributes(1, names, values); }},
      {u"GetMailboxAttribute called before Login", [&] { return h.GetMailboxAttributes(1, names, rows); }},
      {u"SetMailboxAttributes called before Login", [&] { return h.SetMailboxAttributes(1, names, values); }},
      {u"GetMessageAttributes called before Login", [&] { return h.GetMessageAttributes(u"INBOX", id, 1, names, rows); }},
      {u"SetMessageAttributes called before Login", [&] { return h.SetMessageAttributes(u"INBOX", id, 1, names, values); }},
      {u"ExpungeMessages called before Login", [&] { return h.ExpungeMessages(u"INBOX"); }},
      {u"GetAttachmentsInfo called before Login", [&] { return h.GetAttachmentsInfo(u"INBOX", id, 1, names, rows); }},
      {u"DeleteMessages called before Login", [&] { return h.DeleteMessages(u"INBOX", ids); }},
      {u"LoadAttachment called before Login", [&] { return h.LoadAttachment(u"INBOX", id, u"1", kCredentials, a); }},
      {u"GetMessageCountInfo called before Login", [&] { return h.GetMessageCountInfo(u"INBOX", 1, kinds, none, counts); }},
      {u"GetMessageInfo called before Login",
       [&] { return h.GetMessageInfo(u"INBOX", ZYMAL_QUERY_ALL, none, ZYMAL_SORT_ARRIVAL_ASC, none, 5, 1, names, rows); }},
      {u"GetRecipientsInfo called before Login", [&] { return h.GetRecipientsInfo(u"INBOX", id, 0, 1, names, rows); }},
      {u"GetReplyMessage called before Login", [&] { return h.GetReplyMessage(u"INBOX", id, 0, draft); }},
      {u"LoadMessages called before Login", [&] { return h.LoadMessage(u"INBOX", id, kCredentials, b, true); }},
      {u"GetResubmitMessage called before Login", [&] { return h.GetResubmitMessage(u"INBOX", id, 0, draft); }},
      {u"GetForwardMessage called before Login", [&] { return h.GetForwardMessage(u"INBOX", id, draft); }},
  };
  ASSERT_EQ(c.InitializeOnMemory(), S_OK);
  // LoadAttachment and LoadMessage get initialized streams, so an uninitialized one cannot be the
  // cause of their failure.
  ASSERT_EQ(a.InitializeOnMemory(), S_OK);
  ASSERT_EQ(b.InitializeOnMemory(), S_OK);
  for (const auto& k : cases) {
    lines_.lines.clear();
    EXPECT_EQ(k.call(), E_ZYMAL_NOT_LOGGED_IN) << zy::ToU8(k.line);
    // The line number moves with edits to the layer's source, so only the text before and after it
    // is compared.
    EXPECT_TRUE(lines_.Has(zy::mal::kFlagMailbox, std::u16string(k.line) + u": E_ZYMAL_NOT_LOGGED_IN 80045f0a on line ",
                           u" of file ZyMalMailboxHelper\n"))
        << zy::ToU8(k.line) << "\n" << lines_.Dump();
  }
}

// The flag 22 and 23 lines of a delete and a read flag, and the traces the database access and the
// message type lookup write.
TEST_F(TextsTest, StoreLinesAndTracesAsWorded) {
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(0);
  CZyMalMailboxHelper h;
  ASSERT_EQ(h.Login(kCredentials, Text(mailbox), u"localhost", kStore1), S_OK);
  // Login opens a database connection, which is where these traces come from. The empty head
  // leaves the text before the name open.
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"", u" CZyMalDb::GetConnection Enter\n")) << lines_.Dump();
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"", u" CZyMalDb::GetConnection Exit\n"));
  const std::string message =
      One("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE MailboxObjectId = '" + mailbox + "' LIMIT 1");
  // The folder's id as the layer writes ids: as stored, or as the lower-case text of its bytes.
  const std::string folder = One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + mailbox + "'");
  // Accepts the folder id in two forms: as stored, or as its 36 characters without braces in lower
  // case, so {5A0E0011-0000-4000-8000-0000000000F1} also matches as
  // 5a0e0011-0000-4000-8000-0000000000f1. Either way the whole line has to match. The query must
  // have found a folder, as front() on an empty string is undefined. The cast to unsigned char
  // keeps tolower defined for negative char values.
  auto either = [&](int32_t flag, const std::string& head, const std::string& tail) {
    std::string bare = folder.substr(folder.front() == '{' ? 1 : 0, 36);
    for (auto& ch : bare) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lines_.Exact(flag, U(head + folder + tail)) || lines_.Exact(flag, U(head + bare + tail));
  };

  lines_.lines.clear();
  const WCHAR* seen[] = {u"Seen"};
  CQeVariant on = Array({CQeVariant(static_cast<SHORT>(1), VT_I2)});
  ASSERT_EQ(h.SetMessageAttributes(u"INBOX", Text(message), 1, seen, on), S_OK);
  EXPECT_TRUE(either(zy::mal::kFlagFlags, "Set read flag for message " + message + " in folder ", " to TRUE\n"))
      << lines_.Dump();

  lines_.lines.clear();
  const WCHAR* names[] = {u"Email"};
  CQeVariant rows;
  // The result is not checked: the call is made for the message type lookup it triggers, whose
  // entry and exit traces are compared next.
  h.GetRecipientsInfo(u"INBOX", Text(message), 1, 1, names, rows);
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"", U(" CZyMalMailboxHelper::getMessageType(INBOX," + message + ") Enter\n")))
      << lines_.Dump();
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"", U(" CZyMalMailboxHelper::getMessageType(INBOX," + message + ") Exit\n")));

  lines_.lines.clear();
  // One delete writes two lines at the same flag: one for the message, and one with its place in
  // the batch, here 1 of 1.
  ASSERT_EQ(h.DeleteMessages(u"INBOX", Array({Text(message)})), S_OK);
  EXPECT_TRUE(either(zy::mal::kFlagDelete, "Deleting message " + message + " from folder ", "\n")) << lines_.Dump();
  EXPECT_TRUE(either(zy::mal::kFlagDelete, "CZyMalMailboxHelper::DeleteMessages(1 of 1: fldid=", ":msgid=" + message + ")\n"));
  lines_.lines.clear();
  const WCHAR* deleted[] = {u"Deleted"};
  // Has to be a message other than the one just deleted, and one not flagged yet, so that setting
  // the flag is a real change. The expunge comes after it because it needs a flagged message to
  // work on.
  const std::string other = One("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE MailboxObjectId = '" + mailbox +
                                                    "' AND MessageObjectId <> '" + message + "' AND Deleted = 0 LIMIT 1");
  ASSERT_EQ(h.SetMessageAttributes(u"INBOX", Text(other), 1, deleted, on), S_OK) << lines_.Dump();
  EXPECT_TRUE(either(zy::mal::kFlagDelete, "Set delete flag for message " + other + " in folder ", " to TRUE\n"))
      << lines_.Dump();
  lines_.lines.clear();
  ASSERT_EQ(h.ExpungeMessages(u"INBOX"), S_OK);
  EXPECT_TRUE(either(zy::mal::kFlagDelete, "CZyMalMailboxHelper::ExpungeMessage(fldid=", ")\n")) << lines_.Dump();
  ASSERT_EQ(h.Logout(), S_OK);

  lines_.lines.clear();
  CQeVariant bytes;
  EXPECT_EQ(CZyMalDb::StrGuidToVarGuid(u"{5A0E0011-0000-4000-8000-0000000000F1}", zy::mal::kFlagMailbox, &bytes), S_OK);
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"00000000 CZyMalDb::StrGuidToVarGuid Enter\n")) << lines_.Dump();
  // The refusal is expected at the flag given as the second argument, with ZyMalDb as the source,
  // so a failed conversion shows up under the flag its caller chose.
  EXPECT_EQ(CZyMalDb::StrGuidToVarGuid(u"x", zy::mal::kFlagMailbox, nullptr), E_INVALIDARG);
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagMailbox, u"CZyMalDb::StrGuidToVarGuid(NULL out) failed: ", u" of file ZyMalDb\n"));

  lines_.lines.clear();
  CZyMalMailboxHelper refused;
  EXPECT_EQ(refused.Login(u"acct:mailuser;pw:wrong", Text(mailbox), u"localhost", kStore1), E_ZYMAL_DB_CONNECT_FAILED);
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagInner, u"", u" CZyMalDb::DumpConnectionErrorInfo Enter\n")) << lines_.Dump();
}

// A file without a name is only ever a temporary one (read-write, created, deleted on close): any
// other such open is refused at once, before anything is traced, made or logged.
TEST_F(TextsTest, ANamelessFileThatIsNoTemporaryOneIsRefusedAtOnce) {
  struct Flags {
    // The rows lack, in turn, delete on close, create, write access, and finally all three.
    unsigned char readWrite, create, deleteOnClose;
  } const refused[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
    for (const Flags& f : refused) {
      SCOPED_TRACE(std::to_string(f.readWrite) + std::to_string(f.create) + std::to_string(f.deleteOnClose));
      CZyMalStreamHelper s;
      lines_.lines.clear();
      EXPECT_EQ(s.InitializeOnFile(path, f.readWrite, f.create, f.deleteOnClose), E_INVALIDARG);
      // Not even the Enter trace may appear, so the check has to stay ahead of the tracing in
      // InitializeOnFile.
      EXPECT_TRUE(lines_.lines.empty()) << lines_.Dump();
    }
  }
  CZyMalStreamHelper temporary;
  lines_.lines.clear();
  EXPECT_EQ(temporary.InitializeOnFile(nullptr, 1, 1, 1), S_OK);
  // The accepted call writes its trace, which shows that the sink was recording while the refusals
  // above wrote nothing.
  EXPECT_EQ(lines_.Count(u"CZyMalStreamHelper::InitializeOnFile(<NULL>,RW,CREATE,DELETEONCLOSE) Enter"), 1) << lines_.Dump();
}

// The file stream names the storage mode it failed to open; the HTTP stream writes one line per call
// it makes at flag 27, its request lines with one line break, and its region locks' failures; the
// delivery helper says why it refused a header text.
TEST_F(TextsTest, StreamAndDeliveryLinesAsWorded) {
  const fs::path dir = fs::path(Server().root()) / "texts";
  fs::create_directories(dir);
  const fs::path plain = dir / "plain-file";
  { std::ofstream(plain) << "x"; }
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    // 0 means that the call must fail but that its exact code is not compared.
    HRESULT hr;
    ErrorLine line;
  };
  CZyMalStreamHelper s1, s2;
  const std::u16string missing = U((dir / "no-such-folder" / "f.bin").string());
  // A plain file stands where a directory is needed, so the open fails even with create asked for.
  const std::u16string underFile = U((plain / "f.bin").string());
  CZyMalDeliveryHelper draft;
  // The mode is printed in hex and then by name: 04001002 is STGM_DELETEONRELEASE (04000000),
  // STGM_CREATE (00001000) and STGM_READWRITE (00000002) together, while a read-only open is 0 and
  // prints no name. The delivery cases are refused when the text is set, before any submission. A
  // line break inside a subject would begin a new header line, in this example a Bcc.
  const Case cases[] = {
      {"read-only open in a missing folder", [&] { return s1.InitializeOnFile(missing.c_str(), 0, 0, 0); }, E_ZYMAL_NOT_FOUND,
       {zy::mal::kFlagStream, u"HrQeOpenVirtualFileStream((00000000) ," + missing + u") failed: ", u"ZyMalFileStream"}},
      {"temporary file under a plain file", [&] { return s2.InitializeOnFile(underFile.c_str(), 1, 1, 1); }, 0,
       {zy::mal::kFlagStream,
        u"HrQeOpenVirtualFileStream((04001002)  STGM_READWRITE STGM_DELETEONRELEASE STGM_CREATE," + underFile + u") failed: ",
        u"ZyMalFileStream"}},
      {"subject with a line break", [&] { return draft.SetSubject(u"Hi\r\nBcc: x@example.com"); }, E_INVALIDARG,
       {zy::mal::kFlagDelivery, u"CZyMalDeliveryHelper::SetSubject passed a text with a line break: ", u"ZyMalDeliveryHelper"}},
      {"recipient with a line break", [&] { return draft.AddRecipient(ZYMAL_RECIP_TO, u"a@example.com\nRCPT TO:<b@e.f>"); },
       E_INVALIDARG,
       {zy::mal::kFlagDelivery, u"CZyMalDeliveryHelper::AddRecipient passed a text with a line break: ", u"ZyMalDeliveryHelper"}},
      {"recipient without an address", [&] { return draft.AddRecipient(ZYMAL_RECIP_TO, u"Nobody <>"); }, E_INVALIDARG,
       {zy::mal::kFlagDelivery,
        u"CZyMalDeliveryHelper::AddRecipient(0,Nobody <>) passed Nobody <>, which cannot be read as an address (angle "
        u"brackets that hold no address): ",
        u"ZyMalDeliveryHelper"}},
      {"recipient naming nobody", [&] { return draft.AddRecipient(ZYMAL_RECIP_TO, u"undisclosed-recipients:;"); },
       E_INVALIDARG,
       {zy::mal::kFlagDelivery, u"CZyMalDeliveryHelper::AddRecipient(0,undisclosed-recipients:;) passed no address to send to: ",
        u"ZyMalDeliveryHelper"}},
      {"sender that cannot be read", [&] { return draft.SetSender(u"Sender <"); }, E_INVALIDARG,
       {zy::mal::kFlagDelivery,
        u"CZyMalDeliveryHelper::SetSender(Sender <) passed no one address to send from: an angle bracket never closed: ",
        u"ZyMalDeliveryHelper"}},
  };
  for (const auto& c : cases) {
    lines_.lines.clear();
    const HRESULT hr = c.call();
    if (c.hr != 0) {
      EXPECT_EQ(hr, c.hr) << c.name;
    }
    EXPECT_TRUE(FAILED(hr)) << c.name;
    EXPECT_TRUE(lines_.Has(c.line.flag, c.line.message, u" of file " + c.line.source + u"\n")) << c.name << "\n"
                                                                                              << lines_.Dump();
  }

  // A GET: the calls at flag 27 in their order, the request and status lines with one line break.
  const fs::path content = P().nginx->contentFolder("OrvaneMbxDb1");
  { std::ofstream(content / "texts.bin", std::ios::binary) << "twelve bytes"; }
  const std::u16string url = U(P().nginx->prefix() + "OrvaneMbxDb1?texts.bin");
  lines_.lines.clear();
  {
    CZyMalStreamHelper get;
    // The open goes as far as the status headers and no body is read, so the expected calls end
    // with WinHttpQueryHeaders. The braces destroy the helper before the lines are looked at.
    ASSERT_EQ(get.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr), S_OK);
  }
  std::vector<std::u16string> calls;
  for (const auto& [f, l] : lines_.lines)
    if (f == zy::mal::kFlagHttpCall) calls.push_back(l);
  // Compared as a whole list, so an extra, missing or reordered call fails as well as a changed
  // text.
  const std::vector<std::u16string> expected = {
      u"Calling CZyMalHttpStream::Open::WinHttpOpen\n",          u"Calling CZyMalHttpStream::Open::WinHttpCrackUrl\n",
      u"Calling CZyMalHttpStream::Open::WinHttpConnect\n",       u"Calling CZyMalHttpStream::Open::WinHttpOpenRequest\n",
      u"Calling CZyMalHttpStream::Open::WinHttpSetCredentials\n", u"Calling CZyMalHttpStream::Open::WinHttpSendRequest\n",
      u"Calling CZyMalHttpStream::Open::WinHttpReceiveResponse\n", u"Calling CZyMalHttpStream::Open::WinHttpQueryHeaders\n"};
  EXPECT_EQ(calls, expected) << lines_.Dump();
  EXPECT_TRUE(lines_.Exact(zy::mal::kFlagHttp, u"HTTP[C]: GET " + url + u"\n")) << lines_.Dump();
  // The user name is written out, but asterisks stand in place of the password.
  EXPECT_TRUE(lines_.Exact(zy::mal::kFlagInner, u"CZyMalHttpStream::Open(" + url + u", mailuser, <***>, FALSE)\n"));

  // A POST refused: its calls under "Post", its status line with one line break.
  PointPrefixAt(P().faults->prefix());
  const std::u16string post = U(P().faults->prefix() + "OrvaneMbxDb1?post409");
  lines_.lines.clear();
  {
    CZyMalStreamHelper put;
    ASSERT_EQ(put.InitializeOnHttp(kCredentials, post.c_str(), 1, nullptr), S_OK);
    ULONG n = 0;
    ASSERT_EQ(put.Write("x", 1, &n), S_OK);
    // Opening and writing both succeed; the server's 409 comes up only with Close, so a writer
    // that ignores the result of Close misses the refusal.
    EXPECT_EQ(put.Close(), E_ZYMAL_STM_HTTP_FILE_CONFLICT);
  }
  EXPECT_TRUE(lines_.Exact(zy::mal::kFlagHttpCall, u"Calling CZyMalHttpStream::Post::WinHttpSendRequest\n")) << lines_.Dump();
  EXPECT_TRUE(lines_.Exact(zy::mal::kFlagHttp, u"HTTP[C]: POST " + post + u"\n"));
  EXPECT_TRUE(lines_.Exact(zy::mal::kFlagHttp, u"HTTP[S]: POST " + post + u" returned 409\n"));

  // The buffer refuses region locks: each refusal has its line.
  CZyMalStreamHelper writable;
  ASSERT_EQ(writable.InitializeOnHttp(kCredentials, post.c_str(), 1, nullptr), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(writable.Reference(&stream), S_OK);
  ULARGE_INTEGER offset{}, count{};
  // The lines print 64-bit values as high:low halves: 2^32 + 5 becomes 1:5, and the count of 7
  // becomes 0:7. The last number in each is the lock type passed in.
  offset.QuadPart = (ULONGLONG{1} << 32) | 5;
  count.QuadPart = 7;
  lines_.lines.clear();
  EXPECT_TRUE(FAILED(stream->LockRegion(offset, count, 1)));
  EXPECT_TRUE(FAILED(stream->UnlockRegion(offset, count, 2)));
  stream->Release();
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagStream, u"m_spStream->LockRegion(1:5,0:7,1) failed: ", u" of file ZyMalHttpStream\n"))
      << lines_.Dump();
  EXPECT_TRUE(lines_.Has(zy::mal::kFlagStream, u"m_spStream->UnlockRegion(1:5,0:7,2) failed: ", u" of file ZyMalHttpStream\n"));
  // The result is left unchecked, since this address is the one that answered 409 to the post
  // above.
  writable.Close();
}

// A body slower than the minimum rate and one that stops each fail a read with the time-out code
// and a line of their own.
TEST_F(TextsTest, ASlowBodyAndAStoppedOneEachHaveTheirLine) {
  PointPrefixAt(P().faults->prefix());
  // Both restorers live to the end of the test, so the changed limits also end when an ASSERT
  // returns early.
  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1000, 1);
  const zy::mal::SeamRestorer limits = zy::mal::SetHttpLimitsForTest(0, 0, 300);
  struct Case {
    const char* query;
    // other is the line of the opposite case; its count of 0 shows that a slow body and a stopped
    // one are reported at different calls.
    std::u16string line, other;
  } cases[] = {
      {"drip104857600_200_40", u"WinHttpReadData() failed: ", u"WinHttpQueryDataAvailable() failed"},
      {"stall50_3000", u"WinHttpQueryDataAvailable() failed: ", u"WinHttpReadData() failed"},
  };
  for (const auto& c : cases) {
    lines_.lines.clear();
    CZyMalStreamHelper in, out;
    ASSERT_EQ(in.InitializeOnHttp(kCredentials, U(P().faults->prefix() + "OrvaneMbxDb1?" + c.query).c_str(), 0, nullptr),
              S_OK);
    ASSERT_EQ(out.InitializeOnMemory(), S_OK);
    // 0x80072EE2 is WinHTTP's time-out, error 12002 (0x2EE2), as an HRESULT. The stream itself
    // opened normally; the failure comes up through Append from reading the body.
    EXPECT_EQ(out.Append(in, 0, 0), static_cast<HRESULT>(0x80072EE2)) << c.query;
    EXPECT_TRUE(lines_.Has(zy::mal::kFlagStream, c.line, u" of file ZyMalHttpStream\n")) << c.query << "\n" << lines_.Dump();
    EXPECT_EQ(lines_.Count(c.other), 0) << c.query;
  }
}

// The shared-memory objects this process has mapped (a removed one shows as "(deleted)"), for a
// failure's message.
std::string MappedSections() {
  std::ifstream maps("/proc/self/maps");
  std::string line, found;
  while (std::getline(maps, line)) {
    const size_t at = line.find("/dev/shm/");
    // An object can be mapped in several pieces, each with its own line in maps, so text already
    // found is skipped. It is taken to the end of the line, which keeps a "(deleted)" mark.
    if (at != std::string::npos && found.find(line.substr(at)) == std::string::npos) found += line.substr(at) + "\n";
  }
  return found.empty() ? "no shared memory mapped\n" : found;
}

// Object 6's counters of this process as perfdump reads them from the counters' section.
std::vector<uint32_t> Counters() {
  const auto run = zy::testsupport::SpawnAndCapture({ZY_PERFDUMP, "6"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 0xFFFFFFFF marks a counter that was not found, as when this process has no block.
  std::vector<uint32_t> values(6, 0xFFFFFFFF);
  std::istringstream in(run.out);
  std::string line;
  bool mine = false;
  // The space after the number keeps pid 12 from matching pid 123.
  const std::string own = "pid " + std::to_string(getpid()) + " ";
  while (std::getline(in, line)) {
    // A block line decides whether the lines that follow belong to this process; counter lines
    // under other blocks are skipped.
    if (line.rfind("block ", 0) == 0) mine = line.find(own) != std::string::npos;
    if (!mine || line.rfind("  6.", 0) != 0) continue;
    // In "  6.3.0 HTTP stream underflow errors - ZyMal = 2" the counter number starts at index 4
    // and ends before the dot at index 5, giving 3; the value is what follows the last "= ", here
    // 2.
    const size_t dot = line.find('.', 4);
    const uint32_t counter = static_cast<uint32_t>(std::stoul(line.substr(4, dot - 4)));
    if (counter < values.size()) values[counter] = static_cast<uint32_t>(std::stoul(line.substr(line.rfind("= ") + 2)));
  }
  return values;
}

// What each counter counts: a GET (5), a POST (4), each further round of a read (3), a submitted
// message (1) and a refused submission (2), by the names the counters' library registers.
TEST_F(TextsTest, EachCounterCountsItsOwnEvent) {
  QePerf_SetPerformanceCounter(6, 5, 0, 0);  // this process's block in the section, from here on
  const auto names = zy::testsupport::SpawnAndCapture({ZY_PERFDUMP, "6"}).out;
  for (const char* name : {"6.0.0 Messages in ZyMal retry queue = ", "6.1.0 Messages submitted - ZyMal = ",
                           "6.2.0 Message submit failures - ZyMal = ", "6.3.0 HTTP stream underflow errors - ZyMal = ",
                           "6.4.0 HTTP stream Posts - ZyMal = ", "6.5.0 HTTP stream Gets - ZyMal = "})
    EXPECT_NE(names.find(name), std::string::npos) << name << "\n" << names;
  // Differences are used because this process may already have counted earlier events. Unsigned
  // subtraction stays right across a wrap: from 0xFFFFFFFE to 1 is 3.
  auto delta = [](const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
    std::vector<uint32_t> d(before.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = after[i] - before[i];
    return d;
  };
  const std::string faults = P().faults->prefix();
  PointPrefixAt(faults);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<uint32_t> counted;  // counters 0 to 5
  };
  // The whole row is compared, so an event that also raised a neighbour's counter would fail. A
  // GET counts once it is opened, without its body being read, while a refused POST counts
  // nowhere, not even as a submit failure. A null server is enough to count one failed submission.
  const Case cases[] = {
      {"a GET", [&] {
         CZyMalStreamHelper h;
         EXPECT_EQ(h.InitializeOnHttp(kCredentials, U(faults + "OrvaneMbxDb1?twelve-bytes").c_str(), 0, nullptr), S_OK);
       }, {0, 0, 0, 0, 0, 1}},
      {"a POST", [&] {
         CZyMalStreamHelper h;
         ASSERT_EQ(h.InitializeOnHttp(kCredentials, U(faults + "OrvaneMbxDb1?post201").c_str(), 1, nullptr), S_OK);
         ULONG n = 0;
         h.Write("audio", 5, &n);
         EXPECT_EQ(h.Close(), S_OK);
       }, {0, 0, 0, 0, 1, 0}},
      {"a refused POST", [&] {
         CZyMalStreamHelper h;
         ASSERT_EQ(h.InitializeOnHttp(kCredentials, U(faults + "OrvaneMbxDb1?post409").c_str(), 1, nullptr), S_OK);
         ULONG n = 0;
         h.Write("audio", 5, &n);
         EXPECT_EQ(h.Close(), E_ZYMAL_STM_HTTP_FILE_CONFLICT);
       }, {0, 0, 0, 0, 0, 0}},
      {"a refused submission", [&] {
         CZyMalDeliveryHelper d;
         EXPECT_EQ(d.Submit(nullptr, 25, kCredentials), E_INVALIDARG);
       }, {0, 0, 1, 0, 0, 0}},
      {"a submitted message", [&] {
         CZyMalDeliveryHelper d;
         d.SetSender(u"kim@example.com");
         d.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
         d.SetSubject(u"Counted");
         EXPECT_EQ(d.Submit(U(P().smtp->server()).c_str(), 25, kCredentials), S_OK);
       }, {0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto before = Counters();
    // Without this check a missing block could pass unseen: 0xFFFFFFFF minus itself is 0, which is
    // just what the refused POST expects.
    ASSERT_EQ(std::count(before.begin(), before.end(), 0xFFFFFFFFu), 0) << "no block of this process; mapped:\n"
                                                                         << MappedSections();
    c.act();
    EXPECT_EQ(delta(before, Counters()), c.counted) << c.name;
  }

  // A read that must go round again because the body arrives a byte at a time (one every 30 ms):
  // each round writes its "Http->Read" line, and every round after the first is an underflow. A
  // machine that stalls long enough to let the whole body arrive first shows one round: tried again.
  int rounds = 0;
  for (int attempt = 0; attempt < 5 && rounds < 2; ++attempt) {
    const auto before = Counters();  // read first: the bytes keep coming while perfdump runs
    CZyMalStreamHelper h;
    ASSERT_EQ(h.InitializeOnHttp(kCredentials, U(faults + "OrvaneMbxDb1?trickle").c_str(), 0, nullptr), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(h.Reference(&stream), S_OK);
    // Cleared after the open, so the count below holds only the rounds of this seek and read.
    lines_.lines.clear();
    LARGE_INTEGER ahead{};
    ahead.QuadPart = 10;  // past what has arrived: the rounds fill the buffer up to it first
    ASSERT_EQ(stream->Seek(ahead, STREAM_SEEK_SET, nullptr), S_OK);
    char buf[5];
    ULONG n = 0;
    EXPECT_EQ(stream->Read(buf, sizeof buf, &n), S_OK);
    stream->Release();
    // With A at offset 0, offset 10 is K, and five bytes end at O.
    EXPECT_EQ(std::string(buf, n), "KLMNO");
    rounds = lines_.Count(u"Http->Read(");
    // The first round is the normal read and is not counted, so 3 rounds add 2. No round at all
    // would wrap to 0xFFFFFFFF and fail the comparison.
    EXPECT_EQ(delta(before, Counters())[3], static_cast<uint32_t>(rounds - 1));
  }
  EXPECT_GE(rounds, 2) << lines_.Dump();
}

}  // namespace
