// The key model behind the flat exports: what a key may be used for, as its dump names it. Linked
// with the library's objects, to make keys the exports never make (none that cannot be exported).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "security/capi.h"
#include "security/tests/sealtone_test_util.h"

namespace zy::sealtone::test {
namespace {

std::string g_text;
BOOL AllLevels(DWORD, LONG, DWORD, DWORD) { return TRUE; }
int Collect(DWORD, LONG, const char* text, DWORD, DWORD) {
  g_text += text;
  return 0;
}

// KP_PERMISSIONS lists EXPORT only for a key made exportable.
TEST_F(SealtoneTest, KeyPermissionsNameExportOnlyForAnExportableKey) {
  ASSERT_EQ(TraceSetLevel(nullptr, 1), 0);
  ASSERT_EQ(SealtoneoTraceSetCallback(0, 0, AllLevels, Collect, 0, 0), 0);
  const std::vector<uint8_t> hash(20, 7);
  struct Case {
    const char* name;
    std::function<DWORD(Key**)> make;
    const char* permissions;
  } cases[] = {
      {"random, exportable", [](Key** k) { return GenSessionKey(CALG_3DES, CRYPT_EXPORTABLE, k); },
       "0x0000003F ( ENCRYPT DECRYPT EXPORT READ WRITE MAC )"},
      {"random, not exportable", [](Key** k) { return GenSessionKey(CALG_3DES, 0, k); },
       "0x0000003B ( ENCRYPT DECRYPT READ WRITE MAC )"},
      {"from a password, not exportable", [&](Key** k) { return DeriveKey(CALG_3DES, CALG_SHA1, hash, 0, k); },
       "0x0000003B ( ENCRYPT DECRYPT READ WRITE MAC )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key* key = nullptr;
    ASSERT_EQ(c.make(&key), 0u);
    const HCRYPTKEY handle = KeyHandle(key);
    g_text.clear();
    EXPECT_EQ(CryptoDumpKey(handle, 0, 0, 1, u"SessionKey:", 0), 0);
    EXPECT_NE(g_text.find(std::string("KP_PERMISSIONS:\n    ") + c.permissions + "\n\n"), std::string::npos) << g_text;
    EXPECT_TRUE(CryptDestroyKey(handle));
  }
}

}  // namespace
}  // namespace zy::sealtone::test
