// The layer's diagnostic lines under the component "Vrel": entry and exit traces, value traces and
// error lines, each gated by its own flag. Lines go to the process's logger, or to a sink a test
// installs; a logger that does not know the component, or fails, changes no operation of the layer. A
// value is never used as a format: a "%" in a name reaches the line unchanged.
//
// The logger's handle for the component is kept once given. Until then every line asks for it again
// (a question costs a few nanoseconds), so a component added to the grid meanwhile is picked up from
// the next line on, also in the middle of an operation. A flag test alone does not ask: an operation
// whose entry line was not written writes no exit line either.
#pragma once

#include <cstdint>
#include <string>

#include "directory/vrel_api.h"
#include "platform/base/hresult.h"

namespace zy::vrel {

// The object shown for static operations and the shared routines.
inline constexpr uint32_t kStaticObject = 0xCDFACADE;

// Diagnostic flags of the component.
enum Flag : int32_t {
  kFlagStaticTrace = 0,
  kFlagTrace = 1,
  kFlagQueryTrace = 10,
  kFlagQueryError = 11,
  kFlagProcTrace = 12,
  kFlagProcError = 13,
  kFlagInvalidGet = 15,
  kFlagChangeTrace = 16,
  kFlagInvalidSet = 17,
};

class ZY_VREL_API DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual bool IsEnabled(int32_t flag) = 0;
  // One finished message (ends in a line feed).
  virtual void Write(int32_t flag, const std::u16string& text) = 0;
};

// Installs a sink in place of the logger (NULL: the logger again). The caller keeps it alive while installed.
ZY_VREL_API void SetDiagnosticSink(DiagnosticSink* sink);

bool IsEnabled(int32_t flag);
void WriteTrace(int32_t flag, const char16_t* format, ...);
void WriteError(int32_t flag, HRESULT code, const char16_t* source, int32_t line, const char16_t* format, ...);

// Entry and exit lines of one traced operation ("%08x %s Enter" / "%08x %s Exit").
class Trace {
 public:
  Trace(int32_t flag, const void* object, const char16_t* label);
  Trace(int32_t flag, uint32_t object, const char16_t* label);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

 private:
  bool enabled_;
  int32_t flag_;
  uint32_t object_;
  const char16_t* label_;
};

}  // namespace zy::vrel
