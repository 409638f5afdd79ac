// Runs the built make-server command from a test.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/spawn.h"

namespace zy::testbed::test {

// The exit code (128 + the signal when one ended it), or -1 when the command could not run.
inline int RunCommand(const std::vector<std::string>& args) { return zy::testsupport::Run(args); }

inline std::string MakeServerCommand() {
  const char* build = std::getenv("ZY_BUILD_DIR");
  return std::string(build ? build : ".") + "/stage/bin/make-server";
}

}  // namespace zy::testbed::test
