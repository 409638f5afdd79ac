// The store between processes: its mutex and its registry values shared by every process of a machine
// root, with processes that write at once, die owning the mutex, or hold it too long.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <chrono>
#include <filesystem>
#include <cstring>

#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"

namespace {

using wytest::StartHelper;
using wytest::StoreRoot;
using zy::testsupport::Wait;

HRESULT Read(std::u16string& name, std::u16string& password) {
  WCHAR n[128], p[128];
  DWORD nn = 127, pp = 127;
  HRESULT hr = GetDbCredentials(n, &nn, p, &pp);
  if (SUCCEEDED(hr)) {
    name.assign(n, nn);
    password.assign(p, pp);
  }
  return hr;
}

// Starts the helper that holds the mutex and returns once it does.
pid_t HoldMutex() {
  int out = -1;
  pid_t pid = StartHelper({"hold"}, &out);
  char buf[8] = {};
  EXPECT_GT(read(out, buf, 5), 0);
  close(out);
  EXPECT_EQ(std::string(buf, 4), "held");
  return pid;
}

// Two processes store and read, the admin tool clears, this one reads: every read gives a whole login
// of one write, or none after a clear.
TEST(StoreProcesses, WritersReadersAndClearsAtOnceNeverSeeHalfALogin) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user0_0", u"pw0_0"), S_OK);
  pid_t a = StartHelper({"churn", "1", "12"});
  pid_t b = StartHelper({"churn", "2", "12"});
  int mixed = 0, failed = 0, cleared = 0;
  for (int i = 0; i < 30; ++i) {
    if (i % 10 == 5) {
      EXPECT_EQ(Wait(zy::testsupport::Spawn({ZYMACHINE, "login", "clear"})), 0);
      ++cleared;
    }
    std::u16string name, password;
    HRESULT hr = Read(name, password);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) continue;
    if (FAILED(hr)) ++failed;
    else if (name.substr(4) != password.substr(2)) ++mixed;
  }
  EXPECT_EQ(cleared, 3);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0);
}

// Between calls the login is kept while the registry is unchanged: one stored or cleared by another
// process is what the very next call gives.
TEST(StoreProcesses, ALoginChangedByAnotherProcessIsTheNextCallsOwn) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  std::u16string name, password;
  for (const auto& [change, expected] : {std::pair<const char*, const char16_t*>{nullptr, u"user"},
                                         {"7", u"user7_0"}, {"8", u"user8_0"}}) {
    if (change) {
      ASSERT_EQ(Wait(StartHelper({"churn", change, "1"})), 0);
    }
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(Read(name, password), S_OK);
      EXPECT_EQ(name, expected);
      EXPECT_EQ(password.substr(2), name.substr(4));
    }
  }
  EXPECT_EQ(Wait(zy::testsupport::Spawn({ZYMACHINE, "login", "clear"})), 0);
  EXPECT_EQ(Read(name, password), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(SetDbCredentials(u"again", u"pw-again"), S_OK);
  ASSERT_EQ(Read(name, password), S_OK);
  EXPECT_EQ(password, u"pw-again");
}

TEST(StoreProcesses, AProcessKilledOwningTheMutex) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  pid_t pid = HoldMutex();
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  std::u16string name, password;
  EXPECT_EQ(Read(name, password), E_WYENCRYPT_TIMEOUT);  // the abandoned wait is reported
  ASSERT_EQ(Read(name, password), S_OK);                 // and the mutex handed back
  EXPECT_EQ(name, u"user");
}

// The key is kept between calls; a key replaced by another process is used within a moment.
TEST(StoreProcesses, ADataKeyReplacedElsewhereIsSeen) {
  StoreRoot root;
  ASSERT_EQ(GenerateSessionKey(FALSE), S_OK);
  BYTE data[4] = {1, 2, 3, 4}, before[8], after[8];
  DWORD size = 0;
  ASSERT_EQ(EncryptDataBlobBinary(data, 4, before, &size), S_OK);
  ASSERT_EQ(Wait(StartHelper({"newkey"})), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(EncryptDataBlobBinary(data, 4, after, &size), S_OK);
    changed = std::memcmp(before, after, 8) != 0;
    if (!changed) usleep(5000);
  }
  EXPECT_TRUE(changed);
}

// A real process under another account: refused and audited until its group is on the list.
TEST(StoreProcesses, AnAccountNotOnTheListIsRefused) {
  zy::testsupport::ScopedEnv tmp("TMPDIR", zy::testsupport::TempBaseOthersCanReach());  // nobody reaches the root
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  passwd* nobody = getpwnam("nobody");
  group* nogroup = nobody ? getgrgid(nobody->pw_gid) : nullptr;
  if (geteuid() != 0 || !nobody || !nogroup) GTEST_SKIP() << "needs root to start a process as nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::u16string groupName = wytest::U16(nogroup->gr_name);
  // The other account works in this machine root as in its own.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
    std::filesystem::permissions(e.path(), std::filesystem::perms::all);
  std::filesystem::permissions(root.path(), std::filesystem::perms::all);
  auto runAsNobody = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(9);
      execl(WY_HELPER, WY_HELPER, "get", static_cast<char*>(nullptr));
      _exit(8);
    }
    return Wait(pid);
  };
  EXPECT_EQ(runAsNobody(), 3);
  auto events = wytest::AuditEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().eventId, 2010u);
  EXPECT_EQ(events.back().eventType, EVENTLOG_AUDIT_FAILURE);
  EXPECT_NE(events.back().strings[0].find(u"\\nobody"), std::u16string::npos);
  EXPECT_EQ(events.back().strings[1], u"0");
  EXPECT_EQ(events.back().strings[2], u"wyencrypt_test_helper");
  wytest::SetAllowedAccounts({groupName});
  EXPECT_EQ(runAsNobody(), 0);
}

TEST(StoreProcesses, AMutexHeldTooLongTimesOut) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  pid_t pid = HoldMutex();
  auto start = std::chrono::steady_clock::now();
  std::u16string name, password;
  EXPECT_EQ(Read(name, password), E_WYENCRYPT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
  kill(pid, SIGTERM);
  Wait(pid);
}

}  // namespace
