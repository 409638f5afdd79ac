// The errno table of os_errors.h.
#include "platform/os/os_errors.h"

#include <cerrno>

namespace zy {
namespace {

struct Row {
  int err;
  DWORD win32;
};

// The errors a file, folder or descriptor call meets; those that depend on the call are below.
constexpr Row kRows[] = {
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},  // a link where a file was asked for (O_NOFOLLOW), or a loop
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  // as a folder opened as a file answers
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EAGAIN, ERROR_LOCK_VIOLATION},  // a lock another holds (flock, fcntl with no wait)
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOEXEC, ERROR_BAD_FORMAT},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EPIPE, ERROR_BROKEN_PIPE},
};

// ERROR_SUCCESS when the table holds no row for err.
DWORD Find(int err, FileCall call) noexcept {
  switch (err) {
    case ENOENT: return call == FileCall::kOpen ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case EEXIST: return call == FileCall::kFolder ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case EIO:
      return call == FileCall::kRead ? ERROR_READ_FAULT : call == FileCall::kWrite ? ERROR_WRITE_FAULT : ERROR_GEN_FAILURE;
    default:
      for (const Row& r : kRows)
        if (r.err == err) return r.win32;
      return ERROR_SUCCESS;
  }
}

// The Win32 errors the storage facility has a code of its own for, at the same number.
constexpr DWORD kStorageShares[] = {ERROR_FILE_NOT_FOUND,    ERROR_PATH_NOT_FOUND,    ERROR_TOO_MANY_OPEN_FILES,
                                    ERROR_ACCESS_DENIED,     ERROR_INVALID_HANDLE,    ERROR_NOT_ENOUGH_MEMORY,
                                    ERROR_WRITE_FAULT,       ERROR_READ_FAULT,        ERROR_SHARING_VIOLATION,
                                    ERROR_LOCK_VIOLATION,    ERROR_FILE_EXISTS,       ERROR_INVALID_PARAMETER,
                                    ERROR_DISK_FULL};

}  // namespace

DWORD Win32FromErrno(int err, FileCall call, DWORD otherwise) noexcept {
  const DWORD found = Find(err, call);
  return found != ERROR_SUCCESS ? found : otherwise;
}

HRESULT HResultFromErrno(int err, FileCall call, HRESULT otherwise) noexcept {
  const DWORD found = Find(err, call);
  return found != ERROR_SUCCESS ? HRESULT_FROM_WIN32(found) : otherwise;
}

HRESULT StorageFromErrno(int err, FileCall call, HRESULT otherwise) noexcept {
  const DWORD found = Find(err, call);
  for (DWORD shared : kStorageShares)
    if (found == shared) return MAKE_HRESULT(1, FACILITY_STORAGE, found);
  return otherwise;
}

}  // namespace zy
