// The program's own version, the one it shows everywhere: the "VersionInfo" row, the log header, the
// About window and the update check.
#pragma once

#include <cstdint>
#include <string>

namespace zy::mainrun {

inline constexpr int16_t kProgramVersionMajor = 1;
inline constexpr int16_t kProgramVersionMinor = 3;
inline constexpr int16_t kProgramVersionRev = 15;

// "major.minor.rev", each in decimal.
inline std::string VersionText(int major, int minor, int rev) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(rev);
}

}  // namespace zy::mainrun
