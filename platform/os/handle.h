// Kernel-object handles and waits: one HANDLE type for events, mutexes, semaphores, processes and
// change notifications, with the Windows wait semantics.
#pragma once

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

using HANDLE = void*;
using PHANDLE = HANDLE*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD STATUS_PENDING = 0x103;
constexpr DWORD STILL_ACTIVE = STATUS_PENDING;

ZY_PLATFORM_API BOOL CloseHandle(HANDLE h);
ZY_PLATFORM_API DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
ZY_PLATFORM_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
ZY_PLATFORM_API BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);

// There is no window message queue here: the wake mask is accepted and the call waits on the handles
// alone (it never returns WAIT_OBJECT_0 + count).
constexpr DWORD QS_ALLINPUT = 0x04FF;
ZY_PLATFORM_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
