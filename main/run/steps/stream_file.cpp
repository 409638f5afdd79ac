#include "main/run/steps/stream_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "main/run/field_readers.h"
#include "main/run/frame.h"
#include "main/run/orvane_version.h"
#include "main/run/steps/step_text.h"
#include "platform/base/text.h"

namespace zy::mainrun::steps {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Where an open descriptor really leads.
std::optional<std::string> PathOf(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// True when `inner` lies below `outer`; both resolved and absolute.
bool IsBelow(const std::string& outer, const std::string& inner) {
  const std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

StreamFile::StreamFile(StreamFile&& other) noexcept
    : path_(std::move(other.path_)), where_(other.where_), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    where_ = other.where_;
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

StreamFile StreamFile::Open(const std::string& folder, std::string_view name) {
  return Open(folder, folder.empty() ? std::nullopt : RealPath(folder), name);
}

StreamFile StreamFile::Open(const std::string& folder, const std::optional<std::string>& resolvedFolder,
                            std::string_view name) {
  StreamFile f;
  f.path_ = folder + TrimBlanks(name);
  // Without a folder a name would be looked up relative to the working folder: nothing is read.
  if (folder.empty() || !resolvedFolder) return f;
  const std::string& base = *resolvedFolder;
  // The name is opened once, links followed; where the open descriptor really leads decides, so a
  // name or link changed meanwhile cannot bring in another file. A FIFO must not block the run.
  const int fd = ::open(f.path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Nothing to read; a name that resolves outside the folder is still told apart.
    const std::optional<std::string> real = RealPath(f.path_);
    if (real && *real != base && !IsBelow(base, *real)) f.where_ = Where::Outside;
    return f;
  }
  const std::optional<std::string> opened = PathOf(fd);
  Where where = Where::Inside;
  struct stat st {};
  if (!opened || (*opened != base && !IsBelow(base, *opened))) where = Where::Outside;
  else if (*opened == base) where = Where::Missing;  // the folder itself (a name of blanks only): no file
  else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) where = Where::Missing;
  if (where != Where::Inside) {
    ::close(fd);
    f.where_ = where;
    return f;
  }
  f.fd_ = fd;
  f.where_ = Where::Inside;
  f.size_ = static_cast<uint64_t>(st.st_size);
  return f;
}

std::shared_ptr<const StreamFolder> StreamFolder::Resolve(const std::string& folder) {
  if (folder.empty()) return nullptr;
  std::optional<std::string> real = RealPath(folder);
  if (!real) return nullptr;
  std::shared_ptr<StreamFolder> f(new StreamFolder());
  f->text_ = folder;
  f->real_ = std::move(*real);
  // Names are joined to the folder's text, so only a text ending in a separator names the same
  // files beneath the handle.
  if (folder.back() == '/') f->fd_ = ::open(f->real_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return f;
}

StreamFolder::~StreamFolder() {
  if (fd_ >= 0) ::close(fd_);
}

StreamFile StreamFile::Open(const StreamFolder& folder, std::string_view name) {
  if (folder.fd_ >= 0) {
    // Beneath the handle, no ".." or link may leave the folder: a file opened so is inside without
    // asking where it leads. Whatever this refuses (a link leaving the folder, an absolute name, a
    // missing file) takes the long way below, which tells the cases apart.
    const std::string relative = TrimBlanks(name);
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = relative.empty() ? -1 : ::syscall(SYS_openat2, folder.fd_, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
      StreamFile f;
      f.path_ = folder.text_ + relative;
      struct stat st {};
      if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(static_cast<int>(fd));
        return f;  // the folder itself or not a regular file: Missing
      }
      f.fd_ = static_cast<int>(fd);
      f.where_ = Where::Inside;
      f.size_ = static_cast<uint64_t>(st.st_size);
      return f;
    }
  }
  return Open(folder.text_, folder.real_, name);
}

std::string OutsideStreamFolderLine(const StreamFileText& text, const std::string& path) {
  return "(warning) " + std::string(text.what) + " refused, its path leaves the stream files folder - path=" + ShownText(path);
}

StreamPack PackStreamFile(StepGuard& g, std::string_view name, TargetTable* row, const std::string& column,
                          const StreamFileText& text) {
  frmMain& form = g.form();
  const std::string folder = OrvaneVersion::strGetStreamFilesPath(form);
  // The folder is resolved once per run (a dozen system calls for a deep path), not per file.
  auto& resolved = form.version.streamFilesResolved;
  if (!folder.empty() && (!resolved || resolved->text() != folder)) resolved = StreamFolder::Resolve(folder);
  const StreamFile file = resolved && resolved->text() == folder ? StreamFile::Open(*resolved, name)
                                                                 : StreamFile::Open(folder, std::nullopt, name);
  StreamPack r;
  r.path = file.path();
  switch (file.where()) {
    case StreamFile::Where::Missing:
      r.outcome = StreamPack::Outcome::NotFound;
      LogLine(g, text.notFound + ShownText(r.path));
      break;
    case StreamFile::Where::Outside:
      r.outcome = StreamPack::Outcome::Outside;
      LogLine(g, OutsideStreamFolderLine(text, r.path));
      break;
    case StreamFile::Where::Inside:
      // Only recordings: whatever a name, a hard link or a mount inside the folder leads to, a file that
      // is no recording (a configuration file, a key) is never copied into the backup.
      r.outcome = Module1::PackOpenFile(form, file.fd(), r.path, row, column, file.size(), true)
                      ? StreamPack::Outcome::Packed
                      : StreamPack::Outcome::Refused;
      break;
  }
  return r;
}

}  // namespace zy::mainrun::steps
