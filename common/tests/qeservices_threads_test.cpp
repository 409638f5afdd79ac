// The process-wide services that many threads share: the message-module cache, the symbol session
// of stack walks and the caught-exception report.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/qeeventlog.h"
#include "common/qeexceptionreport.h"
#include "common/qemessagemodule.h"
#include "common/zyregistry.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"

namespace {

// Several threads use the cache and the exception report at the same time, and the event log is
// then read back on one thread. With 4 threads of 3 reports each, 12 records must be there; fewer
// would mean that a report was lost.
TEST(QeServicesThreadsTest, ReportsAndTextsFromManyThreads) {
  zy::TempMachineRoot root;
  std::string file = root.path() + "/threads.msg";
  std::ofstream(file) << "ZY-MESSAGES 1\nLANGUAGE 1033\n100 Caught in %1 at %2 (%3)%n%4\nEND\n";
  // Registered before the threads start, because a failed look-up is kept for the retry interval
  // and the texts below would then come out empty.
  CZyRegistry(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + kQeCommonEventSource).c_str(), true)
      .SetStringValue(u"EventMessageFile", zy::ToU16(file).c_str());
  constexpr int kThreads = 4, kReports = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kReports; ++i) {
        CQeMessageModule* m = QeProcessMessageModuleCache().GetModule(kQeCommonEventSource);
        EXPECT_EQ(zy::ToU8(m->FormatMessage(100, {u"f", u"1", u"c", u"s"}, FALSE).GetSafeText()),
                  "Caught in f at 1 (c)\r\ns");
        // Each report gets its own line number, from 0 up to 302 for the last one of thread 3.
        LogCaughtException(u"thread.cpp", t * 100 + i, E_FAIL);
      }
    });
  }
  for (auto& th : threads) th.join();
  CQeEventLog log(kQeCommonEventSource);
  CQeEventRecord r;
  int count = 0;
  // Anything but 0 ends the walk, a failure as much as the end of the log, so it is the count
  // afterwards that notices a walk cut short.
  for (HRESULT hr = log.GetFirst(r); hr == 0; hr = log.GetNext(r)) {
    ++count;
    CQeString text;
    EXPECT_EQ(r.GetMessageText(text), S_OK);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the line number after it varies.
    EXPECT_EQ(zy::ToU8(text.GetSafeText()).rfind("Caught in thread.cpp at ", 0), 0u);
  }
  EXPECT_EQ(count, kThreads * kReports);
}

// A source whose event file is missing is looked up again on every use (retry interval 0) while other
// threads read its category file: what a thread holds never changes under it.
TEST(QeServicesThreadsTest, RetriedModuleIsNeverChangedUnderItsReaders) {
  zy::TempMachineRoot root;
  std::string file = root.path() + "/categories.msg";
  std::ofstream(file) << "ZY-MESSAGES 1\nLANGUAGE 1033\n2 Disk\nEND\n";
  CZyRegistry reg(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + u"HalfThere").c_str(), true);
  // The absent event file keeps the module in the failed state, so it stays due for a retry, while
  // its category file loads and can be read.
  reg.SetStringValue(u"EventMessageFile", zy::ToU16(root.path() + "/absent.msg").c_str());
  reg.SetStringValue(u"CategoryMessageFile", zy::ToU16(file).c_str());
  CQeMessageModuleCache cache;
  cache.SetRetryInterval(std::chrono::milliseconds(0));
  constexpr int kThreads = 2, kLookups = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache] {
      for (int i = 0; i < kLookups; ++i) {
        CQeMessageModule* m = cache.GetModule(u"HalfThere");
        // A failed ASSERT leaves just this lambda, so the other thread carries on and both can
        // still be joined.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(zy::ToU8(m->FormatMessage(2, nullptr, 0, TRUE).GetSafeText()), "Disk");
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
