#include "settings/chw_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/qehresult.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace chw {
namespace {

constexpr LONG kNoHandle = -2;
std::atomic<LONG> g_handle{0};
std::atomic<bool> g_console{false};
std::atomic<TraceSink> g_sink{nullptr};

// The one call into the logger. Until the process has a logger with a "DbEvent" component the
// handle stays -2 and no line is written there.
void WriteDiagnosticLine(LONG flag, const char16_t* text) {
  if (TraceSink sink = g_sink.load()) sink(flag, text);
  (void)flag;
}

}  // namespace

void EnsureDiagnosticHandle() {
  LONG expected = 0;
  g_handle.compare_exchange_strong(expected, kNoHandle);
}

void SetConsole(bool console) { g_console.store(console); }

void ChwSetTraceSink(TraceSink sink) { g_sink.store(sink); }

void Line(LONG flag, const char16_t* format, ...) {
  if (g_sink.load() == nullptr && !g_console.load()) return;  // nobody reads it: skip the formatting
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
  if (g_sink.load() == nullptr && !g_console.load()) return;
  CQeAutoBstr text = FormatHResult(result);
  Line(flag, u"Leaving DbEvent!%S() : %s", name, text.Get());
}

void Leave(LONG flag, const char* name) { Line(flag, u"Leaving DbEvent!%S()", name); }

std::u16string SourceName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return zy::ToU16(base);
}

}  // namespace chw
