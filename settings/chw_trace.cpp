/*
 * Decides whether a trace line has a taker, formats it only then, and passes it to the console,
 * the test sink and the logger. The handle, console switch and sink are process-wide atomics that
 * any thread may read while tracing. Until EnsureDiagnosticHandle stores a handle, LoggerWants
 * refuses every flag but -1.
 */
#include "settings/chw_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/qehresult.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace chw {
namespace {

constexpr LONG kNoHandle = -2;
std::atomic<LONG> g_handle{kNoHandle};  // 0 is a component's handle like any other
std::atomic<bool> g_handleFetched{false};
std::atomic<bool> g_console{false};
std::atomic<TraceSink> g_sink{nullptr};

// Whether the logger takes a line of this flag: the component's handle (-2 when the grid does not
// list "DbEvent", which enables nothing) and flag -1, always.
bool LoggerWants(LONG flag) {
  const LONG handle = g_handle.load();
  if (handle == kNoHandle && flag != -1) return false;
  CQeLoggerDLL logger;
  return logger.IsDiagnosticFlagEnabled(handle, flag) != FALSE;
}

// The one call into the logger.
void WriteDiagnosticLine(LONG flag, const char16_t* text) {
  if (TraceSink sink = g_sink.load()) sink(flag, text);
  CQeLoggerDLL logger;
  logger.WriteDiagnostic(g_handle.load(), flag, text);
}

}  // namespace

// The two cheap loads come first; the logger is asked only when neither a sink nor the console
// takes the line.
bool Wanted(LONG flag) { return g_sink.load() != nullptr || g_console.load() || LoggerWants(flag); }

void EnsureDiagnosticHandle() {
  // The exchange lets one caller through per process, so a failed fetch is not tried again.
  if (g_handleFetched.exchange(true)) return;
  CQeLoggerDLL logger;
  LONG handle = kNoHandle;
  if (FAILED(logger.GetDiagnosticHandle(u"DbEvent", &handle, FALSE))) handle = kNoHandle;
  g_handle.store(handle);
}

void SetConsole(bool console) { g_console.store(console); }

void ChwSetTraceSink(TraceSink sink) { g_sink.store(sink); }

void Line(LONG flag, const char16_t* format, ...) {
  if (!Wanted(flag)) return;  // nobody reads it: skip the formatting
  va_list args;
  va_start(args, format);
  std::u16string text;
  bool ok = zy::VFormatTo(text, format, args);
  va_end(args);
  if (!ok) return;
  if (text.size() > 511) text.resize(511);
  if (g_console.load()) {
    std::string narrow = zy::ToU8(text);
    std::printf("%s\r\n", narrow.c_str());
    std::fflush(stdout);
  }
  WriteDiagnosticLine(flag, text.c_str());
}

void Enter(LONG flag, const char* name) { Line(flag, u"Entering DbEvent!%S()", name); }

void Leave(LONG flag, const char* name, HRESULT result) {
  // Line tests the flag again; this earlier test saves building the result text for a line nobody
  // takes.
  if (!Wanted(flag)) return;
  CQeAutoBstr text = FormatHResult(result);
  Line(flag, u"Leaving DbEvent!%S() : %s", name, text.Get());
}

void Leave(LONG flag, const char* name) { Line(flag, u"Leaving DbEvent!%S()", name); }

std::u16string SourceName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    // Takes either separator, so "settings/chw_trace.cpp" gives "chw_trace.cpp"; a name without
    // one is kept whole.
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return zy::ToU16(base);
}

}  // namespace chw
