// The node cache kept current by change events: a setting changed by a second process through the
// modify procedure, announced by the testbed's publisher, reaches this process's cache; lookups go on
// while the publisher is gone, and changes made meanwhile are seen once it is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"
#include "platform/os/registry.h"
#include "settings/settara.h"
#include "settings/settara_cache.h"
#include "settings/tests/publisher.h"
#include "settings/tests/registry_setting.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace {

using zy::dbtest::Server;

constexpr const char16_t* kName = u"System.Testbed.Values.Long";

// Changes a setting in another process, as another program on the server would.
void WriteFromAnotherProcess(const char* value, const char* name = "System.Testbed.Values.Long") {
  ASSERT_EQ(zy::testsupport::Run({ZY_SETTARA_WRITER, name, "long", value}), 0);
}

LONG Read(const char16_t* name = kName) {
  LONG value = 0;
  EXPECT_EQ(CSettara().GetValue(name, &value), S_OK);
  return value;
}

// The value once the cache gives it, or the last one read after 15 s.
LONG ReadUntil(LONG wanted, const char16_t* name = kName) {
  LONG value = Read(name);
  zy::testsupport::Eventually([&] { return (value = Read(name)) == wanted; }, std::chrono::seconds(15));
  return value;
}

TEST(SettingsEvents, ChangesOfOtherProcessesReachTheCache) {
  Server();
  auto publisher = std::make_unique<chw::test::Publisher>();
  const int port = publisher->Port();
  const char16_t* settara = u"Software\\Quorvel Systems\\Quorvel Orvane\\Settara";
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventPort", static_cast<DWORD>(port)));
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventRetryMs", 200));
  const char16_t* changewatch = u"Software\\Quorvel Systems\\Quorvel Orvane\\Changewatch";
  ASSERT_TRUE(chw::test::SetDword(changewatch, u"ConnectRetryMs", 50));
  ASSERT_TRUE(chw::test::SetDword(changewatch, u"HeartbeatMs", 200));
  ASSERT_TRUE(chw::test::SetDword(changewatch, u"HeartbeatReplyMs", 1000));

  // The first lookup starts the cache's thread, which subscribes to settings changes and then
  // empties the cache (what was read before was not covered by events).
  ASSERT_EQ(Read(), -42);
  ASSERT_EQ(publisher->Command(R"({"wait_registered": 1000, "timeout": 20})"), "ok");
  WriteFromAnotherProcess("-43");
  ASSERT_EQ(ReadUntil(-43), -43);

  WriteFromAnotherProcess("77");
  EXPECT_EQ(Read(), -43) << "nothing announced yet: the cache still serves its record";
  EXPECT_EQ(publisher->Command(R"({"send": {"event_type": 1000, "text3": "System.Testbed.Values.Long", "node_type": 3}})"),
            "ok 1");
  EXPECT_EQ(ReadUntil(77), 77);

  // An event for a branch leaves the cache alone.
  WriteFromAnotherProcess("78");
  EXPECT_EQ(publisher->Command(R"({"send": {"event_type": 1000, "text3": "System.Testbed.Values.Long", "node_type": 1}})"),
            "ok 1");
  // Events are handled in order: once a later one for another setting has taken effect, the branch
  // event has been handled too.
  const char16_t* timeout = u"System.Conversations.ImapAccessTimeout";
  ASSERT_EQ(Read(timeout), 4000);  // cached now
  WriteFromAnotherProcess("31", "System.Conversations.ImapAccessTimeout");
  EXPECT_EQ(publisher->Command(
                R"({"send": {"event_type": 1000, "text3": "System.Conversations.ImapAccessTimeout", "node_type": 3}})"),
            "ok 1");
  ASSERT_EQ(ReadUntil(31, timeout), 31);
  EXPECT_EQ(Read(), 77);
  WriteFromAnotherProcess("4000", "System.Conversations.ImapAccessTimeout");  // as the other tests expect it

  // The publisher goes: lookups go on. Events are lost from now on, so the cache is emptied once
  // the loss is seen, and serves what it reads meanwhile.
  publisher->Kill();
  publisher.reset();
  EXPECT_EQ(ReadUntil(78), 78);
  LONG other = 0;
  EXPECT_EQ(CSettara().GetValue(u"Conversations.ImapAccessTimeout", &other), S_OK);
  WriteFromAnotherProcess("79");
  EXPECT_EQ(Read(), 78) << "no events while the publisher is gone";
  // It comes back: the subscription is made again and the cache catches up.
  publisher = std::make_unique<chw::test::Publisher>(std::vector<std::string>{}, port);
  ASSERT_EQ(publisher->Command(R"({"wait_registered": 1000, "timeout": 20})"), "ok");
  EXPECT_EQ(ReadUntil(79), 79) << "the cache is emptied when the subscription comes back";

  WriteFromAnotherProcess("-42");
  EXPECT_EQ(publisher->Command(R"({"send": {"event_type": 1000, "text3": "system.testbed.values.long", "node_type": 3}})"),
            "ok 1");
  EXPECT_EQ(ReadUntil(-42), -42) << "the event's name in another letter case";
}

// Lookups on several threads while settings are dropped (as events and writes do) and the cache is
// emptied (as a lost connection does): every read gives the stored value.
TEST(SettingsEvents, ThreadsReadWhileSettingsAreDropped) {
  Server();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread dropper([&] {
    for (int i = 0; !stop.load(); ++i) {
      CConfigNodeCache& cache = CConfigNodeCache::Instance();
      if (i % 10 == 0) cache.Clear();
      else cache.RemoveAnyCase(u"System.Conversations.ImapAccessTimeout");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        CSettara settings;
        LONG timeout = 0;
        CQeString text;
        if (settings.GetValue(u"Conversations.ImapAccessTimeout", &timeout) != S_OK || timeout != 4000) ++wrong;
        if (settings.GetValue(u"Testbed.Values.String", text) != S_OK || text.Compare(u"  padded text") != 0) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop.store(true);
  dropper.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
