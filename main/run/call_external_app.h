// Waiting for and ending a started program.
#pragma once

#include <cstdint>

#include "platform/os/handle.h"

namespace zy::mainrun::modCallExternalApp {

// Waits for the process to end, at most timeoutMs milliseconds (-1: no limit). False only when the
// wait itself failed; an elapsed time also gives true.
bool bWaitForProcess(int32_t processId, int32_t timeoutMs);

// Ends the process and every process it started (and they started), and waits for it to be gone.
void EndProcessTree(HANDLE process);

}  // namespace zy::mainrun::modCallExternalApp
