/*
 * Tests the calls that tell a program about its machine: computer name, workstation and user
 * facts, system version and the service manager. The answers they check come partly from the
 * registry, so a test first writes the values it needs with SetString and then makes the call,
 * while the fallback test leaves the name unset. The fixture gives each test a machine root of its
 * own, which keeps one test's registry values out of the next.
 */
#include "platform/os/machine_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/service.h"
#include "platform/os/temp_machine_root.h"

namespace {

// Creates the key if needed and stores the value as REG_SZ. A failed ASSERT here returns from this
// helper only; the calling test is marked failed but runs on.
void SetString(const char16_t* path, const char16_t* name, std::u16string_view value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, path, &k), ERROR_SUCCESS);
  // A view need not end in a zero, so the copy supplies the terminator that is stored with the
  // text. The size is in bytes: "srv1" takes (4 + 1) * 2 = 10.
  std::u16string v(value);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

class MachineInfoTest : public ::testing::Test {
 protected:
  // Made before the test body and its SetString calls, and destroyed after them.
  zy::TempMachineRoot root_;
};

TEST_F(MachineInfoTest, ComputerNameFromTheRegistryUpperCaseAndShort) {
  SetString(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName",
            u"voicebox-server-01");
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1];
  // Too small on purpose: the failed call puts the needed 16 characters, terminator included, into
  // size, and the second call passes that on. After success size is 15, without the terminator.
  // The 18 characters of the stored name are cut to 15.
  DWORD size = 4;
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 16u);
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name), u"VOICEBOX-SERVER");
  EXPECT_EQ(size, 15u);
}

TEST_F(MachineInfoTest, ComputerNameFallsBackToTheHostName) {
  char host[256] = {};
  // One byte less than the buffer, so the last zero stays even if a long host name is cut without
  // a terminator.
  gethostname(host, sizeof host - 1);
  std::string expect(host);
  // Without a dot, find gives npos and the whole name stays. For example "build-machine-042.lan"
  // becomes "build-machine-042" and then, cut to 15, "build-machine-0".
  expect = expect.substr(0, expect.find('.')).substr(0, 15);
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the
  // unsigned char.
  for (auto& c : expect) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char name[64];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), expect);
}

TEST_F(MachineInfoTest, WorkstationFactsAndVersion) {
  SetString(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName", u"srv1");
  SetString(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Domain", u"CORP");
  LPBYTE buf = nullptr;
  ASSERT_EQ(NetWkstaGetInfo(nullptr, 102, &buf), NERR_Success);
  auto* w = reinterpret_cast<WKSTA_INFO_102*>(buf);
  EXPECT_EQ(w->wki102_platform_id, PLATFORM_ID_NT);
  EXPECT_EQ(std::u16string(w->wki102_computername), u"SRV1");
  EXPECT_EQ(std::u16string(w->wki102_langroup), u"CORP");
  EXPECT_EQ(std::u16string(w->wki102_lanroot), u"");
  // The strings are compared before this, since w points into the buffer, and buf is reused for
  // the next call.
  NetApiBufferFree(buf);
  ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buf), NERR_Success);
  auto* u = reinterpret_cast<WKSTA_USER_INFO_1*>(buf);
  char16_t user[UNLEN + 1];
  DWORD size = UNLEN + 1;
  ASSERT_TRUE(GetUserNameW(user, &size));
  // Unlike GetComputerNameW, this size counts the terminator on success.
  EXPECT_EQ(size, std::u16string(user).size() + 1);
  EXPECT_EQ(std::u16string(u->wkui1_username), user);
  NetApiBufferFree(buf);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 7, &buf), ERROR_INVALID_LEVEL);

  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;  // 148, as the callers pass it
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GT(v.dwMajorVersion, 0u);
  // Smaller than the structure, so the call must refuse it.
  v.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&v));
}

TEST_F(MachineInfoTest, ServiceManagerKnowsRegisteredServicesAsStopped) {
  EXPECT_EQ(OpenSCManagerW(u"\\\\FARAWAY", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  // No key for the service exists yet. Writing DisplayName below creates one, and the same scm
  // handle then finds the service, so the lookup happens at each open.
  EXPECT_EQ(OpenServiceW(scm, u"RemoteRegistry", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SetString(u"SYSTEM\\CurrentControlSet\\Services\\RemoteRegistry", u"DisplayName", u"Remote Registry");
  SC_HANDLE svc = OpenServiceW(scm, u"RemoteRegistry", SERVICE_QUERY_STATUS);
  ASSERT_NE(svc, nullptr);
  SERVICE_STATUS st{};
  ASSERT_TRUE(QueryServiceStatus(svc, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(CloseServiceHandle(svc));
  EXPECT_TRUE(CloseServiceHandle(scm));
  // A second close of the same handle must fail, not succeed quietly.
  EXPECT_FALSE(CloseServiceHandle(scm));
}

}  // namespace
