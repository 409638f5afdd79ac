// A table's page usage map: which pages hold its rows. Stored as one row of a data page, either
// inline (a start page and a bitmap) or as references to bitmap pages (type 0x05) for tables
// that spread over more pages than an inline bitmap covers.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "platform/jet/internal/page_file.h"

namespace zy::jet {

class UsageMap {
 public:
  // An empty inline map whose stored row takes rowLen bytes.
  static UsageMap Empty(uint32_t rowLen);
  static std::vector<uint8_t> EmptyRow(uint32_t rowLen);
  // Decodes a stored map, reading its bitmap pages; throws Corrupt on bad pointers.
  static UsageMap Load(const PageFile& file, const uint8_t* row, uint32_t rowLen);

  const std::set<uint32_t>& pages() const { return pages_; }
  void Add(uint32_t pg);
  void Remove(uint32_t pg);
  // The stored form; bitmap pages it needs are allocated or changed in the file's cache.
  std::vector<uint8_t> Encode(PageFile& file);

 private:
  static constexpr uint32_t kBitsPerBitmapPage = (kPageSize - 4) * 8;
  bool FitsInline() const;
  uint32_t rowLen_ = 0;
  bool reference_ = false;
  uint32_t start_ = 0;
  std::vector<uint32_t> bitmapPages_;  // reference form: one page per kBitsPerBitmapPage pages
  std::set<uint32_t> pages_;
  std::set<uint32_t> changedBitmaps_;  // indexes into bitmapPages_ to rewrite
  std::vector<uint32_t> addedBits_;    // pages to add to bitmap pages not rewritten
};

}  // namespace zy::jet
