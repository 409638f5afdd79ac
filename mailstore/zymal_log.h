// The layer's diagnostics under the component "ZyMalKelp": the logger object (lines, error lines,
// dumps and Application events of the source "QuorvelOrvane_ZyMalKelp"), the trace scope
// CZyMalEntryExit, and the name tables that turn codes and kinds into text.
//
// Promises:
//   - Diagnostics never fail a caller: a logger that gives no handle or flag state disables lines.
//   - A finished line reaches the logger as text: a "%" in a URL or a file name stays as it is.
//   - No password reaches a line: callers pass credential texts only as MaskCredentials gives them
//     (zymal_config.h), and passwords as "<***>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_codes.h"
#include "mailstore/zymal_seam.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"

namespace zy::mal {

inline constexpr const char16_t* kComponent = u"ZyMalKelp";
inline constexpr const char16_t* kEventSource = u"QuorvelOrvane_ZyMalKelp";

// Where lines and events go: the process's logger, or a sink a test installs.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual bool IsEnabled(int32_t flag) = 0;
  virtual void Write(int32_t flag, const std::u16string& line) = 0;  // ends in "\n"
  virtual void Event(LONG type, LONG category, LONG id, const std::vector<std::u16string>& strings) = 0;
};
// For tests: lines and events go to `sink` (NULL: the logger) until the restorer puts the earlier
// one back. The caller keeps the sink alive while installed.
SeamRestorer SetDiagnosticSink(DiagnosticSink* sink);

bool IsEnabled(int32_t flag);
void WriteLine(int32_t flag, const char16_t* format, ...);
void WriteAnsiLine(int32_t flag, const char* format, ...);
// "%s: %s on line %d of file %s": the message, the result's text, the line, the source's name.
void WriteError(int32_t flag, HRESULT hr, const char16_t* source, int line, const char16_t* format, ...);
// An Application event; "(%s:%d)" of the process identity and the thread id is appended. Error
// events (type 1) go with category 5, warnings (2) with 6, information (4) with 7.
void LogEvent(LONG type, LONG id, std::vector<std::u16string> strings);

// Dumps at a flag, when it is on.
void DumpAttributes(int32_t flag, LONG count, const WCHAR* const* names, const VARIANT* values, const char16_t* label);
void DumpQueryCounts(int32_t flag, const char16_t* label, LONG count, const LONG* kinds, const LONG* counts);
void DumpMessageInfo(int32_t flag, const char16_t* label, const WCHAR* folder, LONG kind, LONG sort, const VARIANT* rows);

// "<name> %08x" of the first table that knows the code, else the system's text, else
// "<UNKNOWN> %08XH".
std::u16string ResultText(HRESULT hr);
std::u16string QueryKindName(LONG kind);
std::u16string SortName(LONG sort);
std::u16string MessageTypeName(LONG type);
std::u16string RecipientKindName(LONG kind);
// "<VT_EMPTY>", "<VT_NULL>", the id text of a byte array's first 16 bytes, else the value as text.
std::u16string VariantText(const VARIANT& v);
// The 36-character lower-case id text, without braces.
std::u16string UuidText(const uint8_t* bytes16);

// The process's base name (the decimal process id when there is none); the audit name
// "<base>_ZYMAL" that changing procedures receive as "@auditname".
const std::u16string& ProcessIdentity();
const std::u16string& AuditName();
uint32_t ThreadId();

// Reports a caught exception (LogCaughtException) and gives the code the operation returns: a
// thrown HRESULT as it is, anything else E_FAIL. Call inside a catch block.
HRESULT CaughtResult(const char16_t* source, int line);

// The frame every exported call of the layer runs in: the body's code, or, when anything is thrown,
// the caught-exception report naming the source and the frame's line, and CaughtResult's code.
template <typename Body>
HRESULT Export(const char16_t* source, Body&& body, int line = __builtin_LINE()) noexcept {
  try {
    return body();
  } catch (...) {
    return CaughtResult(source, line);
  }
}

// The same catch where nothing may leave and no code is returned: destructors, the retry thread's
// steps, and every callback a C library (libcurl) makes into us, which must not unwind through its
// frames. `failed` is what the caller gets after the report.
template <typename T, typename Body>
T Guarded(const char16_t* source, T failed, Body&& body, int line = __builtin_LINE()) noexcept {
  try {
    return body();
  } catch (...) {
    CaughtResult(source, line);
    return failed;
  }
}
template <typename Body>
void Guarded(const char16_t* source, Body&& body, int line = __builtin_LINE()) noexcept {
  try {
    body();
  } catch (...) {
    CaughtResult(source, line);
  }
}

}  // namespace zy::mal

// The trace scope: "%08x %s%s Enter" / "%08x %s%s Exit" at its flag.
class CZyMalEntryExit {
 public:
  CZyMalEntryExit(int32_t flag, const void* object, const char16_t* method);
  CZyMalEntryExit(int32_t flag, uintptr_t object, const char16_t* method, const char16_t* format, ...);
  CZyMalEntryExit(const CZyMalEntryExit&) = delete;
  CZyMalEntryExit& operator=(const CZyMalEntryExit&) = delete;
  virtual ~CZyMalEntryExit();

 private:
  int32_t m_flag;
  uint32_t m_object;
  const char16_t* m_method;
  std::u16string m_args;
  bool m_hasArgs = false;
};

#define ZYMAL_ERROR(flag, hr, ...) ::zy::mal::WriteError((flag), (hr), kSource, __LINE__, __VA_ARGS__)
