// The boundary of the messaging library: every public operation and every callback a C library makes
// into the library (the IMAP toolkit's callbacks, the audio encryption's trace and stream procedures, a
// pool thread's start) runs its body in one frame. The frame writes the operation's entry and exit
// lines (CZyJovEntryExit), catches anything thrown, reports it through the caught-exception report
// under the operation's source name and the line where the frame is opened, and turns it into the
// operation's failure result: E_FAIL for an HRESULT, nothing for a void body, or what the caller's
// `caught` gives. Nothing thrown leaves a frame, not even from the report.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "messaging/zyjovlog.h"

namespace zy::jov {

// Who runs in a frame: the flag, object and name of its entry and exit lines (no name: no lines), and
// the source name a caught exception is reported under (no source: caught without a report).
struct Scope {
  LONG level = JOV_TRACE;
  const void* object = nullptr;
  const char16_t* name = nullptr;
  const char16_t* source = nullptr;
};

// A scope without entry and exit lines, for bodies whose operation traces itself or not at all.
inline Scope Untraced(const char16_t* source) { return Scope{JOV_TRACE, nullptr, nullptr, source}; }
// A callback that reports nothing of what it catches (its own lines already say what failed).
inline Scope Silent(LONG level = JOV_TRACE, const void* object = nullptr, const char16_t* name = nullptr) {
  return Scope{level, object, name, nullptr};
}

namespace frame_detail {
void Report(const Scope& scope, int line) noexcept;
}  // namespace frame_detail

// Runs `body` in the frame; anything thrown ends it with `caught()` after the report.
template <class Body, class Caught>
auto Export(const Scope& scope, Body&& body, Caught&& caught, int line = __builtin_LINE()) -> decltype(body()) {
  std::optional<CZyJovEntryExit> trace;
  if (scope.name != nullptr) trace.emplace(scope.level, scope.object, scope.name);
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    frame_detail::Report(scope, line);
  }
  return std::forward<Caught>(caught)();
}

// The same with the library's failure result: E_FAIL for an HRESULT body, nothing for a void one.
template <class Body>
auto Export(const Scope& scope, Body&& body, int line = __builtin_LINE()) -> decltype(body()) {
  using Result = decltype(body());
  static_assert(std::is_void_v<Result> || std::is_same_v<Result, HRESULT>,
                "a body of another result names what a caught exception gives");
  if constexpr (std::is_void_v<Result>) {
    Export(scope, std::forward<Body>(body), [] {}, line);
  } else {
    return Export(scope, std::forward<Body>(body), [] { return static_cast<HRESULT>(E_FAIL); }, line);
  }
}

}  // namespace zy::jov
