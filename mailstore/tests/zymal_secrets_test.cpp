// With every flag of the component on, every operation of the mailbox helper (logins that work and
// fail, each call, logout) leaves no password in the diagnostic files, the event log or anywhere else
// under the machine root. The logger reads its grid when it is loaded, so this program makes a server,
// turns the component on, and runs itself again inside that machine root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/logger/qeloggerdll.h"
#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_disk.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/disk_space.h"
#include "platform/os/registry.h"
#include "testbed/message_store.h"
#include "testsupport/files.h"
#include "testsupport/spawn.h"

namespace {

using namespace zymaltest;

// Passwords that must never be written: the login's, one that differs from it only in case, and a
// wrong one.
const std::u16string kSecrets[] = {kPassword, u"pA55-W0RD!", u"Wr0ng-Secret#7"};

// Searches for the secret in two encodings, because a file may hold it as UTF-8 or as UTF-16 with
// the low byte first: "W" (0x57) is looked for as the byte 57 and as the pair 57 00. An empty
// secret would match every file, so the list must not hold one.
bool Contains(const std::string& bytes, const std::u16string& secret) {
  const std::string utf8 = zy::ToU8(secret);
  std::string utf16;
  for (char16_t c : secret) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  return bytes.find(utf8) != std::string::npos || bytes.find(utf16) != std::string::npos;
}

TEST(ZyMalSecrets, NoPasswordReachesALineAnEventOrAFile) {
  const std::string root = std::getenv("ZY_MACHINE_ROOT");
  // The closing slash matters to the prefix test in the scan: without it a sibling such as
  // root/output would count as a log directory.
  const std::string out = root + "/out/";
  g_QeLogger.SetOutputPath(zy::ToU16(out).c_str());
  g_QeLogger.SetAppName(u"ZyMalSecrets");
  ASSERT_EQ(g_QeLogger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // The path lies below root, so whatever the login store keeps there is scanned for the passwords
  // too.
  zy::ado::AddSqlLogin(std::filesystem::path(root) / "sql" / "QUORVELORVANE", kAccount, kPassword);
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(0);
  const std::string folder = One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + mailbox + "'");
  const std::string message = One("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" + folder + "'");
  {
    // The helpers live in a block of their own so that they are destroyed before CloseAll, and
    // anything logged on the way out is still in the files scanned.
    CZyMalMailboxHelper h;
    const std::u16string wrong = u"acct:mailuser;pw:" + kSecrets[2];
    const std::u16string otherCase = u"acct:mailuser;pw:" + kSecrets[1];
    EXPECT_EQ(h.Login(wrong.c_str(), Text(mailbox), u"localhost", u"OrvaneMbxDb1"), E_ZYMAL_DB_CONNECT_FAILED);
    // Here the secret stands without its "pw:" label, so the text fails as credentials and the
    // error path gets a password it could echo.
    EXPECT_EQ(h.Login((u"acct:mailuser;" + kSecrets[2]).c_str(), Text(mailbox), u"localhost", u"OrvaneMbxDb1"),
              E_ZYMAL_INVALID_CREDENTIALS);
    // The password is wrong here too, yet the empty mailbox decides the result: E_INVALIDARG, not
    // a failed connection.
    EXPECT_EQ(h.Login(wrong.c_str(), CQeVariant(), u"localhost", u"OrvaneMbxDb1"), E_INVALIDARG);
    ASSERT_EQ(h.Login(kCredentials, Text(mailbox), u"localhost", u"OrvaneMbxDb1"), S_OK);
    EXPECT_EQ(h.Login(kCredentials, Text(mailbox), u"localhost", u"OrvaneMbxDb1"), S_OK);
    // A failing login on a helper that is already logged in; the good login is repeated after it
    // so that the calls below run with a session.
    EXPECT_EQ(h.Login(otherCase.c_str(), Text(mailbox), u"localhost", u"OrvaneMbxDb1"), E_ZYMAL_DB_CONNECT_FAILED);
    ASSERT_EQ(h.Login(kCredentials, Text(mailbox), u"localhost", u"OrvaneMbxDb1"), S_OK);
    CQeVariant none, rows, values;
    const WCHAR* columns[] = {u"MessageObjectId", u"Subject", u"Seen"};
    EXPECT_EQ(h.GetMessageInfo(u"INBOX", 0, none, 0, none, 100, 3, columns, rows), S_OK);
    const LONG kinds[] = {0, 3, 4, 13};
    LONG counts[4] = {};
    EXPECT_EQ(h.GetMessageCountInfo(u"INBOX", 4, kinds, none, counts), S_OK);
    EXPECT_EQ(h.GetMessageAttributes(u"INBOX", Text(message), 3, columns, values), S_OK);
    const WCHAR* flags[] = {u"Seen", u"Deleted", u"Subject"};
    // Values pair with names by position: Seen is true, Deleted is false, Subject is the text.
    CQeVariant flagValues = Array({CQeVariant(true), CQeVariant(false), Text("Subject")});
    EXPECT_EQ(h.SetMessageAttributes(u"INBOX", Text(message), 3, flags, flagValues), S_OK);
    const WCHAR* mbx[] = {u"Mounted", u"Warning", u"Send", u"Receive"};
    EXPECT_EQ(h.GetMailboxAttributes(4, mbx, values), S_OK);
    CQeVariant mbxValues = Array({CQeVariant(true), zy::mal::LongValue(-3), zy::mal::LongValue(100), zy::mal::LongValue(200)});
    // S_FALSE also passes SUCCEEDED, so only an exact comparison tells it from S_OK.
    EXPECT_EQ(h.SetMailboxAttributes(4, mbx, mbxValues), S_FALSE);
    // Reports 1 free of 100, a nearly full disk, and must be in place before OverDiskThreshold is
    // asked for below.
    zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace& s) {
      s.total = 100;
      s.free = 1;
      return true;
    });
    const WCHAR* store[] = {u"MailAttachDir", u"Mounted", u"ReceiveLimit", u"OverDiskThreshold"};
    EXPECT_EQ(h.GetMailDatabaseAttributes(4, store, values), S_OK);
    CQeVariant storeValues = Array({Text("/srv/a"), CQeVariant(true), zy::mal::LongValue(9), CQeVariant(true)});
    // The count is 3 although both arrays hold four entries, so OverDiskThreshold stays outside
    // the call.
    EXPECT_EQ(h.SetMailDatabaseAttributes(3, store, storeValues), S_OK);
    CQeVariant ids = Array({Text("not a guid"), Text("{00000000-0000-4000-8000-000000000000}")});
    // The malformed id does not fail the call.
    EXPECT_EQ(h.DeleteMessages(u"INBOX", ids), S_OK);
    EXPECT_EQ(h.ExpungeMessages(u"INBOX"), S_OK);
    EXPECT_EQ(h.ExpungeMessages(u"Other"), E_INVALIDARG);
    // Copied while logged in: each of the two logs out with S_OK, so ending the copy's session
    // leaves the original's open. Only the second logout of h finds none.
    CZyMalMailboxHelper copy(h);
    EXPECT_EQ(copy.Logout(), S_OK);
    EXPECT_EQ(h.Logout(), S_OK);
    EXPECT_EQ(h.Logout(), W_ZYMAL_NOT_LOGGED_IN);
    std::u16string path;
    CZyMalConfig(zy::mal::kFlagMailbox).GetIISSMTPDropFileName(path);  // a missing setting: an event
  }
  g_QeLogger.CloseAll();
  size_t files = 0, lines = 0;
  bool sawLogon = false, sawAccount = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = zy::testsupport::ReadWholeFile(entry.path());
    for (const auto& secret : kSecrets) EXPECT_FALSE(Contains(bytes, secret)) << entry.path();
    // True only for paths that begin with out. The counts and the account name must come from the
    // logger's own files, since other files under root could hold the account name as well.
    if (entry.path().string().rfind(out, 0) == 0) {
      ++files;
      lines += static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
      sawLogon = sawLogon || bytes.find("Logon: ") != std::string::npos;
      sawAccount = sawAccount || Contains(bytes, kAccount);  // the search finds what is there
    }
  }
  // The lines were written: the test would prove nothing otherwise.
  EXPECT_GT(files, 0u);
  EXPECT_GT(lines, 100u);
  EXPECT_TRUE(sawLogon);
  EXPECT_TRUE(sawAccount);
}

}  // namespace

int main(int argc, char** argv) {
  // The variable tells the two runs apart: without it the process only prepares the machine and
  // starts the child, and with it the tests run.
  if (std::getenv("ZY_ZYMAL_SECRETS_CHILD") == nullptr) {
    Server();  // sets ZY_MACHINE_ROOT
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\ZyMalKelp", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return 1;
    // All 32 bits are set, so no flag has to be named here.
    const DWORD all = 0xFFFFFFFF;
    RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&all), sizeof all);
    RegCloseKey(key);
    // The child gets the same arguments, and its result becomes this process's exit code, so a
    // failure there is seen by the caller.
    return zy::testsupport::RunAgainInChild(argv, "ZY_ZYMAL_SECRETS_CHILD");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
