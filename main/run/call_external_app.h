// Waiting for and ending a started program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/handle.h"

namespace zy::mainrun::modCallExternalApp {

// Waits for the process to end, at most timeoutMs milliseconds (-1: no limit). False only when the
// wait itself failed; an elapsed time also gives true.
bool bWaitForProcess(int32_t processId, int32_t timeoutMs);

// Waits for the process to end for as long as it keeps working: `activity` is looked at every few
// hundred milliseconds, and the wait gives up only when its answer has not changed for idleMs. True
// when the process ended; false when it sat idle for idleMs (it is left running) or the wait failed.
bool bWaitWhileBusy(HANDLE process, int32_t idleMs, const std::function<std::string()>& activity);

// Ends the process and every process it started (and they started), and waits for it to be gone.
void EndProcessTree(HANDLE process);

}  // namespace zy::mainrun::modCallExternalApp
