// The database file as numbered 4 KB pages, with a write-back cache of changed pages.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace zy::jet {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxPages = 0x80000;  // a Jet 4 file stays below 2 GB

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
  // Pages present in the file as it was opened or last flushed.
  void CheckPage(uint32_t pg) const;

  void Read(uint32_t pg, uint8_t* out) const;
  // A cached copy of the page to change; written at the next Flush.
  uint8_t* Mutable(uint32_t pg, FlushClass cls);
  // A new zeroed page, cached.
  uint32_t Allocate(FlushClass cls);
  // A new page number whose content the caller writes at once with WriteNow.
  uint32_t Reserve();
  // Writes pages pg .. pg+pages-1 from data at once.
  void WriteNow(uint32_t pg, const uint8_t* data, uint32_t pages = 1);
  size_t DirtyCount() const { return dirty_.size(); }
  void Flush();
  bool HasDirty() const { return !dirty_.empty(); }

 private:
  PageFile(int fd, std::string path, uint32_t count, uint64_t dev, uint64_t ino);
  struct Entry {
    std::array<uint8_t, kPageSize> data;
    FlushClass cls;
  };
  int fd_ = -1;
  std::string path_;
  uint32_t count_ = 0;
  uint64_t dev_ = 0, ino_ = 0;
  std::map<uint32_t, Entry> dirty_;
};

}  // namespace zy::jet
