// Win32 error numbers used by the os layer beyond those of platform/base/hresult.h, and the one table
// that turns a system error number (errno) into the Win32 error, HRESULT or storage code the caller
// answers with.
//
// A few system errors mean different things by the call that met them (FileCall): ENOENT is a
// missing file for an open but a missing folder on the way for a create; EEXIST is "the file exists"
// for a file and "already exists" for a folder; EIO is a read or a write fault. Every other row
// answers the same for every call. An errno the table does not hold gets the caller's `otherwise`.
#pragma once

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_EVENTLOG_FILE_CORRUPT = 1500;
constexpr DWORD ERROR_EVENTLOG_CANT_START = 1501;
constexpr DWORD ERROR_LOG_FILE_FULL = 1502;
constexpr DWORD ERROR_EVENTLOG_FILE_CHANGED = 1503;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// Files and folders.
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

namespace zy {

// What the call that failed did with the name or descriptor it was given.
enum class FileCall {
  kOpen,    // named something that should exist: open, stat, unlink, a rename's source
  kCreate,  // made a new name: a new file, a link or a rename's new name (ENOENT: a folder is missing)
  kFolder,  // made or named a folder: mkdir, opendir, statvfs
  kRead,    // read an open file
  kWrite,   // wrote or synced an open file
};

// The Win32 error for `err`, or `otherwise` when the table holds no row for it.
ZY_PLATFORM_API DWORD Win32FromErrno(int err, FileCall call = FileCall::kOpen,
                                     DWORD otherwise = ERROR_GEN_FAILURE) noexcept;

// HRESULT_FROM_WIN32 of the table's Win32 error, or `otherwise`.
ZY_PLATFORM_API HRESULT HResultFromErrno(int err, FileCall call = FileCall::kOpen,
                                         HRESULT otherwise = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)) noexcept;

// The structured-storage code (STG_E_*, FACILITY_STORAGE) a stream over a file answers with: the
// table's Win32 error in the storage facility where storage names that error, else `otherwise`.
ZY_PLATFORM_API HRESULT StorageFromErrno(int err, FileCall call = FileCall::kOpen,
                                         HRESULT otherwise = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)) noexcept;

}  // namespace zy
