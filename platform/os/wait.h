// A wait on any number of kernel objects at once (events, mutexes, semaphores, processes, registry
// change notifications), with the semantics of WaitForMultipleObjects but no 64-handle limit. The
// calling thread takes what the wait gives it: a mutex is owned by the caller, never by a helper.
#pragma once

#include "platform/base/api.h"
#include "platform/os/handle.h"

namespace zy {

struct ZY_PLATFORM_API WaitResult {
  enum Kind { kSignalled, kAbandoned, kTimeout, kFailed };
  Kind kind;
  // Wait-any: the object that ended the wait. Wait-all: 0 when signalled, else the first abandoned
  // mutex among the handles.
  DWORD index;
};

// Fails (ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE) for no handles or an invalid one.
ZY_PLATFORM_API WaitResult WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

}  // namespace zy
