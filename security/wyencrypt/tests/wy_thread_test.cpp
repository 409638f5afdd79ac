// Threads of one process using the store at once: the login cache, the kept data key and the account
// answer are shared state behind the global lock (run under ThreadSanitizer by the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

TEST(StoreThreads, ReadersEncryptersAndAWriterAtOnce) {
  wytest::StoreRoot root;
  ASSERT_EQ(GenerateSessionKey(FALSE), S_OK);
  ASSERT_EQ(SetDbCredentials(u"user_0", u"pw_0"), S_OK);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int k = 1; k <= 10; ++k) {
      std::u16string n = u"user_" + wytest::U16(std::to_string(k)), p = u"pw_" + wytest::U16(std::to_string(k));
      if (SetDbCredentials(n.c_str(), p.c_str()) != S_OK) ++bad;
    }
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        WCHAR n[128], p[128], text[64];
        DWORD nn = 127, pp = 127, size = 0;
        if (GetDbCredentials(n, &nn, p, &pp) != S_OK || std::u16string(n + 5, nn - 5) != std::u16string(p + 3, pp - 3))
          ++bad;
        BYTE blob[32];
        if (EncryptDataBlobText(u"secret", blob, &size) != S_OK || DecryptDataBlobText(blob, size, text, &size) != S_OK ||
            std::u16string(text) != u"secret")
          ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
