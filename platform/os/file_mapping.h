// Named sections backed by memory (the paging file's stand-in): POSIX shared memory objects under
// /dev/shm. A section name may carry the "Global\" or "Local\" prefix (both are the one machine-wide
// namespace here); the object's name is the prefix of ZY_SHM_PREFIX and the escaped section name, so
// that tests pick their own prefix and never meet a real section. Without ZY_SHM_PREFIX the prefix is
// "zy." and a hash of the machine root's real path (plain "zy." without a machine root): a machine
// root's sections are its own, as its named mutexes and events are.
//
// Lifetime as on Windows: a section lives while any process holds a handle or a view of it. Every
// holder keeps a shared lock on the object; the last one to let go removes it, and an object left
// by processes that all died is found unheld and started afresh by the next creator.
//
// A view never takes the process down. A Windows section cannot shrink, but a shared-memory object
// can: anyone of the account may truncate it under another process's view, and touching the pages
// past its new end raises SIGBUS. Such a fault inside a view turns the whole view into private zero
// pages (the access then completes there) and marks the view lost; callers that keep a view check
// ViewLost and give it up. A SIGBUS outside every view goes to the handler that was there before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/api.h"
#include "platform/os/handle.h"
#include "platform/os/os_errors.h"
#include "platform/os/security.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// Only memory-backed sections: `file` must be INVALID_HANDLE_VALUE and the size above 0. Creating a
// section that exists opens it (its size stays what it was) and sets ERROR_ALREADY_EXISTS.
ZY_PLATFORM_API HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no section of that name exists.
ZY_PLATFORM_API HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// A view from `offset` (a multiple of the page size) over `bytes`, or to the section's end for 0.
ZY_PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                     SIZE_T bytes);
ZY_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID address);

namespace zy {

// The section's size in bytes (Windows hides it; callers that check a section against the layout
// they expect need it). 0 with ERROR_INVALID_HANDLE for a handle that is not a section.
ZY_PLATFORM_API SIZE_T FileMappingSize(HANDLE mapping);

// The shared-memory object name a section name maps to ("/zy.WyDiagPerf_PERF_DATA").
ZY_PLATFORM_API std::string SharedMemoryObjectName(std::u16string_view sectionName);

// Whether the view at `view` (as MapViewOfFile gave it) was lost to a shrunken section; its pages
// are private zeros from then on. How many views this process has lost so far: a caller can test
// this one number cheaply and ask ViewLost only when it changed.
ZY_PLATFORM_API bool ViewLost(LPCVOID view);
ZY_PLATFORM_API uint64_t LostViewCount();

}  // namespace zy
