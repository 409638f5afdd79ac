// A stand-in for the server's exception-record library: counts the installations of its handlers.
#include <atomic>

namespace {
std::atomic<int> g_calls{0};
}

extern "C" __attribute__((visibility("default"))) int IntiailizeProcessExceptionHandlers() {
  ++g_calls;
  return 0;
}
extern "C" __attribute__((visibility("default"))) int ExceptionHandlerInstallations() { return g_calls.load(); }
