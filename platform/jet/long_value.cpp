/*
 * Stores a long value in one of three places by size and reads it back from the 12-byte field that
 * describes it. The field's first word holds the length, with the top bit set for inline data, the
 * next bit for a single row, and neither for a chain. The second word points to a row as page << 8
 * | slot. Small values go through the page cache, while chains bypass it and are written directly.
 */
#include "platform/jet/internal/long_value.h"

#include <cstring>
#include <set>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/data_page.h"
#include "platform/jet/types.h"

namespace zy::jet {

namespace {
// 4096 - 14 - 2 = 4080 bytes: the page less its header and one row offset entry.
constexpr uint32_t kSinglePageMax = kPageSize - kDataHeader - 2;
constexpr uint32_t kChainChunk = kSinglePageMax - 4;
[[noreturn]] void Bad(const std::string& what) { throw JetError(ErrorCode::Corrupt, "long value: " + what); }
}  // namespace

uint32_t LongValuePages(size_t n) {
  // 4080 bytes take one page; 4081 already need a chain of two, because each chain row gives four
  // bytes to the next pointer.
  return n <= kSinglePageMax ? 1 : uint32_t((n + kChainChunk - 1) / kChainChunk);
}

void WriteLongValue(PageFile& file, uint32_t& sharedPage, const uint8_t* data, size_t n, size_t inlineMax,
                    CellRef& cell) {
  if (n > kMaxLongValueBytes) throw JetError(ErrorCode::TooLong, "long value larger than 1 GB");
  uint8_t* field = cell.head;
  cell.headSize = kLongValueHeader;
  std::memset(field, 0, kLongValueHeader);
  cell.data = nullptr;
  cell.size = 0;
  if (n <= inlineMax) {
    Put32(field, uint32_t(n) | 0x80000000u);
    cell.data = data;
    cell.size = uint32_t(n);
    return;
  }
  if (n <= kSinglePageMax) {
    int slot = -1;
    // Peek leaves the page clean, so one that turns out too full is not queued for the flush.
    if (sharedPage != 0 && RowFits(file.Peek(sharedPage), n))
      slot = AddRow(file.Appendable(sharedPage, FlushClass::LongValue), {data, n});
    if (slot < 0) {
      sharedPage = file.Allocate(FlushClass::LongValue);
      uint8_t* p = file.Mutable(sharedPage, FlushClass::LongValue);
      InitLongValuePage(p);
      slot = AddRow(p, {data, n});
    }
    Put32(field, uint32_t(n) | 0x40000000u);
    // Page 5, slot 2 is stored as 0x502.
    Put32(field + 4, (sharedPage << 8) | uint32_t(slot));
    return;
  }
  // The chain takes consecutive pages, written in batches in chain order.
  size_t chunks = (n + kChainChunk - 1) / kChainChunk;
  // Checked before the first Reserve, so a refused value leaves the page count unchanged.
  if (file.PagesLeft() < chunks)
    throw JetError(ErrorCode::DatabaseFull, "the database file would grow past 2 GB: '" + file.path() + "'");
  uint32_t first = file.Reserve();
  for (size_t k = 1; k < chunks; ++k) file.Reserve();
  constexpr size_t kBatch = 64;
  std::vector<uint8_t> batch(std::min(kBatch, chunks) * kPageSize), row;
  for (size_t k0 = 0; k0 < chunks; k0 += kBatch) {
    size_t count = std::min(kBatch, chunks - k0);
    for (size_t k = k0; k < k0 + count; ++k) {
      size_t off = k * kChainChunk, len = std::min<size_t>(kChainChunk, n - off);
      uint8_t* page = batch.data() + (k - k0) * kPageSize;
      InitLongValuePage(page);
      row.assign(4, 0);
      // Page numbers are consecutive, so the next pointer is known before that page is built. Its
      // slot is 0, as a chain page holds one row; a zero pointer ends the chain.
      Put32(row.data(), k + 1 < chunks ? (first + uint32_t(k) + 1) << 8 : 0);
      row.insert(row.end(), data + off, data + off + len);
      AddRow(page, row);
    }
    file.WriteNow(first + uint32_t(k0), batch.data(), uint32_t(count));
  }
  Put32(field, uint32_t(n));
  Put32(field + 4, first << 8);
}

std::vector<uint8_t> ReadLongValue(const PageFile& file, const uint8_t* field, uint32_t size) {
  if (size < kLongValueHeader) Bad("field too short");
  uint32_t head = Get32(field);
  uint32_t len = head & 0x3FFFFFFF;
  if (head & 0x80000000u) {
    if (size - kLongValueHeader < len) Bad("inline length beyond the row");
    return {field + kLongValueHeader, field + kLongValueHeader + len};
  }
  std::vector<uint8_t> out, page(kPageSize);
  uint32_t ptr = Get32(field + 4);
  // Each call overwrites the shared page buffer, so the previous row must be used up first.
  auto fetch = [&](uint32_t pgRow, RowExtent& e) {
    file.Read(pgRow >> 8, page.data());
    if (page[0] != kPageData || !FindRow(page.data(), uint16_t(pgRow & 0xFF), e)) Bad("bad pointer");
  };
  RowExtent e;
  if (head & 0x40000000u) {
    fetch(ptr, e);
    if (e.length < len) Bad("shorter than its length");
    return {page.data() + e.start, page.data() + e.start + len};
  }
  if (head & 0xC0000000u) Bad("unknown kind");
  // The length comes from the file, so the upfront reservation is capped at 16 MB; a damaged field
  // cannot claim up to 1 GB at once.
  out.reserve(std::min<uint32_t>(len, 16u << 20));
  std::set<uint32_t> seen;
  while (out.size() < len) {
    if (ptr == 0) Bad("chain ends early");
    if (!seen.insert(ptr).second) Bad("chain loops");
    fetch(ptr, e);
    if (e.length < 4) Bad("chain row too short");
    // Bytes past the stated length in the last row are ignored.
    size_t take = std::min<size_t>(e.length - 4, len - out.size());
    out.insert(out.end(), page.data() + e.start + 4, page.data() + e.start + 4 + take);
    ptr = Get32(page.data() + e.start);
  }
  return out;
}

}  // namespace zy::jet
