// Rows on data and long-value pages: a header, a table of row offsets growing down from the
// header, and the rows packed from the end of the page towards it.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zy::jet {

constexpr uint8_t kPageData = 0x01;
constexpr uint8_t kPageTableDef = 0x02;
constexpr uint8_t kPageUsageBitmap = 0x05;
constexpr uint32_t kDataHeader = 14;        // through the row count
constexpr uint16_t kRowOffsetMask = 0x1FFF;
constexpr uint16_t kRowDeleted = 0xC000;    // both flag bits, as every reader expects of a deleted row
constexpr uint16_t kRowOverflowOnly = 0x4000;

// A fresh data page owned by a table (owner = its definition page), or a long-value page.
void InitDataPage(uint8_t* page, uint32_t owner);
void InitLongValuePage(uint8_t* page);
uint16_t RowCount(const uint8_t* page);
// Bytes left for one more row including its offset entry.
uint32_t FreeSpace(const uint8_t* page);
// Whether AddRow takes a row of n bytes.
bool RowFits(const uint8_t* page, size_t n);
// Appends a row; returns its slot, or -1 when it does not fit.
int AddRow(uint8_t* page, std::span<const uint8_t> row);

struct RowExtent {
  uint32_t start = 0, length = 0;
  uint16_t flags = 0;
};
// The slot's place on the page; false when its offsets are damaged.
bool FindRow(const uint8_t* page, uint16_t slot, RowExtent& out);
void MarkDeleted(uint8_t* page, uint16_t slot);
// Replaces a row's bytes, moving the other rows of the page; false when the page has no room.
bool ReplaceRow(uint8_t* page, uint16_t slot, std::span<const uint8_t> row);

}  // namespace zy::jet
