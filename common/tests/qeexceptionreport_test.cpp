#include "common/qeexceptionreport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/qedatetime.h"
#include "common/qeeventlog.h"
#include "common/qelogmgrevent.h"
#include "common/qestackwalk.h"
#include "common/qevariantarray.h"
#include "testsupport/zymachine_run.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }

// The newest event of the log, read back through the foundation's reader.
bool Newest(const char16_t* source, CQeEventRecord& r) {
  CQeEventLog log(source);
  return log.GetLast(r) == 0;
}

// A test hook in place of the server's log manager: what it was called with.
class FakeLogManager : public IQeLogManager {
 public:
  HRESULT result = S_OK;
  std::vector<std::u16string> calls;
  HRESULT WriteSimpleDiagnostic(LONG a, LONG b, const WCHAR* message, LONG c) override {
    calls.push_back(u"WriteSimpleDiagnostic " + zy::ToU16(std::to_string(a + b + c)) + u" [" + message + u"]");
    return result;
  }
  HRESULT LogInfoEvent(const WCHAR* s, LONG cat, LONG id, const VARIANT& v) override { return Log(u"Info", s, cat, id, v); }
  HRESULT LogWarningEvent(const WCHAR* s, LONG cat, LONG id, const VARIANT& v) override {
    return Log(u"Warning", s, cat, id, v);
  }
  HRESULT LogErrorEvent(const WCHAR* s, LONG cat, LONG id, const VARIANT& v) override { return Log(u"Error", s, cat, id, v); }

 private:
  HRESULT Log(const char16_t* kind, const WCHAR* source, LONG cat, LONG id, const VARIANT& v) {
    CQeBstrArray strings(v);
    std::u16string all;
    BSTR s = nullptr;
    for (LONG n = strings.GetCount(); n > 0 && strings.GetNext(&s) == S_OK; --n) all += u"|" + std::u16string(s);
    SysFreeString(s);
    calls.push_back(std::u16string(kind) + u" " + source + u" " + zy::ToU16(std::to_string(cat) + " " +
                                                                          std::to_string(id)) + all);
    return result;
  }
};

// A test hook in place of the server's exception-record library.
class FakeRecords : public IQeExceptionRecords {
 public:
  ThreadExceptionInfo info{};
  int cleared = 0;
  const ThreadExceptionInfo* GetLastThreadExceptionInfo() override { return cleared ? nullptr : &info; }
  void ClearThreadExceptionInfo() override { ++cleared; }
};

class QeExceptionReportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QeSetLogManager(nullptr);
    QeSetExceptionRecords(nullptr);
  }
  zy::TempMachineRoot root_;
};

__attribute__((noinline)) void FailingOperationOfTheTest() {
  try {
    throw static_cast<HRESULT>(E_FAIL);
  } catch (HRESULT hr) {
    LogCaughtException(u"qeexceptionreport_test.cpp", 77, hr);
  }
}

// Without the exception-record library and the log manager: event 100 with the call stack.
TEST_F(QeExceptionReportTest, CaughtExceptionLeavesEvent100WithTheCallStack) {
  FailingOperationOfTheTest();
  CQeEventRecord r;
  ASSERT_TRUE(Newest(kQeCommonEventSource, r));
  EXPECT_EQ(r.GetEventId(), 100u);
  EXPECT_EQ(r.GetEventType(), EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(r.GetCategory(), 0);
  ASSERT_EQ(r.GetStringCount(), 4u);
  EXPECT_EQ(std::u16string(r.GetString(0)), u"qeexceptionreport_test.cpp");
  EXPECT_EQ(std::u16string(r.GetString(1)), u"77");
  EXPECT_EQ(std::u16string(r.GetString(2)), u"80004005H");
  std::string stack = zy::ToU8(r.GetString(3));
  EXPECT_EQ(stack.rfind("\r\n0x", 0), 0u) << stack;
  EXPECT_NE(stack.find("FailingOperationOfTheTest"), std::string::npos) << stack;
  EXPECT_NE(stack.find("common/tests/qeexceptionreport_test.cpp, Line "), std::string::npos) << stack;
  EXPECT_EQ(stack.find("CollectCallStack"), std::string::npos) << stack;  // never the collector's own frame

  // The admin tool, another reader, shows the same event with its four strings.
  auto tool = zytest::RunZymachine(root_.path(), {"events"});
  ASSERT_EQ(tool.code, 0);
  EXPECT_NE(tool.out.find("\tError\tQuorvelOrvane_ZyCommon\t100\t0\tqeexceptionreport_test.cpp | 77 | 80004005H | "),
            std::string::npos)
      << tool.out;
  EXPECT_NE(tool.out.find("FailingOperationOfTheTest"), std::string::npos);
}

// The code text is eight lower-case hexadecimal digits and H, also in the log manager's line.
TEST_F(QeExceptionReportTest, CodeTextWithHexLetters) {
  FakeLogManager manager;
  QeSetLogManager(&manager);
  LogCaughtException(u"letters.cpp", 9, E_OUTOFMEMORY);
  CQeEventRecord r;
  ASSERT_TRUE(Newest(kQeCommonEventSource, r));
  ASSERT_EQ(r.GetStringCount(), 4u);
  EXPECT_EQ(std::u16string(r.GetString(2)), u"8007000eH");
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0], u"WriteSimpleDiagnostic -3 [Exception caught letters.cpp 9 8007000eH]");
}

// A date that cannot be broken down: the shift gives 0 and reports the caught failure as its own.
TEST_F(QeExceptionReportTest, UniversalTimeOfABadValueIsReported) {
  CQeDateTime bad(std::numeric_limits<time_t>::max());
  bad.ToUniversalTime();
  EXPECT_EQ(bad.GetTime(), 0);
  CQeEventRecord r;
  ASSERT_TRUE(Newest(kQeCommonEventSource, r));
  EXPECT_EQ(r.GetEventId(), 100u);
  ASSERT_EQ(r.GetStringCount(), 4u);
  EXPECT_EQ(std::u16string(r.GetString(0)), u"QeVariant");
  EXPECT_EQ(std::u16string(r.GetString(1)), u"1546");
  EXPECT_EQ(std::u16string(r.GetString(2)), u"80004005H");
}

TEST_F(QeExceptionReportTest, StackFramesAndLines) {
  CQeString text;
  GetCallStackText(text);
  std::string s = zy::ToU8(text.GetSafeText());
  EXPECT_NE(s.find("QeExceptionReportTest_StackFramesAndLines_Test::TestBody"), std::string::npos) << s;
  // An address no module holds.
  text.Empty();
  FormatStackFrame(0x10, text);
  EXPECT_EQ(Text(text), u"0x0000000000000010 <unknown module>: : <unknown symbol>");
  // A return address just past a line's code finds that line a byte or more back.
  std::u16string file;
  DWORD line = 0, displacement = 99;
  auto here = reinterpret_cast<uint64_t>(&FailingOperationOfTheTest);
  ASSERT_TRUE(QeLineFromAddress(here, file, line, displacement));
  EXPECT_EQ(displacement, 0u);
  EXPECT_NE(zy::ToU8(file).find("qeexceptionreport_test.cpp"), std::string::npos);
  std::vector<uint64_t> addresses;
  CollectCallStack(addresses, 0);
  ASSERT_GT(addresses.size(), 2u);
  text.Empty();
  FormatCallStack(addresses, text, static_cast<DWORD>(addresses.size()));
  EXPECT_TRUE(text.IsEmpty());
}

// With the server's components present (test hooks): the kept record is reported and cleared, and
// the log manager gets its one line.
TEST_F(QeExceptionReportTest, ThreadRecordAndLogManagerHooks) {
  FakeLogManager manager;
  FakeRecords records;
  HRESULT thrown = E_FAIL;
  QeExceptionRecord rec{};
  rec.ExceptionCode = kQeCppExceptionCode;
  rec.NumberParameters = 20;
  for (int i = 0; i < 15; ++i) rec.ExceptionInformation[i] = 0x100 + i;
  rec.ExceptionInformation[1] = reinterpret_cast<uintptr_t>(&thrown);
  QeContext context{};
  context.Rip = reinterpret_cast<uintptr_t>(&FailingOperationOfTheTest);
  QeStackFrame frames[2] = {};
  frames[0].AddrPC = context.Rip;
  frames[1].AddrPC = 0x10;  // no module
  records.info = ThreadExceptionInfo{&rec, &context, frames, 2, 1};
  QeSetLogManager(&manager);
  QeSetExceptionRecords(&records);

  LogCaughtException(u"hooked.cpp", 5, E_FAIL);
  EXPECT_EQ(records.cleared, 1);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0], u"WriteSimpleDiagnostic -3 [Exception caught hooked.cpp 5 80004005H]");
  CQeEventRecord r;
  ASSERT_TRUE(Newest(kQeCommonEventSource, r));
  ASSERT_EQ(r.GetStringCount(), 4u);
  std::string report = zy::ToU8(r.GetString(3));
  EXPECT_EQ(report.rfind("\r\nC++ User Exception thrown (see params for info)\r\n", 0), 0u) << report;
  char param1[96];
  std::snprintf(param1, sizeof param1, "    Param[1] = 0x%016llx -> 0x80004005\r\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&thrown)));
  EXPECT_NE(report.find(param1), std::string::npos) << report;
  EXPECT_NE(report.find("    Param[14] = 0x000000000000010e\r\n"), std::string::npos);
  EXPECT_EQ(report.find("Param[15]"), std::string::npos);
  EXPECT_NE(report.find("NumberParameters = 20.\r\n"), std::string::npos);
  EXPECT_NE(report.find("RIP: (Module:Offset) common_services_test:0x"), std::string::npos) << report;
  EXPECT_NE(report.find("A dump file was created. \r\n"), std::string::npos);
  EXPECT_NE(report.find(" common_services_test:"), std::string::npos);
  // Each frame on its own line, the one without a module too.
  EXPECT_NE(report.find("0000000000000000 0000000000000000 \r\n"), std::string::npos) << report;

  // The message starts with a blank when there is no text.
  manager.calls.clear();
  EXPECT_EQ(WriteSimpleDiagnostic(nullptr, u"file.cpp", nullptr, u"1"), S_OK);
  EXPECT_EQ(manager.calls[0], u"WriteSimpleDiagnostic -3 [ file.cpp 1]");
  QeSetLogManager(nullptr);
  EXPECT_EQ(WriteSimpleDiagnostic(u"x", nullptr, nullptr, nullptr), kQeLogManagerAbsent);
}

TEST_F(QeExceptionReportTest, LogManagerEventsAndTheirFallback) {
  FakeLogManager manager;
  QeSetLogManager(&manager);
  const WCHAR* texts[] = {u"one", u"two"};
  EXPECT_EQ(LogMgrEvent(u"Src", EVENTLOG_INFORMATION_TYPE, 2, 40, 2, texts), S_OK);
  EXPECT_EQ(LogMgrEvent(u"Src", EVENTLOG_WARNING_TYPE, 0, 41, 1, texts), S_OK);
  EXPECT_EQ(LogMgrEvent(u"Src", EVENTLOG_AUDIT_SUCCESS, 0, 42, 0, texts), S_OK);
  EXPECT_EQ(LogMgrErrorEvent(u"Src", 43, 2, texts), S_OK);
  EXPECT_EQ(manager.calls, (std::vector<std::u16string>{u"Info Src 2 40|one|two", u"Warning Src 0 41|one",
                                                        u"Error Src 0 42", u"Error Src 0 43|one|two"}));
  CQeEventRecord r;
  EXPECT_FALSE(Newest(u"Src", r));  // the log manager took them all

  // A refusing log manager: its code comes back, and the event still reaches the event log.
  manager.result = E_ACCESSDENIED;
  EXPECT_EQ(LogMgrEvent(u"Src", EVENTLOG_WARNING_TYPE, 1, 50, 2, texts), E_ACCESSDENIED);
  ASSERT_TRUE(Newest(u"Src", r));
  EXPECT_EQ(r.GetEventId(), 50u);
  EXPECT_EQ(r.GetEventType(), EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(std::u16string(r.GetString(1)), u"two");
  // None at all.
  QeSetLogManager(nullptr);
  EXPECT_EQ(LogMgrErrorEvent(u"Src", 51, 1, texts), kQeLogManagerAbsent);
  ASSERT_TRUE(Newest(u"Src", r));
  EXPECT_EQ(r.GetEventId(), 51u);
  EXPECT_EQ(r.GetStringCount(), 1u);
}

}  // namespace
