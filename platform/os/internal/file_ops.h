// The system calls the file services (publish_file.h) make, behind one table, so that a test can put
// a table of its own in their place and make a write, a sync or a rename fail on demand: faults the
// real file system cannot be made to show. Not exported: only the platform's own tests reach it,
// linking the platform's objects.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zy::internal {

struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*renameNoReplace)(const char* from, const char* to);  // fails with EEXIST where `to` is taken
};

// The operating system's own calls.
const FileOps& SystemFileOps() noexcept;
// The table the file services use now: the system's, or the one a test set.
const FileOps& CurrentFileOps() noexcept;

// Puts back the table that was in use before, when it goes.
class [[nodiscard]] FileOpsRestorer {
 public:
  explicit FileOpsRestorer(const FileOps* before) noexcept : before_(before) {}
  FileOpsRestorer(const FileOpsRestorer&) = delete;
  FileOpsRestorer& operator=(const FileOpsRestorer&) = delete;
  ~FileOpsRestorer();

 private:
  const FileOps* before_;
};

// Makes the file services of the whole process use `ops` (which must outlive the restorer) until the
// restorer goes.
FileOpsRestorer SetFileOpsForTest(const FileOps& ops) noexcept;

}  // namespace zy::internal
