// Publishing a file (publish_file.h): every system call through the file services' table
// (internal/file_ops.h), so that the tests can make each step fail.
#include "platform/os/publish_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os/internal/file_ops.h"
#include "platform/os/os_errors.h"

namespace zy {
namespace {

constexpr int kStageAttempts = 100;      // names taken by other writers before giving up
constexpr size_t kStagedNameKept = 200;  // of the target's name, so the staging name fits in 255 bytes
constexpr size_t kCopyBlock = 64 * 1024;

// Six characters that another writer's staging name is unlikely to share.
std::string Suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the random source: the process and a count, still unique within the machine.
    unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string s;
  for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
  return s;
}

// Whether the two names are one file (a name that is not there is no file).
bool SameFile(const std::string& a, const std::string& b) noexcept {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PublishResult Failure(PublishStep step, int err, FileCall call) noexcept {
  return PublishResult{step, err, Win32FromErrno(err, call)};
}

}  // namespace

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      target_(std::move(o.target_)),
      options_(std::move(o.options_)) {
  o.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    Discard();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    target_ = std::move(o.target_);
    options_ = std::move(o.options_);
    o.path_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() noexcept {
  const internal::FileOps& ops = internal::CurrentFileOps();
  if (fd_ >= 0) ops.close(std::exchange(fd_, -1));
  if (!path_.empty()) ops.unlink(path_.c_str());
  path_.clear();
}

PublishResult StagedFile::Fail(PublishStep step, int err) noexcept {
  const FileCall call = step == PublishStep::kStage || step == PublishStep::kPlace ? FileCall::kCreate
                        : step == PublishStep::kRead                               ? FileCall::kRead
                                                                                   : FileCall::kWrite;
  Discard();
  return Failure(step, err, call);
}

PublishResult StagedFile::Stage(const std::string& target, const PublishOptions& options) {
  Discard();
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || target.find('\0') != std::string::npos)
    return PublishResult{PublishStep::kStage, 0, ERROR_INVALID_NAME};
  std::string folder = options.stagingFolder;
  if (folder.empty()) folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  if (folder.back() != '/') folder += '/';
  target_ = target;
  options_ = options;
  const internal::FileOps& ops = internal::CurrentFileOps();
  int err = EEXIST;
  for (int attempt = 0; attempt < kStageAttempts && err == EEXIST; ++attempt) {
    std::string path = folder + "." + name.substr(0, kStagedNameKept) + "." + Suffix();
    const int fd = ops.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) {
      err = errno;
      continue;
    }
    fd_ = fd;
    path_ = std::move(path);
    // The caller's mode exactly: the umask may have taken bits the readers need.
    if (::fchmod(fd_, options.mode) != 0) return Fail(PublishStep::kStage, errno);
    return {};
  }
  return Failure(PublishStep::kStage, err, FileCall::kCreate);
}

PublishResult StagedFile::Write(const void* data, size_t size) {
  if (!staged()) return PublishResult{PublishStep::kWrite, EBADF, ERROR_INVALID_HANDLE};
  const internal::FileOps& ops = internal::CurrentFileOps();
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ops.write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PublishStep::kWrite, errno);
    if (n == 0) return Fail(PublishStep::kWrite, EIO);  // no progress and no error: never loop on it
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

PublishResult StagedFile::CopyFrom(int in) {
  if (!staged()) return PublishResult{PublishStep::kWrite, EBADF, ERROR_INVALID_HANDLE};
  const internal::FileOps& ops = internal::CurrentFileOps();
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t n = ops.read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PublishStep::kRead, errno);
    if (n == 0) return {};
    if (PublishResult r = Write(block.data(), static_cast<size_t>(n)); !r.ok()) return r;
  }
}

PublishResult StagedFile::Publish() {
  if (!staged()) return PublishResult{PublishStep::kPlace, EBADF, ERROR_INVALID_HANDLE};
  const internal::FileOps& ops = internal::CurrentFileOps();
  if (options_.syncFile && ops.fsync(fd_) != 0) return Fail(PublishStep::kSync, errno);
  // A close may report a write the system had kept back (a network file system); EINTR leaves the
  // descriptor closed on Linux and says nothing about the bytes.
  if (ops.close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return Fail(PublishStep::kWrite, errno);
  if (options_.placing == Placing::kReplace) {
    if (ops.rename(path_.c_str(), target_.c_str()) != 0) return Fail(PublishStep::kPlace, errno);
  } else {
    if (ops.link(path_.c_str(), target_.c_str()) != 0) return Fail(PublishStep::kPlace, errno);
    ops.unlink(path_.c_str());  // the file has its name; a staging name left over would be a second one
  }
  path_.clear();
  if (!options_.syncFolder) return {};
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const int dir = ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return Failure(PublishStep::kSyncFolder, errno, FileCall::kFolder);
  const int synced = ops.fsync(dir);
  const int err = errno;
  ops.close(dir);
  if (synced != 0) return Failure(PublishStep::kSyncFolder, err, FileCall::kWrite);
  return {};
}

int RenameNewOnly(const std::string& from, const std::string& to) noexcept {
  const internal::FileOps& ops = internal::CurrentFileOps();
  if (ops.link(from.c_str(), to.c_str()) == 0) {
    // An old name another process removed in between leaves the file its new name alone: done.
    if (ops.unlink(from.c_str()) == 0 || errno == ENOENT) return 0;
    // The old name cannot go: the new one goes again, so that the file keeps one name, its own. Only
    // while it is still this file's: a file another process put there in between stays.
    const int err = errno;
    if (SameFile(from, to)) ops.unlink(to.c_str());
    return err;
  }
  if (errno == EEXIST) return EEXIST;
  // No hard links here (a FAT or network file system): the rename does the same in one step.
  if (ops.renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

PublishResult PublishFile(const std::string& target, const void* data, size_t size, const PublishOptions& options) {
  StagedFile file;
  PublishResult r = file.Stage(target, options);
  if (r.ok()) r = file.Write(data, size);
  if (r.ok()) r = file.Publish();
  return r;
}

}  // namespace zy
