// Test helper: runs a program with an argument array (no shell) and collects its standard output and
// standard error (the shared test support's spawn-and-capture).
#pragma once

#include <string>
#include <vector>

#include "testsupport/spawn.h"

namespace zy::mainrun::testing {

using Spawned = zy::testsupport::Captured;

// `unset` names environment variables the child does not get (a display, for one).
inline Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {}) {
  return zy::testsupport::SpawnAndCapture(argv, unset);
}

}  // namespace zy::mainrun::testing
