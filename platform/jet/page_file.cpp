#include "platform/jet/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/jet/types.h"

namespace zy::jet {

namespace {
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path) {
  throw JetError(ErrorCode::Io, what + " '" + path + "': " + std::strerror(errno));
}
}  // namespace

PageFile::PageFile(int fd, std::string path, uint32_t count, uint64_t dev, uint64_t ino)
    : fd_(fd), path_(std::move(path)), count_(count), dev_(dev), ino_(ino) {}

PageFile::PageFile(PageFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), count_(o.count_), dev_(o.dev_), ino_(o.ino_),
      dirty_(std::move(o.dirty_)) {
  o.fd_ = -1;
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

PageFile PageFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) throw JetError(ErrorCode::Exists, "database file already exists: '" + path + "'");
    ThrowIo("cannot create", path);
  }
  struct stat st {};
  ::fstat(fd, &st);
  return PageFile(fd, path, 0, st.st_dev, st.st_ino);
}

PageFile PageFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw JetError(ErrorCode::NotFound, "no database file at '" + path + "'");
    ThrowIo("cannot open", path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    ThrowIo("cannot stat", path);
  }
  uint64_t pages = uint64_t(st.st_size) / kPageSize;
  if (pages > 0xFFFFFF) {
    ::close(fd);
    throw JetError(ErrorCode::NotJet, "file too large for a Jet 4 database: '" + path + "'");
  }
  return PageFile(fd, path, uint32_t(pages), st.st_dev, st.st_ino);
}

void PageFile::CheckPage(uint32_t pg) const {
  if (pg >= count_)
    throw JetError(ErrorCode::Corrupt, "page pointer out of range (" + std::to_string(pg) + " of " +
                                           std::to_string(count_) + " pages) in '" + path_ + "'");
}

void PageFile::Read(uint32_t pg, uint8_t* out) const {
  CheckPage(pg);
  auto it = dirty_.find(pg);
  if (it != dirty_.end()) {
    std::memcpy(out, it->second.data.data(), kPageSize);
    return;
  }
  ssize_t n = ::pread(fd_, out, kPageSize, off_t(pg) * kPageSize);
  if (n < 0) ThrowIo("cannot read", path_);
  if (size_t(n) < kPageSize)
    throw JetError(ErrorCode::Corrupt, "page " + std::to_string(pg) + " lies beyond the end of '" + path_ + "'");
}

uint8_t* PageFile::Mutable(uint32_t pg, FlushClass cls) {
  auto it = dirty_.find(pg);
  if (it != dirty_.end()) return it->second.data.data();
  Entry e;
  e.cls = cls;
  Read(pg, e.data.data());
  return dirty_.emplace(pg, e).first->second.data.data();
}

uint32_t PageFile::Reserve() {
  if (count_ >= kMaxPages) throw JetError(ErrorCode::RecordTooLarge, "database file would grow past 2 GB");
  return count_++;
}

uint32_t PageFile::Allocate(FlushClass cls) {
  uint32_t pg = Reserve();
  Entry e;
  e.cls = cls;
  e.data.fill(0);
  dirty_.emplace(pg, e);
  return pg;
}

void PageFile::WriteNow(uint32_t pg, const uint8_t* data, uint32_t pages) {
  const uint8_t* p = data;
  size_t left = size_t(kPageSize) * pages;
  off_t off = off_t(pg) * kPageSize;
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, p, left, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("cannot write", path_);
    }
    p += n;
    left -= size_t(n);
    off += n;
  }
}

void PageFile::Flush() {
  if (dirty_.empty()) return;
  std::vector<std::pair<int, uint32_t>> order;
  order.reserve(dirty_.size());
  for (auto& [pg, e] : dirty_) order.emplace_back(int(e.cls), pg);
  std::sort(order.begin(), order.end());
  // Runs of neighbouring pages of one class go out in one write.
  std::vector<uint8_t> run;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && j - i < 256 && order[j].first == order[i].first && order[j].second == order[j - 1].second + 1) ++j;
    if (j - i == 1) {
      WriteNow(order[i].second, dirty_.at(order[i].second).data.data());
    } else {
      run.resize((j - i) * kPageSize);
      for (size_t k = i; k < j; ++k)
        std::memcpy(run.data() + (k - i) * kPageSize, dirty_.at(order[k].second).data.data(), kPageSize);
      WriteNow(order[i].second, run.data(), uint32_t(j - i));
    }
    i = j;
  }
  dirty_.clear();
}

}  // namespace zy::jet
