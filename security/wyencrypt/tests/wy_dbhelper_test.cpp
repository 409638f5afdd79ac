// The foundation library's database connection takes its login from the real credential store, found
// beside the module as an install has it: this binary lives in a folder of its own with a copy of
// libWyEncrypt.so.
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/qemodule.h"
#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"
#include "platform/ado/adodef.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"

namespace {

using SetFn = HRESULT (*)(const WCHAR*, const WCHAR*);

TEST(StoreWithDbHelper, TheConnectionUsesTheStoredLogin) {
  zy::dbtest::Server();
  zy::dbtest::AddLogin(u"zyadmin", u"s3cret");
  // The account the tests run as may use the store.
  passwd* me = getpwuid(geteuid());
  std::u16string allowed = zy::ToU16(me ? me->pw_name : "root") + u'\0' + u'\0';
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"AllowedAccounts", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(allowed.data()),
                 static_cast<DWORD>(allowed.size() * 2));
  RegCloseKey(key);
  // The same file the connection loads, so the same copy of the store.
  const std::string lib = (std::filesystem::path(QeThisModuleFolder()) / "libWyEncrypt.so").string();
  void* store = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(store, nullptr) << dlerror();
  auto set = reinterpret_cast<SetFn>(dlsym(store, "SetDbCredentials"));
  ASSERT_NE(set, nullptr);

  ASSERT_EQ(set(u"zyadmin", u"s3cret"), S_OK);
  WCHAR user[128], password[128];
  ASSERT_EQ(LoadDbCredentials(user, password), S_OK);
  EXPECT_EQ(std::u16string(user), u"zyadmin");
  EXPECT_EQ(std::u16string(password), u"s3cret");
  CZyDbHelper good;
  EXPECT_EQ(good.Connect(), S_OK);

  // A wrong stored login is used as it is, not replaced by the process's own.
  ASSERT_EQ(set(u"zyadmin", u"wrong"), S_OK);
  CZyDbHelper bad;
  EXPECT_EQ(bad.Connect(), zy::ado::ProviderError(zy::ado::native::kLoginFailed));
  dlclose(store);
}

}  // namespace
