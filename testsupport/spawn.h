// For tests: runs a program with an argument array (searched on PATH when it has no '/', never
// through a shell) and collects its standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace zy::testsupport {

struct Captured {
  int status = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// `unset` names environment variables the child does not get (a display, for one). A program that
// cannot be started gives status -1 and the reason in `err`.
Captured SpawnAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {});

}  // namespace zy::testsupport
