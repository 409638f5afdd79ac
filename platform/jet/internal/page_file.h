// The database file as numbered 4 KB pages, with a cache of the pages being changed.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/jet/types.h"

struct iovec;

namespace zy::jet {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxPages = uint32_t(kMaxFileBytes / kPageSize);

// Order in which changed pages reach the file on a flush: what a pointer refers to is written
// before the pointer, so a process that dies between two writes leaves a readable file.
enum class FlushClass : int { LongValue = 0, Data = 1, UsageBitmap = 2, MapHolder = 3, TableDef = 4, Header = 5 };

class PageFile {
 public:
  // Creates a new empty file; fails when it exists.
  static PageFile Create(const std::string& path);
  static PageFile Open(const std::string& path);
  PageFile(PageFile&& o) noexcept;
  PageFile& operator=(PageFile&&) = delete;
  ~PageFile();

  const std::string& path() const { return path_; }
  uint64_t dev() const { return dev_; }
  uint64_t ino() const { return ino_; }
  // Pages allocated so far, including ones not yet written.
  uint32_t PageCount() const { return count_; }
  // Pages that may still be allocated before the file reaches kMaxFileBytes.
  uint32_t PagesLeft() const { return count_ < kMaxPages ? kMaxPages - count_ : 0; }
  // Throws Corrupt when the page lies beyond the file.
  void CheckPage(uint32_t pg) const;

  void Read(uint32_t pg, uint8_t* out) const;
  // The page as cached (read in when absent), to look at before changing it. A page read in only
  // to be looked at leaves the cache with the flushed pages, so memory stays flat.
  const uint8_t* Peek(uint32_t pg);
  // The page to change, cached; it reaches the file at the next Flush.
  uint8_t* Mutable(uint32_t pg, FlushClass cls);
  // Mutable for a data or long-value page that only gets rows added (AddRow) until the next
  // Flush. Such a page, once in the file, is copied into place at the flush without a write call.
  uint8_t* Appendable(uint32_t pg, FlushClass cls);
  // A new zeroed page, cached. Throws DatabaseFull at the size limit.
  uint32_t Allocate(FlushClass cls);
  // A new page number whose content the caller writes at once with WriteNow.
  uint32_t Reserve();
  // Writes pages pg .. pg+pages-1 from data at once.
  void WriteNow(uint32_t pg, const uint8_t* data, uint32_t pages = 1);
  size_t DirtyCount() const { return dirty_.size(); }
  bool HasDirty() const { return !dirty_.empty(); }
  // Writes every changed page once, in FlushClass order (neighbouring pages of one class in one
  // call). A page that only got rows (Appendable) and already lies in the file is copied into a
  // shared mapping of the file instead: its rows and their offsets first, its row count last, so
  // a process that dies during the copy leaves the rows the page had. A kill loses nothing that
  // reached the mapping (it is the kernel's page cache, as a write is). The pages stay cached; of
  // the data and long-value pages only the last kRecentPages flushed are kept, and the mapping
  // holds at most about kMapPagesKept more, so the process's memory stays flat however large the
  // file grows.
  //
  // A page is taken into the mapping only while it has room for kRowsWorthAFault more rows like
  // its last; a page of a few wide rows is written each time.
  //
  // A page that describes tables (usage bitmap, usage map holder, table definition, header) is
  // compared with what the file holds: unchanged, it is not written; changed in one aligned
  // 8-byte word (a row count, a usage bit), that word is stored into the mapping in one atomic
  // store, so the page is old or new, never half of each. These pages change at every new data
  // page and stay in the mapping, so the store costs no fault most of the time.
  //
  // The mapping is used only where a store into a page already in the file takes no new disk
  // space (ext4, tmpfs; a page this process did not write gets its block first), so a full disk
  // fails a call and never faults a store. Pages that make the file grow are always written: a
  // fresh page reached through the mapping costs a page fault (prefaulted or not), which on a
  // virtual machine takes the time of several write calls, and a new page is mostly stored once.
  void Flush();
  static constexpr size_t kRecentPages = 32;
  static constexpr size_t kMapPagesKept = 1024;
  static constexpr uint32_t kRowsWorthAFault = 8;

 private:
  PageFile(int fd, std::string path, uint32_t count, uint64_t dev, uint64_t ino, bool writable);
  struct Entry {
    std::array<uint8_t, kPageSize> data;
    bool dirty = false;
    bool rowsOnly = false;  // dirty only through Appendable
    bool inMap = false;     // copied into the mapping, so resident in this process
    uint64_t flushed = 0;  // the flush that last wrote it
  };
  Entry& Cached(uint32_t pg, bool load);
  void WriteRun(uint32_t pg, ::iovec* iov, int n);
  // True when the page may be copied into the mapping (made at the first call).
  bool InPlace(uint32_t pg, const Entry& e);
  // How a page reaches the file: by a write, by CopyRowsInPlace, not at all, or (>= 0) as the
  // one word at that offset that differs from the file.
  static constexpr int kWrite = -1, kCopyRows = -2, kUnchanged = -3;
  int HowToFlush(uint32_t pg, int cls, Entry& e);
  // The mapping, made at the first call; false where the file is not to be changed through it.
  bool Mapped();
  // Takes the page's disk block before a store through the mapping; false when that fails.
  bool EnsureBacked(uint32_t pg);
  void CopyRowsInPlace(uint32_t pg, const uint8_t* data);
  // Marks pages whose disk blocks are known to exist (written or allocated by this process).
  void Backed(uint32_t pg, uint32_t pages);
  int fd_ = -1;
  bool writable_ = false;
  uint64_t onDisk_ = 0;  // bytes the file is known to hold
  uint8_t* map_ = nullptr;  // the whole file's possible size, shared; null until made or when refused
  bool mapTried_ = false;
  std::vector<bool> backed_;
  size_t leftInMap_ = 0;  // pages that left the cache but not yet the mapping
  std::string path_;
  uint32_t count_ = 0;
  uint64_t dev_ = 0, ino_ = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Entry>> cache_;
  struct Dirty {
    int cls;
    uint32_t pg;
    Entry* entry;  // stays valid: only clean entries leave the cache
    int how = kWrite;  // set by Flush (HowToFlush)
    bool operator<(const Dirty& o) const { return cls != o.cls ? cls < o.cls : pg < o.pg; }
  };
  std::vector<Dirty> dirty_;                       // pages changed since the last flush
  // Data and long-value pages in the order flushes wrote them, with the flush that did; a page
  // written again is listed again, and only its newest listing may drop it.
  std::deque<std::pair<uint32_t, uint64_t>> recent_;
  uint64_t flushes_ = 0;
  std::vector<Dirty> order_;                       // kept between flushes to spare an allocation
};

}  // namespace zy::jet
