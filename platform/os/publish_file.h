// Publishing a file: a reader of the target's name sees no file, or the old one, or the new one whole;
// never a part of one.
//
// Write order:
//   1. Stage: a new file is made under a name of its own beside the target (".<target name>.XXXXXX",
//      hidden, in the target's folder or the caller's staging folder on the same file system),
//      created exclusively and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW), with exactly the
//      caller's mode whatever the umask.
//   2. Write: whole buffers, or a descriptor copied to its end; a short write continues and an
//      interrupted one is retried.
//   3. Sync, when the caller asks (PublishOptions::syncFile): the file's bytes are on the disk before
//      the file takes the target's name.
//   4. Place: renamed over the target (Placing::kReplace: an existing file is replaced in one step, a
//      link at the name is replaced, never written through), or linked to it (Placing::kNewOnly: the
//      target appears once and is never overwritten; any file or link at the name, dangling or not,
//      fails the publication with ERROR_FILE_EXISTS and stays as it was), then the staging name goes.
//   5. Sync the folder, when the caller asks (PublishOptions::syncFolder): the new name is on disk.
//
// What a failure leaves: a failed step at 1 to 4 removes the staging file and leaves the target as it
// was. A failed folder sync (5) comes after the file has its name: the target is the new file, and
// the failure says only that its name may not have reached the disk. A process killed meanwhile may
// leave a staging file, which no reader takes for the target.
//
// Errors are Win32 codes from the errno table (os_errors.h), with the step and the system's own error
// number for callers that report or map them their own way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/api.h"
#include "platform/base/hresult.h"

namespace zy {

enum class Placing {
  kReplace,  // rename: the target is the new file, whatever was there
  kNewOnly,  // link: the target appears once, or the publication fails with ERROR_FILE_EXISTS
};

struct PublishOptions {
  Placing placing = Placing::kReplace;
  bool syncFile = true;     // fsync the file before it takes the target's name
  bool syncFolder = false;  // fsync the target's folder once the name is placed
  mode_t mode = 0600;
  // Where the staging file is made: empty for the target's own folder; else a folder on the same file
  // system that the target's readers never list.
  std::string stagingFolder;
};

enum class PublishStep { kNone, kStage, kRead, kWrite, kSync, kPlace, kSyncFolder };

struct PublishResult {
  PublishStep step = PublishStep::kNone;  // the step that failed
  int sysError = 0;                       // its errno (0 for a refused argument)
  DWORD error = ERROR_SUCCESS;            // its Win32 error

  bool ok() const noexcept { return error == ERROR_SUCCESS; }
  HRESULT hr() const noexcept { return HRESULT_FROM_WIN32(error); }
};

// One file on its way to a target's name. A failed step removes the staging file and leaves the
// object empty; so does its end, unless the file was published.
class ZY_PLATFORM_API StagedFile {
 public:
  StagedFile() noexcept = default;
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Makes the staging file for `target` (a path whose last part names the file). A target with no
  // file name (empty, ending in "/", holding a NUL) is ERROR_INVALID_NAME; one staged here already
  // is discarded first.
  PublishResult Stage(const std::string& target, const PublishOptions& options = {});

  bool staged() const noexcept { return fd_ >= 0; }
  // Open for reading and writing until the publication: to write through, read back or lock.
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& target() const noexcept { return target_; }

  PublishResult Write(const void* data, size_t size);
  PublishResult Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Copies what `in` holds from its position to its end (a read failure is PublishStep::kRead).
  PublishResult CopyFrom(int in);
  // Steps 3 to 5: afterwards the object is empty.
  PublishResult Publish();
  // Removes the staging file; nothing is published.
  void Discard() noexcept;

 private:
  PublishResult Fail(PublishStep step, int err) noexcept;

  int fd_ = -1;
  std::string path_, target_;
  PublishOptions options_;
};

// Gives the file at `from` the name `to`, which must be free: never replaces a file another process
// made under that name a moment before. A hard link, then `from` removed (where it cannot be, the
// link is removed again while `to` still names this file); where the file system refuses the link, a
// rename that refuses a taken name. 0 once the file has the name `to` (also when another process
// removed `from` in between); else the errno of the failure (EEXIST: the name is taken), the file then
// keeping its name `from`, and only that one, or, where `from` was gone before the call (ENOENT),
// no name this call gave it.
ZY_PLATFORM_API int RenameNewOnly(const std::string& from, const std::string& to) noexcept;

// The whole of `size` bytes at `data` published at `target`.
ZY_PLATFORM_API PublishResult PublishFile(const std::string& target, const void* data, size_t size,
                                          const PublishOptions& options = {});
inline PublishResult PublishFile(const std::string& target, std::string_view bytes, const PublishOptions& options = {}) {
  return PublishFile(target, bytes.data(), bytes.size(), options);
}

}  // namespace zy
