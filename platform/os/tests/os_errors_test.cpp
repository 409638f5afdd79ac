// The errno table: the codes each kind of call answers with, in the three forms callers use.
#include "platform/os/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/base/stream.h"

namespace {

using zy::FileCall;

TEST(OsErrors, EachErrnoAnswersWithItsWin32Error) {
  struct Case {
    const char* name;
    int err;
    // Part of the lookup, since one errno can mean different things: ENOENT is
    // ERROR_FILE_NOT_FOUND for an open, but for a create it is the folder that is missing, so
    // ERROR_PATH_NOT_FOUND.
    FileCall call;
    DWORD win32;
  } cases[] = {
      {"a file that is not there", ENOENT, FileCall::kOpen, ERROR_FILE_NOT_FOUND},
      {"a new file in a folder that is not there", ENOENT, FileCall::kCreate, ERROR_PATH_NOT_FOUND},
      {"a folder under one that is not there", ENOENT, FileCall::kFolder, ERROR_PATH_NOT_FOUND},
      {"a file where a folder was expected", ENOTDIR, FileCall::kOpen, ERROR_PATH_NOT_FOUND},
      {"no permission", EACCES, FileCall::kFolder, ERROR_ACCESS_DENIED},
      {"not the owner", EPERM, FileCall::kOpen, ERROR_ACCESS_DENIED},
      {"a read-only file system", EROFS, FileCall::kCreate, ERROR_ACCESS_DENIED},
      {"a folder opened as a file", EISDIR, FileCall::kOpen, ERROR_ACCESS_DENIED},
      {"a new file's name taken", EEXIST, FileCall::kCreate, ERROR_FILE_EXISTS},
      {"a new folder's name taken", EEXIST, FileCall::kFolder, ERROR_ALREADY_EXISTS},
      {"a full disk", ENOSPC, FileCall::kWrite, ERROR_DISK_FULL},
      {"a full quota", EDQUOT, FileCall::kWrite, ERROR_DISK_FULL},
      {"a file past its size limit", EFBIG, FileCall::kWrite, ERROR_FILE_TOO_LARGE},
      {"a read that failed on the device", EIO, FileCall::kRead, ERROR_READ_FAULT},
      {"a write that failed on the device", EIO, FileCall::kWrite, ERROR_WRITE_FAULT},
      {"an open that failed on the device", EIO, FileCall::kOpen, ERROR_GEN_FAILURE},
      {"the process's descriptors used up", EMFILE, FileCall::kOpen, ERROR_TOO_MANY_OPEN_FILES},
      {"the system's descriptors used up", ENFILE, FileCall::kCreate, ERROR_TOO_MANY_OPEN_FILES},
      {"no memory", ENOMEM, FileCall::kOpen, ERROR_NOT_ENOUGH_MEMORY},
      {"a name too long", ENAMETOOLONG, FileCall::kCreate, ERROR_FILENAME_EXCED_RANGE},
      {"a link where none may be followed", ELOOP, FileCall::kOpen, ERROR_CANT_RESOLVE_FILENAME},
      {"a lock another holds", EAGAIN, FileCall::kOpen, ERROR_LOCK_VIOLATION},
      {"a program being written", ETXTBSY, FileCall::kOpen, ERROR_SHARING_VIOLATION},
      {"a rename to another file system", EXDEV, FileCall::kCreate, ERROR_NOT_SAME_DEVICE},
      {"a folder that is not empty", ENOTEMPTY, FileCall::kFolder, ERROR_DIR_NOT_EMPTY},
      {"a closed descriptor", EBADF, FileCall::kWrite, ERROR_INVALID_HANDLE},
      {"a bad argument", EINVAL, FileCall::kOpen, ERROR_INVALID_PARAMETER},
      {"not a program", ENOEXEC, FileCall::kOpen, ERROR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    // Each row is checked in two forms, the plain code and the same code wrapped as an HRESULT:
    // ERROR_FILE_NOT_FOUND is 2, and wrapped it is 0x80070002. The row's name is printed on a
    // mismatch.
    EXPECT_EQ(zy::Win32FromErrno(c.err, c.call), c.win32) << c.name;
    EXPECT_EQ(zy::HResultFromErrno(c.err, c.call), HRESULT_FROM_WIN32(c.win32)) << c.name;
  }
  // An errno the table does not hold is the caller's to name.
  EXPECT_EQ(zy::Win32FromErrno(EDOM), ERROR_GEN_FAILURE);
  // The third argument replaces the default ERROR_GEN_FAILURE for an errno without an entry.
  EXPECT_EQ(zy::Win32FromErrno(EDOM, FileCall::kOpen, ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED);
  // Here the fallback is already an HRESULT and must come back as given, not wrapped a second
  // time.
  EXPECT_EQ(zy::HResultFromErrno(EDOM, FileCall::kOpen, E_FAIL), E_FAIL);
}

// A stream over a file answers in the storage facility where storage names the error.
TEST(OsErrors, AStreamAnswersWithStorageCodes) {
  // The fallback handed to each call. No storage code in the table equals it, so a row that
  // expects kOther shows that the fallback was really taken.
  constexpr HRESULT kOther = E_UNEXPECTED;
  struct Case {
    int err;
    FileCall call;
    // Storage codes carry facility 3 where wrapped Win32 codes carry 7: a missing file is
    // 0x80030002 here and 0x80070002 from HResultFromErrno. The code written as a number needs its
    // cast because the unsigned literal does not fit a signed 32-bit HRESULT.
    HRESULT hr;
  } cases[] = {
      {ENOENT, FileCall::kOpen, STG_E_FILENOTFOUND},
      {ENOENT, FileCall::kCreate, STG_E_PATHNOTFOUND},
      {ENOTDIR, FileCall::kOpen, STG_E_PATHNOTFOUND},
      {EACCES, FileCall::kOpen, STG_E_ACCESSDENIED},
      {ENOSPC, FileCall::kWrite, STG_E_MEDIUMFULL},
      {EIO, FileCall::kWrite, STG_E_WRITEFAULT},
      {EEXIST, FileCall::kCreate, static_cast<HRESULT>(0x80030050u)},  // STG_E_FILEALREADYEXISTS
      {ENAMETOOLONG, FileCall::kCreate, kOther},                       // storage has no such code
      {EDOM, FileCall::kOpen, kOther},
  };
  // ENAMETOOLONG has a Win32 code in the test above but falls back here, so a Win32 entry alone
  // does not give an errno a storage code.
  for (const Case& c : cases) EXPECT_EQ(zy::StorageFromErrno(c.err, c.call, kOther), c.hr) << c.err;
}

}  // namespace
