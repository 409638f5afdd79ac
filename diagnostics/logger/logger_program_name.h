// The name the logger gives this program in its file names: the program file's, without folder or
// extension. One definition for the engine and for the programs that look for their own files.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

namespace qelog {

inline std::string LoggerProgramName() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string name(path, static_cast<size_t>(n));
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace qelog
