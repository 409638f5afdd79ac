// Rows of a table: a column count, the fixed columns, the variable columns, their offsets
// (stored backwards before the end), and a null mask that also holds the Yes/No values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/jet/table_def.h"

namespace zy::jet {

// One column of a row being written: the bytes it stores in the row.
struct CellBytes {
  bool present = false;  // false: NULL (or False for Yes/No)
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> EncodeRow(const TableDef& def, const std::vector<CellBytes>& cells);

struct RawCell {
  bool present = false;  // the null-mask bit: not NULL, or True for Yes/No
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Splits a stored row into its columns (in the order of def.columns); throws Corrupt.
std::vector<RawCell> DecodeRow(const TableDef& def, const uint8_t* row, uint32_t len);

// Bytes a fixed column stores for a value; throws TypeMismatch or Overflow.
std::vector<uint8_t> FixedBytes(const ColumnDef& col, const Value& v);
Value DecodeFixed(const ColumnDef& col, const uint8_t* p, uint32_t size);

std::vector<uint8_t> TextToBytes(const std::u16string& s);
// Reads plain UTF-16LE or the compressed form (marked 0xFF 0xFE).
std::u16string BytesToText(const uint8_t* p, size_t n);

}  // namespace zy::jet
