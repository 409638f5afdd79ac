// The store between processes: its mutex and its registry values shared by every process of a machine
// root, with processes that write at once, die owning the mutex, or hold it too long.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

using wytest::StartHelper;
using wytest::StoreRoot;
using wytest::WaitHelper;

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
      EXPECT_EQ(WaitHelper(wytest::StartProgram({ZYMACHINE, "login", "clear"})), 0);
      ++cleared;
    }
    std::u16string name, password;
    HRESULT hr = Read(name, password);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) continue;
    if (FAILED(hr)) ++failed;
    else if (name.substr(4) != password.substr(2)) ++mixed;
  }
  EXPECT_EQ(cleared, 3);
  EXPECT_EQ(WaitHelper(a), 0);
  EXPECT_EQ(WaitHelper(b), 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0);
}

TEST(StoreProcesses, AProcessKilledOwningTheMutex) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  pid_t pid = HoldMutex();
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitHelper(pid), 128 + SIGKILL);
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
  ASSERT_EQ(WaitHelper(StartHelper({"newkey"})), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(EncryptDataBlobBinary(data, 4, after, &size), S_OK);
    changed = std::memcmp(before, after, 8) != 0;
    if (!changed) usleep(5000);
  }
  EXPECT_TRUE(changed);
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
  WaitHelper(pid);
}

}  // namespace
