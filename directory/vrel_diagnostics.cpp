#include "directory/vrel_diagnostics.h"

#include <atomic>
#include <cstdarg>

#include <mutex>

#include "diagnostics/logger/qeloggerdll.h"
#include "diagnostics/result_codes.h"
#include "platform/base/format.h"

namespace zy::vrel {
namespace {

// The layer's lines through the process's logger under the component "Vrel". The handle is asked for
// without creating the component; until the logger knows it, every flag test is false, and each line
// asks again, so a component added to the grid later is picked up from the next line on.
class LoggerSink : public DiagnosticSink {
 public:
  bool IsEnabled(int32_t flag) override {
    LONG handle = handle_.load(std::memory_order_acquire);
    if (handle == QE_DIAG_HANDLE_UNKNOWN) return false;
    int enabled = 0;
    return SUCCEEDED(CQeLoggerDLL().GetDiagnosticFlagEnabled(handle, flag, &enabled)) && enabled != 0;
  }
  void Write(int32_t flag, const std::u16string& text) override {
    LONG handle = handle_.load(std::memory_order_acquire);
    if (handle != QE_DIAG_HANDLE_UNKNOWN) CQeLoggerDLL().WriteDiagnostic(handle, flag, text.c_str());
  }
  // Before a line: fetches the handle while none was given.
  void Fetch() {
    if (handle_.load(std::memory_order_acquire) != QE_DIAG_HANDLE_UNKNOWN) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_.load() != QE_DIAG_HANDLE_UNKNOWN) return;
    LONG handle = QE_DIAG_HANDLE_UNKNOWN;
    if (SUCCEEDED(CQeLoggerDLL().GetDiagnosticHandle(u"Vrel", &handle, FALSE)) && handle != QE_DIAG_HANDLE_UNKNOWN)
      handle_.store(handle, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<LONG> handle_{QE_DIAG_HANDLE_UNKNOWN};
};

LoggerSink& Logger() {
  static LoggerSink* const sink = [] {
    auto* s = new LoggerSink;  // kept to the end of the process
    s->Fetch();
    return s;
  }();
  return *sink;
}

std::atomic<DiagnosticSink*> g_sink{nullptr};

// The installed sink, else the logger.
DiagnosticSink* Sink(bool fetch) {
  if (DiagnosticSink* s = g_sink.load(std::memory_order_acquire)) return s;
  LoggerSink& logger = Logger();
  if (fetch) logger.Fetch();
  return &logger;
}

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

void SetDiagnosticSink(DiagnosticSink* sink) { g_sink.store(sink); }

bool IsEnabled(int32_t flag) { return Sink(false)->IsEnabled(flag); }

void WriteTrace(int32_t flag, const char16_t* format, ...) {
  DiagnosticSink* sink = Sink(true);
  if (!sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string text = VFormatW(format, args);
  va_end(args);
  text += u"\n";
  sink->Write(flag, text);
}

void WriteError(int32_t flag, HRESULT code, const char16_t* source, int32_t line, const char16_t* format, ...) {
  DiagnosticSink* sink = Sink(true);
  if (!sink->IsEnabled(flag)) return;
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
