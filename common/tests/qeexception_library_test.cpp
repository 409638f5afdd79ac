// The exception-record library present as a file beside the program (not as a hook): the report
// takes the thread's record from it and clears it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/qeeventlog.h"
#include "common/qeexceptionreport.h"
#include "common/qemodule.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"

namespace {

TEST(QeExceptionLibraryTest, RecordFromTheLibraryBesideTheProgram) {
  zy::TempMachineRoot root;
  void* library = QeLoadModuleByName("QeException");
  ASSERT_NE(library, nullptr) << QeThisModuleFolder();
  auto set = reinterpret_cast<void (*)(const ThreadExceptionInfo*)>(dlsym(library, "QeTestSetRecord"));
  auto cleared = reinterpret_cast<int (*)()>(dlsym(library, "QeTestClearedCount"));
  ASSERT_NE(set, nullptr);
  QeExceptionRecord rec{};
  rec.ExceptionCode = 0xC0000005;
  rec.NumberParameters = 2;
  ThreadExceptionInfo info{&rec, nullptr, nullptr, 0, 0};
  set(&info);
  LogCaughtException(u"lib.cpp", 9, E_POINTER);
  EXPECT_EQ(cleared(), 1);
  CQeEventLog log(kQeCommonEventSource);
  CQeEventRecord r;
  ASSERT_EQ(log.GetLast(r), 0);
  ASSERT_EQ(r.GetStringCount(), 4u);
  std::string report = zy::ToU8(r.GetString(3));
  EXPECT_EQ(report.rfind("\r\nException Caught      :  0xc0000005\r\n", 0), 0u) << report;
  EXPECT_NE(report.find("    Param[1] = 0x0000000000000000\r\n"), std::string::npos) << report;

  // Without a record the call stack is reported.
  LogCaughtException(u"lib.cpp", 10, E_POINTER);
  ASSERT_EQ(log.GetLast(r), 0);
  EXPECT_NE(zy::ToU8(r.GetString(3)).find("RecordFromTheLibraryBesideTheProgram"), std::string::npos);
  dlclose(library);
}

}  // namespace
