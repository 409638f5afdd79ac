// A stand-in for the server's exception-record library, as a library file beside the test program:
// it hands out the record the test put in with QeTestSetRecord.
#include "common/qeserverhooks.h"

namespace {
thread_local const ThreadExceptionInfo* t_record = nullptr;
int g_cleared = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) const ThreadExceptionInfo* GetLastThreadExceptionInfo() {
  return t_record;
}
extern "C" __attribute__((visibility("default"))) void ClearThreadExceptionInfo() {
  t_record = nullptr;
  ++g_cleared;
}
extern "C" __attribute__((visibility("default"))) void QeTestSetRecord(const ThreadExceptionInfo* record) {
  t_record = record;
}
extern "C" __attribute__((visibility("default"))) int QeTestClearedCount() { return g_cleared; }
