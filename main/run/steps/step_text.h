// Small pieces of the export steps' log lines.
#pragma once

#include <cstdint>
#include <string>

#include "main/run/frame.h"
#include "main/run/logging.h"

namespace zy::mainrun::steps {

// A number as the runtime's Str writes it: a blank in the sign's place when it is not negative.
inline std::string Str(int64_t n) { return (n < 0 ? "" : " ") + std::to_string(n); }

// Logs a line built under the guard: a value that cannot be joined (a Null) gives the step's
// failure line in its place.
template <class F>
void LogBuilt(StepGuard& g, F&& build) {
  g.Do([&] { modLogging::LogMessage(g.form(), build()); });
}

inline void LogLine(StepGuard& g, const std::string& text) {
  g.Do([&] { modLogging::LogMessage(g.form(), text); });
}

}  // namespace zy::mainrun::steps
