// The table definition (TDEF): columns, row count and usage map pointers of one table, stored on
// a chain of type 0x02 pages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/jet/internal/page_file.h"
#include "platform/jet/types.h"

namespace zy::jet {

struct TableDef {
  bool system = false;
  uint32_t numRows = 0;
  uint16_t maxCols = 0;
  uint16_t numVarCols = 0;
  uint32_t usedMap = 0;  // page << 8 | row of the usage map rows
  uint32_t freeMap = 0;
  std::vector<ColumnDef> columns;  // ordered by colNum
  std::vector<uint32_t> pages;     // the definition's page chain, first is the table's page

  // Lays out a new table's columns from a schema; throws InvalidSchema.
  static TableDef FromSpec(const TableSpec& spec, bool system);
  // Bytes of the definition after the 8-byte page header.
  std::vector<uint8_t> Encode() const;
  static TableDef Load(const PageFile& file, uint32_t firstPage);
  // Writes the definition into its pages (allocating more when it grew); pages[0] must be set.
  void Store(PageFile& file);
};

// Where the row count lies on a table's first definition page.
constexpr uint32_t kRowCountOffset = 16;
constexpr uint32_t kMapRowLen = 69;  // usage map row: type byte + 64-byte bitmap + start, or 17 references

}  // namespace zy::jet
