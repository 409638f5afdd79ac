// The settings library's trace, under the logger component "Settara": entry and exit lines
// "Entering Settara!<name>()" and "Leaving Settara!<name>() : <result>", and other lines formatted
// into at most 511 characters. Nothing is formatted when the flag is off for the component.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

namespace settara {

enum TraceFlag : LONG { kTracePublic = 0, kTraceInternal = 1, kTraceEvents = 3, kTraceErrors = 10 };

// Fetches the component's handle once per process (the first CSettara).
void EnsureDiagnosticHandle();
bool Enabled(LONG flag);
// Wide format: %s a wide text, %S a narrow one.
void Line(LONG flag, const char16_t* format, ...);

// Scoped entry and exit lines; Result() sets what the exit line shows.
class Scope {
 public:
  Scope(LONG flag, const char* name);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  HRESULT Result(HRESULT hr) {
    hasResult_ = true;
    result_ = hr;
    return hr;
  }
  // An exit line that shows "true" or "false".
  bool Result(bool answer) {
    hasAnswer_ = true;
    answer_ = answer;
    return answer;
  }

 private:
  LONG flag_;
  const char* name_;
  bool on_;
  bool hasResult_ = false;
  bool hasAnswer_ = false;
  bool answer_ = false;
  HRESULT result_ = S_OK;
};

}  // namespace settara
