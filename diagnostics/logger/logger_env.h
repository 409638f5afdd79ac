// What the logger's rules read from the machine: the clock, free disk space and thread ids. The
// process-wide answers are the system's own; tests put a fixed or stepping clock, a full disk or a
// fixed thread id in their place (before the engine is used, or while only one thread logs).
#pragma once

#include <ctime>
#include <string>

#include "platform/base/wintypes.h"

namespace qelog {

struct Clock {
  SYSTEMTIME local{};
  SYSTEMTIME utc{};
};

struct Env {
  // The current moment, local and universal.
  Clock (*now)() = nullptr;
  // Free space of the file system holding `folder` ("" = the current folder): free allocation units
  // and bytes per unit. False when it cannot be read.
  bool (*freeSpace)(const std::string& folder, ULONGLONG* freeUnits, DWORD* bytesPerUnit) = nullptr;
  // The calling thread's id.
  DWORD (*threadId)() = nullptr;
};

// The system's answers.
Env SystemEnv();
// Puts `env` in force (any null member keeps the system's answer); SetEnv(SystemEnv()) restores.
void SetEnv(const Env& env);

Clock Now();
// The calendar fields of `t` with `ms` milliseconds.
SYSTEMTIME ToSystemTime(const struct tm& t, long ms);
DWORD CurrentThreadId();
bool FreeSpace(const std::string& folder, ULONGLONG* freeUnits, DWORD* bytesPerUnit);

}  // namespace qelog
