// The change-event library's trace. Every line goes through Line(): formatted into at most 511
// wide characters (only when someone takes it), echoed to standard output when the process-wide
// console switch is on, and written through the logger under the component "DbEvent" by
// WriteDiagnosticLine, the one place that reaches the logger. Entry and exit lines are "Entering DbEvent!<name>()" and "Leaving DbEvent!<name>() : <result>".
//
// The database login never goes into a line: callers pass user names at most, never passwords.
#pragma once

#include <string>

#include "platform/base/hresult.h"
#include "settings/chw_api.h"

namespace chw {

enum TraceFlag : LONG {
  kTraceEntry = 0,
  kTraceQueue = 1,
  kTraceLock = 5,
  kTraceError = 10,
  kTraceWarning = 11,
  kTraceProgress = 12,
  kTraceAlways = -1,
};

// Fetches the component's diagnostic handle once per process (the subscriber's constructor).
void EnsureDiagnosticHandle();
void SetConsole(bool console);

// Whether a line of this flag goes anywhere (a test sink, the console, the logger).
bool Wanted(LONG flag);
// Formats (wide format: %s wide text, %S narrow text) and writes one line.
void Line(LONG flag, const char16_t* format, ...);
void Enter(LONG flag, const char* name);
void Leave(LONG flag, const char* name, HRESULT result);
void Leave(LONG flag, const char* name);

// The base name of a source file, as the lines show it.
std::u16string SourceName(const char* file);

// For tests: every line the library writes, before any flag filtering. NULL removes the sink.
using TraceSink = void (*)(LONG flag, const char16_t* text);
CHW_API void ChwSetTraceSink(TraceSink sink);

// Scoped entry and exit lines; Result() sets what the exit line shows.
class Scope {
 public:
  Scope(LONG flag, const char* name) : flag_(flag), name_(name) { Enter(flag, name); }
  ~Scope() {
    if (hasResult_) Leave(flag_, name_, result_);
    else Leave(flag_, name_);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  HRESULT Result(HRESULT hr) {
    hasResult_ = true;
    result_ = hr;
    return hr;
  }

 private:
  LONG flag_;
  const char* name_;
  bool hasResult_ = false;
  HRESULT result_ = S_OK;
};

}  // namespace chw

// A line that ends in " : <source file> (<line>)"; the format carries the " : %s (%d)" itself. The
// source name is made only for a line someone takes: the queue's lines run once per event.
#define CHW_LINE(flag, format, ...)                                                                          \
  (::chw::Wanted(flag) ? ::chw::Line(flag, format __VA_OPT__(, ) __VA_ARGS__, ::chw::SourceName(__FILE__).c_str(), \
                                     __LINE__)                                                               \
                       : void())
