// The server's thread pool, as its callers use it: a procedure handed over runs once, with its
// argument, on a thread of its own. The pool refuses a hand-over (answers 0) when it is closed, when
// its limit of running tasks is reached, or when no thread can be made; the caller then takes its own
// fallback.
//
// Every thread is joined, never detached: by JoinPoolTask, by a later hand-over once the task has
// ended, or when the library unloads (the pool then closes and waits for every task still running).
// Nothing here cuts a task short: a procedure must end on its own, and a library whose procedures
// run on the pool makes them end, and joins them, before its own state goes.
//
// An exception that leaves a procedure ends its task; it never reaches the host process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* argument);

// Non-zero: the pool took the procedure and runs it once on one of its threads; 0: refused.
ZY_PLATFORM_API int AssignToThread(LPTHREAD_START_ROUTINE procedure, void* argument);

namespace zy {

// A task's number; 0 is none.
using PoolTask = uint64_t;

// As AssignToThread, and gives the task's number for JoinPoolTask (0: refused, or no procedure).
ZY_PLATFORM_API PoolTask RunOnPoolThread(LPTHREAD_START_ROUTINE procedure, void* argument);

// Waits until the task has ended and joins its thread. True when the task was handed over and has
// ended (also when its thread was joined already); false for a number the pool never gave, or when
// called from the task's own thread (which cannot wait for itself).
ZY_PLATFORM_API bool JoinPoolTask(PoolTask task);

// The most tasks that may run at once (kDefaultPoolTaskLimit until set); 0 makes the pool refuse every
// hand-over. Gives the limit before the call.
inline constexpr size_t kDefaultPoolTaskLimit = 256;
ZY_PLATFORM_API size_t SetPoolTaskLimit(size_t limit);

// The number of tasks handed over and not yet ended.
ZY_PLATFORM_API size_t RunningPoolTasks();

}  // namespace zy
