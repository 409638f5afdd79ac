// Memo and long binary values: a 12-byte field in the row, the data inline after it, in one row
// of a long-value page, or in a chain of long-value pages.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/jet/page_file.h"

namespace zy::jet {

constexpr uint32_t kLongValueHeader = 12;
constexpr uint32_t kLongValueMax = 0x3FFFFFFF;

// Writes a value and returns the field the row stores. Values up to inlineMax bytes stay in the
// row; a value that fits one page shares the long-value page *sharedPage (replaced when full);
// larger ones get a chain of fresh pages, written at once since nothing points to them yet.
std::vector<uint8_t> WriteLongValue(PageFile& file, uint32_t& sharedPage, const uint8_t* data, size_t n,
                                    size_t inlineMax);
// Reads a stored field back; throws Corrupt on bad pointers, loops or lengths.
std::vector<uint8_t> ReadLongValue(const PageFile& file, const uint8_t* field, uint32_t size);

}  // namespace zy::jet
