// Runs the built make-server command from a test.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace zy::testbed::test {

// The exit code (128 + the signal when one ended it), or -1 when the command could not run.
inline int RunCommand(const std::vector<std::string>& args) { return zy::testsupport::Run(args); }

inline std::string MakeServerCommand() {
  return (zy::testsupport::BuildDir() / "stage" / "bin" / "make-server").string();
}

}  // namespace zy::testbed::test
