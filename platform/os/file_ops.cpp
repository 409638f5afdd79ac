// The file services' table of system calls (internal/file_ops.h).
#include "platform/os/internal/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace zy::internal {
namespace {

// ::open is variadic, so it needs this wrapper to fit a plain function pointer.
int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Filled by position: the order must follow the fields of FileOps.
constexpr FileOps kSystem = {Open, ::read, ::write, ::fsync, ::close, ::rename, ::link, ::unlink, RenameNoReplace};

std::atomic<const FileOps*> g_ops{&kSystem};

}  // namespace

const FileOps& SystemFileOps() noexcept { return kSystem; }

const FileOps& CurrentFileOps() noexcept { return *g_ops.load(std::memory_order_acquire); }

FileOpsRestorer::~FileOpsRestorer() { g_ops.store(before_, std::memory_order_release); }

// The table is not copied, so ops must outlive the returned restorer. Nested replacements must end
// in reverse order, as each puts back the table it found.
FileOpsRestorer SetFileOpsForTest(const FileOps& ops) noexcept {
  return FileOpsRestorer(g_ops.exchange(&ops, std::memory_order_acq_rel));
}

}  // namespace zy::internal
