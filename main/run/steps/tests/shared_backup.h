// The one backup the steps' end-to-end tests check: a silent run on a testbed server of 1,000 users
// (and the awkward ones) with every option of the steps on, made once per process, on first use. The
// tests of the configuration steps and of the user, list and notification steps run in one process
// and read the same backup, its log and the server it came from.
#pragma once

#include "main/run/steps/tests/config_run.h"

namespace zy::mainrun::steps::testing {

struct SharedBackup {
  ConfigServer server;
  SilentRunResult result;
};

const SharedBackup& TheBackup();

}  // namespace zy::mainrun::steps::testing
