// CZyDbHelper's login from the credential store. This binary lives in a folder of its own: the
// store (a test stand-in exporting GetDbCredentials) is absent there at first and is then copied in,
// as an install that has it or lacks it beside the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/qemodule.h"
#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"

namespace {

namespace fs = std::filesystem;
using namespace zy::ado;

using SetFn = void (*)(const WCHAR*, const WCHAR*, HRESULT);
using CallsFn = int (*)();

// The two function pointers are static, so one Install serves the whole suite. The first test
// installs unconditionally; the others install only when set_ is still null, which lets each of
// them run alone.
class CredentialStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"zyadmin", u"s3cret");
    zy::dbtest::AddLogin(u"we;ird}user", u"p;w}d={x");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when no test has put the file there.
    fs::remove(Installed(), ec);
  }
  static fs::path Installed() { return fs::path(QeThisModuleFolder()) / "libWyEncrypt.so"; }
  // Puts the store beside this module and opens it as the client will (the same file, so the same
  // copy of its state).
  static void Install() {
    fs::copy_file(ZY_FAKE_CREDENTIAL_STORE, Installed(), fs::copy_options::overwrite_existing);
    // The handle is not closed, so set_ and calls_ stay valid for the rest of the process.
    void* lib = dlopen(Installed().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    set_ = reinterpret_cast<SetFn>(dlsym(lib, "ZyTestSetDbCredentials"));
    calls_ = reinterpret_cast<CallsFn>(dlsym(lib, "ZyTestDbCredentialCalls"));
    ASSERT_TRUE(set_ && calls_);
  }
  static inline SetFn set_ = nullptr;
  static inline CallsFn calls_ = nullptr;
};

// Has to run before the other tests: it needs a process that has not loaded the store yet, and it
// expects an absolute count of 1, which an earlier login through the store would raise.
TEST_F(CredentialStore, MissingThenPresentOnTheNextConnect) {
  std::error_code ec;
  fs::remove(Installed(), ec);
  WCHAR user[128], password[128];
  EXPECT_EQ(LoadDbCredentials(user, password), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CZyDbHelper without;
  EXPECT_EQ(without.Connect(), S_OK) << "the login of the process";

  Install();
  set_(u"zyadmin", u"s3cret", S_OK);
  CZyDbHelper with;
  EXPECT_EQ(with.Connect(), S_OK);
  EXPECT_EQ(calls_(), 1) << "loaded on this Connect, not remembered as missing";
}

TEST_F(CredentialStore, StoredLoginIsUsedAndNeverReplacedByTheProcessLogin) {
  if (!set_) Install();
  struct Case {
    const char* name;
    const WCHAR* user;
    const WCHAR* password;
    HRESULT store;
    HRESULT expected;
  };
  // The attribute case tells quoting from pasting: if the password went unquoted into a connection
  // string, its second half would ask for the process login and Connect would succeed. The
  // refusing store hands out a wrong password on purpose, so S_OK shows that its values were
  // ignored.
  const Case cases[] = {
      {"stored login", u"zyadmin", u"s3cret", S_OK, S_OK},
      {"stored login with ; } { =", u"we;ird}user", u"p;w}d={x", S_OK, S_OK},
      {"stored login is wrong: no fall-back", u"zyadmin", u"wrong", S_OK, ProviderError(native::kLoginFailed)},
      {"wrong, with an attribute in it", u"zyadmin", u"x;Integrated Security=SSPI", S_OK,
       ProviderError(native::kLoginFailed)},
      {"nothing stored: the process login", nullptr, nullptr, S_OK, S_OK},
      {"store refuses the caller: the process login", u"zyadmin", u"wrong", ZY_HR(0x80046001), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_(c.user, c.password, c.store);
    // The count runs on across cases and tests, so only the difference is checked: one question
    // for each Connect.
    const int before = calls_();
    CZyDbHelper db;
    EXPECT_EQ(db.Connect(), c.expected);
    EXPECT_EQ(calls_(), before + 1);
    if (FAILED(c.expected)) {
      EXPECT_EQ(db.GetFirstNativeError(), native::kLoginFailed);
    }
  }
}

TEST_F(CredentialStore, NotAskedWhenTheCallerGivesALogin) {
  if (!set_) Install();
  // The stored password is wrong, so a login taken from the store would fail as well as raise the
  // count. A user without a password does not count as a login and ends with the process login.
  set_(u"zyadmin", u"wrong", S_OK);
  const int before = calls_();
  CZyDbHelper userOnly, both;
  EXPECT_EQ(userOnly.Connect(nullptr, nullptr, u"zyadmin", nullptr), S_OK) << "the process login";
  EXPECT_EQ(both.Connect(nullptr, nullptr, u"zyadmin", u"s3cret"), S_OK);
  EXPECT_EQ(calls_(), before);
}

TEST_F(CredentialStore, LoginFillsTheBuffersCutToTheirCapacity) {
  if (!set_) Install();
  // 200 characters into a buffer of 128 leave 127 and the terminator.
  const std::u16string longUser(200, u'u');
  set_(longUser.c_str(), u"pw", S_OK);
  WCHAR user[128], password[128];
  ASSERT_EQ(LoadDbCredentials(user, password), S_OK);
  EXPECT_EQ(std::u16string(user), std::u16string(127, u'u'));
  EXPECT_EQ(std::u16string(password), u"pw");
}

}  // namespace
