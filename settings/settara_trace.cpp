/*
 * Writes trace lines to the process's logger under one component handle, which is fetched once and
 * kept in an atomic. Each line first checks the handle and its flag, then formats, cuts and sends
 * the text. A scope object writes the entry line when built and the matching exit line when
 * destroyed. Until EnsureDiagnosticHandle has run, Enabled answers false and nothing is written.
 */
#include "settings/settara_trace.h"

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <string>

#include "common/qehresult.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/format.h"

namespace settara {
namespace {

CQeLoggerDLL g_logger;  // the library's own facade; every facade reaches the one logger
// Handles start at 0, so "not fetched yet" needs a value of its own.
constexpr LONG kNotFetched = INT32_MIN;
std::atomic<LONG> g_handle{kNotFetched};

}  // namespace

void EnsureDiagnosticHandle() {
  if (g_handle.load(std::memory_order_acquire) != kNotFetched) return;
  LONG handle = QE_DIAG_HANDLE_UNKNOWN;
  if (FAILED(g_logger.GetDiagnosticHandle(u"Settara", &handle, FALSE))) handle = QE_DIAG_HANDLE_UNKNOWN;
  LONG expected = kNotFetched;
  // When two threads fetch at once, the first to store wins. A failed fetch is stored as unknown,
  // so it is not tried again.
  g_handle.compare_exchange_strong(expected, handle);
}

bool Enabled(LONG flag) {
  const LONG handle = g_handle.load(std::memory_order_acquire);
  return handle != kNotFetched && handle != QE_DIAG_HANDLE_UNKNOWN && g_logger.IsDiagnosticFlagEnabled(handle, flag);
}

void Line(LONG flag, const char16_t* format, ...) {
  if (!Enabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string text;
  const bool ok = zy::VFormatTo(text, format, args);
  va_end(args);
  if (!ok) return;
  if (text.size() > 511) text.resize(511);
  g_logger.WriteDiagnostic(g_handle.load(), flag, text.c_str());
}

Scope::Scope(LONG flag, const char* name) : flag_(flag), name_(name), on_(Enabled(flag)) {
  if (on_) Line(flag_, u"Entering Settara!%S()", name_);
}

Scope::~Scope() {
  // The flag's state at entry decides, so no exit line appears without an entry line.
  if (!on_) return;
  if (hasAnswer_) {
    Line(flag_, u"Leaving Settara!%S() : %s", name_, answer_ ? u"true" : u"false");
  } else if (hasResult_) {
    CQeAutoBstr text = FormatHResult(result_);
    Line(flag_, u"Leaving Settara!%S() : %s", name_, text.Get());
  } else {
    Line(flag_, u"Leaving Settara!%S()", name_);
  }
}

}  // namespace settara
