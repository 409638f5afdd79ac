#include "platform/jet/internal/page_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/jet/internal/data_page.h"
#include "platform/jet/types.h"

namespace zy::jet {

namespace {
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path) {
  const int err = errno;
  throw JetError(err == ENOSPC || err == EDQUOT ? ErrorCode::DiskFull : ErrorCode::Io,
                 what + " '" + path + "': " + std::strerror(err));
}
}  // namespace

PageFile::PageFile(int fd, std::string path, uint32_t count, uint64_t dev, uint64_t ino, bool writable)
    : fd_(fd), writable_(writable), onDisk_(uint64_t(count) * kPageSize), path_(std::move(path)), count_(count),
      dev_(dev), ino_(ino) {}

PageFile::PageFile(PageFile&& o) noexcept
    : fd_(o.fd_), writable_(o.writable_), onDisk_(o.onDisk_), map_(o.map_), mapTried_(o.mapTried_),
      backed_(std::move(o.backed_)), leftInMap_(o.leftInMap_), path_(std::move(o.path_)), count_(o.count_),
      dev_(o.dev_), ino_(o.ino_),
      cache_(std::move(o.cache_)),
      dirty_(std::move(o.dirty_)), recent_(std::move(o.recent_)), flushes_(o.flushes_) {
  o.fd_ = -1;
  o.map_ = nullptr;
}

PageFile::~PageFile() {
  if (map_) ::munmap(map_, kMaxFileBytes);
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
  return PageFile(fd, path, 0, st.st_dev, st.st_ino, true);
}

PageFile PageFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool writable = fd >= 0;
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
  return PageFile(fd, path, uint32_t(pages), st.st_dev, st.st_ino, writable);
}

void PageFile::CheckPage(uint32_t pg) const {
  if (pg >= count_)
    throw JetError(ErrorCode::Corrupt, "page pointer out of range (" + std::to_string(pg) + " of " +
                                           std::to_string(count_) + " pages) in '" + path_ + "'");
}

void PageFile::Read(uint32_t pg, uint8_t* out) const {
  CheckPage(pg);
  auto it = cache_.find(pg);
  if (it != cache_.end()) {
    std::memcpy(out, it->second->data.data(), kPageSize);
    return;
  }
  ssize_t n = ::pread(fd_, out, kPageSize, off_t(pg) * kPageSize);
  if (n < 0) ThrowIo("cannot read", path_);
  if (size_t(n) < kPageSize)
    throw JetError(ErrorCode::Corrupt, "page " + std::to_string(pg) + " lies beyond the end of '" + path_ + "'");
}

PageFile::Entry& PageFile::Cached(uint32_t pg, bool load) {
  auto it = cache_.find(pg);
  if (it != cache_.end()) return *it->second;
  auto e = std::make_unique<Entry>();
  if (load) Read(pg, e->data.data());
  else e->data.fill(0);
  return *cache_.emplace(pg, std::move(e)).first->second;
}

const uint8_t* PageFile::Peek(uint32_t pg) {
  if (auto it = cache_.find(pg); it != cache_.end()) return it->second->data.data();
  Entry& e = Cached(pg, true);
  recent_.emplace_back(pg, e.flushed);
  return e.data.data();
}

uint8_t* PageFile::Mutable(uint32_t pg, FlushClass cls) {
  Entry& e = Cached(pg, true);
  if (!e.dirty) {
    e.dirty = true;
    dirty_.push_back({int(cls), pg, &e});
  }
  e.rowsOnly = false;
  return e.data.data();
}

uint8_t* PageFile::Appendable(uint32_t pg, FlushClass cls) {
  Entry& e = Cached(pg, true);
  if (!e.dirty) {
    e.dirty = true;
    e.rowsOnly = true;
    dirty_.push_back({int(cls), pg, &e});
  }
  return e.data.data();
}

bool PageFile::Mapped() {
  if (!mapTried_) {
    mapTried_ = true;
    struct statfs fs {};
    if (!writable_ || ::fstatfs(fd_, &fs) != 0 || (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC))
      return false;
    void* p = ::mmap(nullptr, kMaxFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) map_ = static_cast<uint8_t*>(p);
  }
  return map_ != nullptr;
}

bool PageFile::EnsureBacked(uint32_t pg) {
  if (pg < backed_.size() && backed_[pg]) return true;
  // A page this process has not written may be a hole: its block is taken now, while a full
  // disk is still an error to report.
  if (::fallocate(fd_, 0, off_t(pg) * kPageSize, kPageSize) != 0) return false;
  Backed(pg, 1);
  return true;
}

bool PageFile::InPlace(uint32_t pg, const Entry& e) {
  if (!e.rowsOnly || (uint64_t(pg) + 1) * kPageSize > std::min(onDisk_, kMaxFileBytes) || !Mapped()) return false;
  if (!e.inMap) {
    // A page's first store through the mapping costs a fault, dearer than several writes: worth
    // it only while the page has room for several more rows like its last.
    const uint8_t* p = e.data.data();
    const uint16_t n = RowCount(p);
    RowExtent last;
    if (n == 0 || !FindRow(p, uint16_t(n - 1), last) || FreeSpace(p) < kRowsWorthAFault * (last.length + 2))
      return false;
  }
  return EnsureBacked(pg);
}

int PageFile::HowToFlush(uint32_t pg, int cls, Entry& e) {
  if (InPlace(pg, e)) return kCopyRows;
  if (cls < int(FlushClass::UsageBitmap) || e.rowsOnly ||
      (uint64_t(pg) + 1) * kPageSize > std::min(onDisk_, kMaxFileBytes) || !Mapped() || !EnsureBacked(pg))
    return kWrite;
  const uint8_t* now = e.data.data();
  const uint8_t* file = map_ + size_t(pg) * kPageSize;
  e.inMap = true;  // resident from here on, whichever way the page goes out
  int at = kUnchanged;
  for (int i = 0; i < int(kPageSize); i += 8) {
    if (std::memcmp(now + i, file + i, 8) == 0) continue;
    if (at != kUnchanged) return kWrite;
    at = i;
  }
  return at;
}

void PageFile::Backed(uint32_t pg, uint32_t pages) {
  if (backed_.size() < size_t(pg) + pages) backed_.resize(std::max<size_t>(size_t(pg) + pages, 2 * backed_.size()));
  for (uint32_t i = 0; i < pages; ++i) backed_[pg + i] = true;
}

void PageFile::CopyRowsInPlace(uint32_t pg, const uint8_t* data) {
  uint8_t* to = map_ + size_t(pg) * kPageSize;
  constexpr size_t kCountAt = kDataHeader - 2;
  std::memcpy(to + kDataHeader, data + kDataHeader, kPageSize - kDataHeader);
  std::memcpy(to, data, kCountAt);
  // The row count goes last, in one store, once the rows it counts are in place.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  uint16_t count;
  std::memcpy(&count, data + kCountAt, 2);
  *reinterpret_cast<volatile uint16_t*>(to + kCountAt) = count;
}

uint32_t PageFile::Reserve() {
  if (count_ >= kMaxPages)
    throw JetError(ErrorCode::DatabaseFull, "the database file would grow past 2 GB: '" + path_ + "'");
  return count_++;
}

uint32_t PageFile::Allocate(FlushClass cls) {
  uint32_t pg = Reserve();
  Cached(pg, false);
  Mutable(pg, cls);
  return pg;
}

void PageFile::WriteNow(uint32_t pg, const uint8_t* data, uint32_t pages) {
  iovec iov{const_cast<uint8_t*>(data), size_t(kPageSize) * pages};
  WriteRun(pg, &iov, 1);
}

void PageFile::Flush() {
  if (dirty_.empty()) return;
  order_.assign(dirty_.begin(), dirty_.end());
  std::sort(order_.begin(), order_.end());
  for (Dirty& d : order_) d.how = HowToFlush(d.pg, d.cls, *d.entry);
  // Runs of neighbouring pages of one class go out in one call.
  iovec iov[64];
  for (size_t i = 0; i < order_.size();) {
    const Dirty& d = order_[i];
    if (d.how != kWrite) {
      if (d.how == kCopyRows) {
        CopyRowsInPlace(d.pg, d.entry->data.data());
      } else if (d.how >= 0) {
        uint64_t word;
        std::memcpy(&word, d.entry->data.data() + d.how, 8);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(map_ + size_t(d.pg) * kPageSize + size_t(d.how)))
            .store(word, std::memory_order_release);
      }
      d.entry->inMap = true;
      ++i;
      continue;
    }
    size_t j = i;
    int n = 0;
    do {
      iov[n].iov_base = order_[j].entry->data.data();
      iov[n].iov_len = kPageSize;
      ++n;
      ++j;
    } while (j < order_.size() && n < 64 && order_[j].cls == d.cls && order_[j].pg == order_[j - 1].pg + 1 &&
             order_[j].how == kWrite);
    WriteRun(d.pg, iov, n);
    i = j;
  }
  // A page stays cached while it keeps changing: an append touches the same few pages (a table's
  // last data page, its shared long-value page) row after row, often with other pages between,
  // and a page read back costs a read. Data and long-value pages fall out once they are not among
  // the last kRecentPages written, so the cache stays small. The few pages that describe tables
  // (definitions, usage maps, the header) stay: each new data page changes them again.
  ++flushes_;
  for (const Dirty& d : order_) {
    d.entry->dirty = false;
    d.entry->rowsOnly = false;
    d.entry->flushed = flushes_;
    if (d.cls == int(FlushClass::Data) || d.cls == int(FlushClass::LongValue)) recent_.emplace_back(d.pg, flushes_);
  }
  while (recent_.size() > kRecentPages) {
    const auto [pg, flush] = recent_.front();
    recent_.pop_front();
    auto it = cache_.find(pg);
    if (it == cache_.end() || it->second->dirty || it->second->flushed != flush) continue;
    leftInMap_ += it->second->inMap;
    cache_.erase(it);
  }
  // The mapping's pages go once many have left the cache, all in one call (each call costs a
  // flush of the address translations, too dear per page); what they hold stays in the page
  // cache. The few pages still in use come back at their next store.
  if (leftInMap_ >= kMapPagesKept) {
    ::madvise(map_, size_t(std::min(onDisk_, kMaxFileBytes)), MADV_DONTNEED);
    leftInMap_ = 0;
    for (auto& [pg, e] : cache_) e->inMap = false;
  }
  dirty_.clear();
}

void PageFile::WriteRun(uint32_t pg, iovec* iov, int n) {
  off_t off = off_t(pg) * kPageSize;
  while (n > 0) {
    ssize_t w = ::pwritev(fd_, iov, n, off);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowIo("cannot write", path_);
    }
    const uint32_t from = uint32_t((uint64_t(off) + kPageSize - 1) / kPageSize);
    off += w;
    const uint32_t to = uint32_t(uint64_t(off) / kPageSize);
    if (to > from) Backed(from, to - from);
    onDisk_ = std::max<uint64_t>(onDisk_, uint64_t(to) * kPageSize);
    // Skip what was written; a short write leaves part of one page.
    while (n > 0 && size_t(w) >= iov->iov_len) {
      w -= ssize_t(iov->iov_len);
      ++iov;
      --n;
    }
    if (n > 0 && w > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + w;
      iov->iov_len -= size_t(w);
    }
  }
}

}  // namespace zy::jet
