/*
 * Packs variable-length rows into a fixed-size page: two-byte slots grow upward after the header
 * while row bytes grow downward from the page end. A slot holds a start offset plus flag bits, and
 * a row's length is the gap up to the previous slot's start. Adding, finding and replacing rows
 * all rely on that descending order.
 */
#include "platform/jet/internal/data_page.h"

#include <cstring>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/page_file.h"

namespace zy::jet {

namespace {
// A row count whose offset table would run past the page: the page is damaged.
bool CountFits(uint32_t n) { return kDataHeader + 2u * n <= kPageSize; }

// Gives kPageSize for a page without rows, and 0 for a damaged count, which turns the free-space
// results to 0 so that no row is added.
uint32_t LowestStart(const uint8_t* page) {
  uint16_t n = RowCount(page);
  if (!CountFits(n)) return 0;
  uint32_t low = kPageSize;
  for (uint16_t i = 0; i < n; ++i) {
    uint32_t s = Get16(page + kDataHeader + 2 * i) & kRowOffsetMask;
    if (s < low) low = s;
  }
  return low;
}
void UpdateFree(uint8_t* page) {
  uint32_t used = kDataHeader + 2u * RowCount(page);
  uint32_t low = LowestStart(page);
  Put16(page + 2, uint16_t(low > used ? low - used : 0));
}
}  // namespace

void InitDataPage(uint8_t* page, uint32_t owner) {
  std::memset(page, 0, kPageSize);
  page[0] = kPageData;
  page[1] = 0x01;
  Put32(page + 4, owner);
  UpdateFree(page);
}

void InitLongValuePage(uint8_t* page) {
  std::memset(page, 0, kPageSize);
  page[0] = kPageData;
  page[1] = 0x01;
  std::memcpy(page + 4, "LVAL", 4);
  UpdateFree(page);
}

uint16_t RowCount(const uint8_t* page) { return Get16(page + 12); }

// Unlike the count stored at byte 2, this sets aside two bytes for the new row's slot: a stored
// 100 leaves room for a 98-byte row.
uint32_t FreeSpace(const uint8_t* page) {
  uint32_t used = kDataHeader + 2u * (RowCount(page) + 1u);
  uint32_t low = LowestStart(page);
  return low > used ? low - used : 0;
}

bool RowFits(const uint8_t* page, size_t size) {
  uint16_t n = RowCount(page);
  if (!CountFits(n + 1u) || size > FreeSpace(page)) return false;
  // Row lengths follow from neighbouring offsets, so only append below the last slot.
  return n == 0 || (Get16(page + kDataHeader + 2 * (n - 1)) & kRowOffsetMask) == LowestStart(page);
}

int AddRow(uint8_t* page, std::span<const uint8_t> row) {
  if (!RowFits(page, row.size())) return -1;
  uint16_t n = RowCount(page);
  uint32_t start = LowestStart(page) - uint32_t(row.size());
  std::memcpy(page + start, row.data(), row.size());
  Put16(page + kDataHeader + 2 * n, uint16_t(start));
  Put16(page + 12, uint16_t(n + 1));
  // Must follow the offset and count writes, since it reads both.
  UpdateFree(page);
  return n;
}

bool FindRow(const uint8_t* page, uint16_t slot, RowExtent& out) {
  uint16_t n = RowCount(page);
  if (slot >= n || !CountFits(n)) return false;
  uint16_t raw = Get16(page + kDataHeader + 2 * slot);
  uint32_t start = raw & kRowOffsetMask;
  // With rows of 100 and 50 bytes, slot 1 runs from kPageSize - 150 to kPageSize - 100.
  uint32_t end = slot == 0 ? kPageSize : (Get16(page + kDataHeader + 2 * (slot - 1)) & kRowOffsetMask);
  if (start < kDataHeader + 2u * n || start > end || end > kPageSize) return false;
  out.start = start;
  out.length = end - start;
  out.flags = raw & uint16_t(~kRowOffsetMask);
  return true;
}

// The offset stays, because the next slot's length is measured from it; the bytes are reclaimed
// when ReplaceRow repacks the page.
void MarkDeleted(uint8_t* page, uint16_t slot) {
  uint8_t* p = page + kDataHeader + 2 * slot;
  Put16(p, uint16_t(Get16(p) | kRowDeleted));
}

// Rows are copied out first because repacking overwrites the area they are read from. Both failure
// returns come before the first write, so the page is then unchanged.
bool ReplaceRow(uint8_t* page, uint16_t slot, std::span<const uint8_t> row) {
  uint16_t n = RowCount(page);
  std::vector<std::vector<uint8_t>> rows(n);
  std::vector<uint16_t> flags(n);
  size_t total = 0;
  for (uint16_t i = 0; i < n; ++i) {
    RowExtent e;
    if (!FindRow(page, i, e)) return false;
    flags[i] = e.flags;
    if (i == slot) rows[i].assign(row.begin(), row.end());
    else if (!(e.flags & 0x8000)) rows[i].assign(page + e.start, page + e.start + e.length);  // deleted rows give up their bytes
    total += rows[i].size();
  }
  if (kDataHeader + 2u * n + total > kPageSize) return false;
  uint32_t pos = kPageSize;
  for (uint16_t i = 0; i < n; ++i) {
    pos -= uint32_t(rows[i].size());
    if (!rows[i].empty()) std::memcpy(page + pos, rows[i].data(), rows[i].size());
    Put16(page + kDataHeader + 2 * i, uint16_t(pos | flags[i]));
  }
  UpdateFree(page);
  return true;
}

}  // namespace zy::jet
