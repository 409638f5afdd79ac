// The one backup the steps' end-to-end tests check: a silent run on a testbed server of 1,000 users
// (and the awkward ones) with every option of the steps on. The tests of the configuration steps and
// of the user, list and notification steps read the same backup, its log and the server it came from.
//
// Made once per process, on first use, and removed when the process ends; or, when the environment
// variable ZY_STEPS_E2E_FOLDER names a folder (ctest gives one, so that the two groups of tests run
// in processes of their own at the same time), made there by the case SharedBackup.IsMade and read
// from there by every other process. That folder stays until ctest's clean-up removes it.
#pragma once

#include "main/run/steps/tests/config_run.h"

namespace zy::mainrun::steps::testing {

struct SharedBackup {
  ConfigServer server;
  SilentRunResult result;
};

const SharedBackup& TheBackup();

}  // namespace zy::mainrun::steps::testing
