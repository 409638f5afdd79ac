#include "directory/vrel_diagnostics.h"

#include <atomic>
#include <cstdarg>

#include "diagnostics/result_codes.h"
#include "platform/base/format.h"

namespace zy::vrel {
namespace {
std::atomic<DiagnosticSink*> g_sink{nullptr};

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

void SetDiagnosticSink(DiagnosticSink* sink) { g_sink.store(sink); }

bool IsEnabled(int32_t flag) {
  DiagnosticSink* sink = g_sink.load(std::memory_order_relaxed);
  return sink != nullptr && sink->IsEnabled(flag);
}

void WriteTrace(int32_t flag, const char16_t* format, ...) {
  DiagnosticSink* sink = g_sink.load();
  if (sink == nullptr || !sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string text = VFormatW(format, args);
  va_end(args);
  text += u"\n";
  sink->Write(flag, text);
}

void WriteError(int32_t flag, HRESULT code, const char16_t* source, int32_t line, const char16_t* format, ...) {
  DiagnosticSink* sink = g_sink.load();
  if (sink == nullptr || !sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string description = VFormatW(format, args);
  va_end(args);
  description += u"\n";
  const char16_t* codeText = GetResultCodeLiteral(code);
  std::u16string text = FormatW(u"%s on line %d of file %s: Error: 0x%lX Description: %s", description.c_str(), line,
                                source, static_cast<uint32_t>(code), codeText != nullptr ? codeText : u"(null)");
  sink->Write(flag, text);
}

Trace::Trace(int32_t flag, const void* object, const char16_t* label) : Trace(flag, Address(object), label) {}

Trace::Trace(int32_t flag, uint32_t object, const char16_t* label)
    : enabled_(IsEnabled(flag)), flag_(flag), object_(object), label_(label) {
  if (enabled_) WriteTrace(flag_, u"%08x %s Enter", object_, label_);
}

Trace::~Trace() {
  if (enabled_) WriteTrace(flag_, u"%08x %s Exit", object_, label_);
}

}  // namespace zy::vrel
