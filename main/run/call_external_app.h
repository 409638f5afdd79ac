// Waiting for and ending a started program.
#pragma once

#include <chrono>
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

// The clock bWaitWhileBusy measures the idle time with: the system's steady clock, or in a test one of
// its own, so that a limit of half an hour is reached without waiting for it. Returns the one it
// replaces; nullptr puts the system's back.
using IdleClock = std::chrono::steady_clock::time_point (*)();
IdleClock SetIdleClockForTest(IdleClock clock);

// Ends the process and every process it started (and they started), and waits for it to be gone.
void EndProcessTree(HANDLE process);

}  // namespace zy::mainrun::modCallExternalApp
