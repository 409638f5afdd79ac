// Threads at once on the process-wide state: the configuration's set-up run again while the outside
// caller is read, its property caches (read, and a text overridden meanwhile), the log handle's fetch, and counted holders of one
// object copied and released on every thread. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovconfig.h"
#include "security/wyencrypt/wyencrypt.h"

using namespace jovtest;

namespace {

// Before the store has a database login, every GetInstance runs Init again, which writes the outside
// caller's record anew; threads read the record meanwhile (each its own copy). First in the process.
TEST(JovThreads, TheOutsideCallerIsReadWhileInitRunsAgain) {
  zy::dbtest::Server();
  constexpr int kThreads = 3;
  constexpr int kRounds = 15;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        const CZyVrelSubscriber& outside = CZyJovConfig::GetInstance().GetOutsideCaller();
        for (int k = 0; k < 20; ++k) {
          if (!outside.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).IsValid()) ++wrong;
          if (outside.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS).empty()) ++wrong;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(CZyJovConfig::GetInstance().SchemaVersionIsAtLeast(0, 0, 1)) << "Init ran to its end: it ran once";
}

TEST(JovThreads, PropertiesAndHoldersFromManyThreads) {
  zy::dbtest::Server();
  zy::dbtest::AddLogin(u"jovthreads", u"Pw-0815x");
  ASSERT_EQ(SetDbCredentials(u"jovthreads", u"Pw-0815x"), S_OK);
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  TZyJovCountedPtr<VARIANT> shared(new VARIANT(Text(u"shared")));
  int gone = 0;
  struct Part : CZyJovTextPart {
    explicit Part(int* g) : gone(g) {}
    ~Part() override { ++*gone; }
    HRESULT GetText(std::u16string&) override { return S_OK; }
    int* gone;
  };
  TZyJovCountedPtr<CZyJovPart> part(new Part(&gone));
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        CZyJovConfig& config = CZyJovConfig::GetInstance();
        if (t == 0 && i % 4 == 0) config.SetProperty(CZyJovConfig::KELP_SMTP_SERVER, i % 8 ? u"a.example" : u"b.example");
        const std::u16string& smtp = config.GetProperty(CZyJovConfig::KELP_SMTP_SERVER);
        if (smtp.empty()) ++wrong;
        if (config.GetProperty(CZyJovConfig::MAX_EMAIL_TEXT_LENGTH) != 65536) ++wrong;
        config.GetProperty(CZyJovConfig::ENCRYPT_ALL_OUTSIDE_CALLER_MESSAGES);
        config.SchemaVersionIsAtLeast(1, 2, 37);
        CZyJovLogEntry::IsEnabled(JOV_TRACE);
        TZyJovCountedPtr<VARIANT> copy = shared;
        TZyJovCountedPtr<CZyJovPart> other(part);
        TZyJovCountedPtr<CZyJovPart> moved(std::move(other));
        if (copy->vt != VT_BSTR) ++wrong;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.UseCount(), 1);
  EXPECT_EQ(part.UseCount(), 1);
  part.Reset();
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(CZyJovConfig::GetInstance().SchemaVersionIsAtLeast(1, 2, 37));
}

}  // namespace
