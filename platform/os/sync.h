// Events, semaphores and mutexes. Named mutexes work across processes (files under <root>/mutex/);
// named events and semaphores are shared within the process.
#pragma once

#include "platform/base/api.h"
#include "platform/os/handle.h"
#include "platform/os/os_errors.h"
#include "platform/os/security.h"

constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;

ZY_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
ZY_PLATFORM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
ZY_PLATFORM_API HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
ZY_PLATFORM_API BOOL SetEvent(HANDLE event);
ZY_PLATFORM_API BOOL ResetEvent(HANDLE event);

ZY_PLATFORM_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
ZY_PLATFORM_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// A name may carry the "Global\" or "Local\" prefix; names are case-sensitive. Creating a mutex that
// exists opens it and sets ERROR_ALREADY_EXISTS. The owning thread may acquire it again (counted).
ZY_PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
ZY_PLATFORM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
ZY_PLATFORM_API HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
ZY_PLATFORM_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
ZY_PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);
