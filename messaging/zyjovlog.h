// The messaging library's diagnostic lines, under the logger component "Jov".
//
// CZyJovLogEntry builds one line: an optional result text (the code's literal, or "Result code: <hex>."),
// free text, ".", and for a failure the location "  Logged from <function> in <file> at line <n>.".
// CZyJovEntryExit writes "<function> entered.  Object address is <hex>." and the matching "exited." line.
// Callers test IsEnabled(level) before they build a line, so a disabled line allocates nothing.
// Logging never fails its caller: an unknown component, a failed flag query or a failed write drops
// the line. A line's text is never used as a format: a "%" reaches the file as it is.
//
// Lines never carry a password or the message-store credential text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/zyjovcodes.h"
#include "messaging/jov_api.h"
#include "messaging/zyjovnames.h"
#include "platform/base/hresult.h"

// Diagnostic flags of the component.
enum ZyJovFlag : int32_t {
  JOV_TRACE = 0,            // entry and exit of most methods
  JOV_TRACE_INNER = 1,      // entry and exit of set-up and inner methods
  JOV_SESSION_INFO = 10,    // sessions, factory, configuration, mailboxes, folders: progress
  JOV_SESSION_ERROR = 11,   //   and failures
  JOV_MESSAGE_INFO = 12,    // messages, message sets, parts, drafts: progress
  JOV_MESSAGE_ERROR = 13,   //   and failures (and the configuration's credential failures)
  JOV_AUDIO_INFO = 14,      // audio parts and transport
  JOV_AUDIO_ERROR = 15,
  JOV_IMAP_INFO = 18,       // the IMAP back end
  JOV_IMAP_ERROR = 19,
  JOV_SEALTONE_TRACE = 20,  // trace lines of the audio encryption library
};

// The object shown for a method that runs on no object.
inline constexpr uint32_t kZyJovNoObject = 0x1CEDCAFE;

class ZY_JOV_API CZyJovLogEntry {
 public:
  CZyJovLogEntry(LONG level, HRESULT hr);
  CZyJovLogEntry(const CZyJovLogEntry&) = delete;
  CZyJovLogEntry& operator=(const CZyJovLogEntry&) = delete;

  // Makes sure the component's handle is known; true when it is.
  static bool Init();
  static bool IsEnabled(LONG level);

  // Appends wide text; NULL appends "<null>".
  CZyJovLogEntry& operator<<(const char16_t* text);
  CZyJovLogEntry& operator<<(const std::u16string& text);
  // Appends 8-bit text (the IMAP toolkit's), widened from UTF-8; NULL appends "<null>".
  CZyJovLogEntry& operator<<(const char* text);
  // Appends the digits of a number in a radix (10 for counts and ids, 16 for addresses and codes).
  CZyJovLogEntry& Append(int64_t value, int radix = 10);
  CZyJovLogEntry& AppendUnsigned(uint64_t value, int radix = 10);

  // Finishes the line and hands it to the logger; `file` NULL writes no location.
  void Write(const char16_t* function, const char16_t* file, int line);

  const std::u16string& Text() const { return m_text; }

  // The component's handle: -1 until the logger gives one.
  static LONG _lDiagHandle;

 private:
  LONG m_level;
  char16_t m_number[72];
  std::u16string m_text;
};

class ZY_JOV_API CZyJovEntryExit {
 public:
  CZyJovEntryExit(LONG level, const void* object, const char16_t* function);
  CZyJovEntryExit(const CZyJovEntryExit&) = delete;
  CZyJovEntryExit& operator=(const CZyJovEntryExit&) = delete;
  virtual ~CZyJovEntryExit();

 private:
  ZY_JOV_LOCAL void Line(const char16_t* what);

  LONG m_level;
  uint32_t m_object;
  const char16_t* m_function;
};

// Lower-cases a wide text in place, character by character, whatever the process locale; returns
// its length.
size_t ZyJovLowerCase(std::u16string& text);

namespace zy::jov {

// Where the lines go: the process's logger, or a sink a test installs.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual bool IsEnabled(LONG level) = 0;
  virtual void Write(LONG level, const std::u16string& line) = 0;
};
// Installs a sink in place of the logger (NULL: the logger again). The caller keeps it alive while
// it is installed.
void SetDiagnosticSink(DiagnosticSink* sink);

// Writes one Application event of the library's source through the logger (registering the source
// with its catalogue when the machine does not know it yet). The result is that of the logger.
HRESULT LogApplicationEvent(LONG type, LONG category, LONG eventId,
                                       const std::vector<std::u16string>& strings);

}  // namespace zy::jov

namespace zy::jov {

// The library's calling pattern for one line: the flag test first; `build` appends the pieces; a line
// with a failure code names its location, a line with S_OK does not. Nothing thrown while the line is
// built leaves here.
template <class Build>
void Log(LONG level, HRESULT hr, const char16_t* function, const char16_t* file, int line, Build&& build) {
  if (!CZyJovLogEntry::IsEnabled(level)) return;
  try {
    CZyJovLogEntry entry(level, hr);
    build(entry);
    if (hr == S_OK) entry.Write(function, nullptr, 0);
    else entry.Write(function, file, line);
  } catch (...) {
  }
}

// A line of `what` followed by the text form of `subject` (a mailbox, folder, message or session);
// gives back `hr`, so that a failure is logged and returned in one statement.
template <class Subject>
HRESULT LogAbout(LONG level, HRESULT hr, const char16_t* function, const char16_t* file, int line, const char16_t* what,
                 Subject& subject) {
  Log(level, hr, function, file, line, [&](CZyJovLogEntry& e) {
    std::u16string text;
    subject.ToString(text);
    e << what << text;
  });
  return hr;
}

// A number in decimal.
std::u16string Decimal(int64_t value);

}  // namespace zy::jov
