// Memo and long binary values: a 12-byte field in the row, the data inline after it, in one row
// of a long-value page, or in a chain of long-value pages.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/jet/internal/page_file.h"
#include "platform/jet/internal/row_codec.h"

namespace zy::jet {

constexpr uint32_t kLongValueHeader = 12;

// Writes a value and fills the row's cell with the field it stores. Values up to inlineMax bytes
// stay in the row (the cell points to them); a value that fits one page shares the long-value
// page sharedPage (replaced when full); larger ones get a chain of fresh pages, written at once
// since nothing points to them yet. The caller checked the size against kMaxLongValueBytes.
void WriteLongValue(PageFile& file, uint32_t& sharedPage, const uint8_t* data, size_t n, size_t inlineMax,
                    CellRef& cell);
// Pages that WriteLongValue may take for a value of n bytes kept out of the row.
uint32_t LongValuePages(size_t n);
// Reads a stored field back; throws Corrupt on bad pointers, loops or lengths.
std::vector<uint8_t> ReadLongValue(const PageFile& file, const uint8_t* field, uint32_t size);

}  // namespace zy::jet
