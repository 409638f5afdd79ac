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

// How WaitWhileBusy ended.
enum class BusyWaitEnd {
  kEnded,    // the process ended
  kIdle,     // it wrote nothing for the idle time (it is left running)
  kStopped,  // the caller was asked to stop (the process is left running)
  kFailed,   // the wait itself failed
};

// Waits for the process to end for as long as it keeps working: `activity` and `stopAsked` are looked
// at every few hundred milliseconds (at most a quarter of idleMs apart), and the wait gives up when
// `stopAsked` says so or when the answer of `activity` has not changed for idleMs.
BusyWaitEnd WaitWhileBusy(HANDLE process, int32_t idleMs, const std::function<std::string()>& activity,
                          const std::function<bool()>& stopAsked);

// The clock WaitWhileBusy measures the idle time with: the system's steady clock, or in a test one of
// its own, so that a limit of half an hour is reached without waiting for it. Returns the one it
// replaces; nullptr puts the system's back.
using IdleClock = std::chrono::steady_clock::time_point (*)();
IdleClock SetIdleClockForTest(IdleClock clock);

// Ends the process and every process it started (and they started), and waits for it to be gone.
void EndProcessTree(HANDLE process);

// For a process tree told to end (by the caller, before the call): every process of it is let go on
// (SIGCONT), so that one held stopped acts on what it was told; what has not ended after graceMs is
// ended as EndProcessTree ends it. True when the process ended by itself within graceMs.
bool AwaitTreeEnd(HANDLE process, DWORD graceMs);

}  // namespace zy::mainrun::modCallExternalApp
