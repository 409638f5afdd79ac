/*
 * Keeps a sorted set of page numbers and converts it to and from a usage map row. A row is either
 * an inline bitmap counted from a start page or a list of pointers to separate bitmap pages. Load
 * fills the set, Add and Remove change it and note which bitmaps are out of date, and Encode
 * writes those bitmaps and returns the row, so changes reach the file only through Encode.
 */
#include "platform/jet/internal/usage_map.h"

#include <cstring>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/data_page.h"
#include "platform/jet/types.h"

namespace zy::jet {

UsageMap UsageMap::Empty(uint32_t rowLen) {
  UsageMap m;
  m.rowLen_ = rowLen;
  return m;
}

// All zeros is a valid inline map: type 0, start page 0 and no bit set.
std::vector<uint8_t> UsageMap::EmptyRow(uint32_t rowLen) { return std::vector<uint8_t>(rowLen, 0); }

UsageMap UsageMap::Load(const PageFile& file, const uint8_t* row, uint32_t rowLen) {
  UsageMap m;
  m.rowLen_ = rowLen;
  // Five bytes are the type and the four-byte start page. The check also keeps rowLen - 5 below
  // from wrapping around.
  if (rowLen < 5) throw JetError(ErrorCode::Corrupt, "usage map too short");
  if (row[0] == 0) {
    m.start_ = Get32(row + 1);
    // With start page 100, i = 10 is bit 2 of row byte 6 and stands for page 110.
    for (uint32_t i = 0; i < (rowLen - 5) * 8; ++i)
      if (row[5 + i / 8] & (1u << (i % 8))) {
        uint32_t pg = m.start_ + i;
        file.CheckPage(pg);
        m.pages_.insert(pg);
      }
  } else if (row[0] == 1) {
    m.reference_ = true;
    // Each pointer takes four bytes after the type byte, so a 69-byte row has room for 17.
    uint32_t n = (rowLen - 1) / 4;
    m.bitmapPages_.assign(n, 0);
    std::vector<uint8_t> buf(kPageSize);
    std::set<uint32_t> seen;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t bp = Get32(row + 1 + 4 * k);
      m.bitmapPages_[k] = bp;
      // A zero pointer means that no page of this range is in the set.
      if (bp == 0) continue;
      if (!seen.insert(bp).second) throw JetError(ErrorCode::Corrupt, "usage bitmap page used twice");
      file.Read(bp, buf.data());
      if (buf[0] != kPageUsageBitmap) throw JetError(ErrorCode::Corrupt, "usage map points to a page that is no bitmap");
      for (uint32_t i = 0; i < kBitsPerBitmapPage; ++i) {
        uint8_t byte = buf[4 + i / 8];
        // Skips an empty byte at once: from i = 8 this moves to 15, and the loop's increment goes
        // on to 16.
        if (byte == 0) { i += 7 - (i % 8); continue; }
        if (byte & (1u << (i % 8))) {
          uint32_t pg = k * kBitsPerBitmapPage + i;
          file.CheckPage(pg);
          m.pages_.insert(pg);
        }
      }
    }
  } else {
    throw JetError(ErrorCode::Corrupt, "unknown usage map type");
  }
  return m;
}

bool UsageMap::FitsInline() const {
  if (pages_.empty()) return true;
  uint64_t bits = uint64_t(rowLen_ - 5) * 8;
  // The set is sorted, so its two ends decide for all pages. A 69-byte row covers 512 pages from
  // start_, and the 64-bit sum cannot wrap.
  return *pages_.begin() >= start_ && *pages_.rbegin() < start_ + bits;
}

void UsageMap::Add(uint32_t pg) {
  bool first = pages_.empty();
  pages_.insert(pg);
  if (!reference_) {
    // The start page is set only when the set was empty and never moves down. With a start of 100,
    // adding page 90 therefore switches to bitmap pages.
    if (first) start_ = pg;
    if (FitsInline()) return;
    reference_ = true;  // grown past what an inline bitmap covers
    bitmapPages_.assign((rowLen_ - 1) / 4, 0);
    // No bitmap page exists yet, so every range that holds a page has to be written in full.
    for (uint32_t p : pages_) changedBitmaps_.insert(p / kBitsPerBitmapPage);
    return;
  }
  uint32_t k = pg / kBitsPerBitmapPage;
  // A bitmap page already written only needs the new bit.
  if (k < bitmapPages_.size() && bitmapPages_[k] != 0 && !changedBitmaps_.count(k)) addedBits_.push_back(pg);
  else changedBitmaps_.insert(k);
}

void UsageMap::Remove(uint32_t pg) {
  if (pages_.erase(pg) && reference_) {
    // Encode only sets bits for added pages, so a removal needs the whole bitmap rewritten. The
    // page must also leave addedBits_, or Encode would set its bit again after the rewrite.
    changedBitmaps_.insert(pg / kBitsPerBitmapPage);
    std::erase(addedBits_, pg);
  }
}

std::vector<uint8_t> UsageMap::Encode(PageFile& file) {
  std::vector<uint8_t> row(rowLen_, 0);
  if (!reference_) {
    row[0] = 0;
    Put32(row.data() + 1, start_);
    for (uint32_t p : pages_) {
      // Cannot go negative or past the row, because Add leaves inline form as soon as a page falls
      // outside it.
      uint32_t i = p - start_;
      row[5 + i / 8] |= uint8_t(1u << (i % 8));
    }
    return row;
  }
  row[0] = 1;
  for (uint32_t k : changedBitmaps_) {
    if (k >= bitmapPages_.size()) throw JetError(ErrorCode::RecordTooLarge, "table too large for its usage map");
    uint8_t* bp;
    if (bitmapPages_[k] == 0) {
      bitmapPages_[k] = file.Allocate(FlushClass::UsageBitmap);
      bp = file.Mutable(bitmapPages_[k], FlushClass::UsageBitmap);
    } else {
      bp = file.Mutable(bitmapPages_[k], FlushClass::UsageBitmap);
    }
    // Clearing the page first is what drops the bits of removed pages; the loop below sets those
    // still in the set.
    std::memset(bp, 0, kPageSize);
    bp[0] = kPageUsageBitmap;
    bp[1] = 0x01;
    uint32_t lo = k * kBitsPerBitmapPage;
    for (auto it = pages_.lower_bound(lo); it != pages_.end() && *it < lo + kBitsPerBitmapPage; ++it) {
      uint32_t i = *it - lo;
      bp[4 + i / 8] |= uint8_t(1u << (i % 8));
    }
  }
  changedBitmaps_.clear();
  // These bitmaps already have a page, so one bit is set in each case and the rest stays as it is.
  for (uint32_t pg : addedBits_) {
    uint32_t k = pg / kBitsPerBitmapPage, i = pg - k * kBitsPerBitmapPage;
    uint8_t* bp = file.Mutable(bitmapPages_[k], FlushClass::UsageBitmap);
    bp[4 + i / 8] |= uint8_t(1u << (i % 8));
  }
  addedBits_.clear();
  // Pointers are copied last because the loop above may have just allocated some of them.
  for (size_t k = 0; k < bitmapPages_.size(); ++k) Put32(row.data() + 1 + 4 * k, bitmapPages_[k]);
  return row;
}

}  // namespace zy::jet
