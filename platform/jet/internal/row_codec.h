// Rows of a table: a column count, the fixed columns, the variable columns, their offsets
// (stored backwards before the end), and a null mask that also holds the Yes/No values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/jet/internal/table_def.h"

namespace zy::jet {

// One column of a row being written: its null-mask bit and the bytes it stores. The bytes are
// `head` (a fixed column's value, or a long value's field) followed by `data` (a long value kept
// in the row) or by `text` (a text's characters, stored as UTF-16LE); they point into storage
// the caller keeps until the row is encoded.
struct CellRef {
  bool present = false;  // false: NULL (or False for Yes/No)
  uint8_t headSize = 0;
  uint8_t head[12];
  const uint8_t* data = nullptr;
  const char16_t* text = nullptr;
  uint32_t size = 0;  // bytes of data, or characters of text
  uint32_t Bytes() const { return headSize + (text ? 2 * size : size); }
};

// Encodes a row into `out` (its capacity is reused); throws Corrupt when the definition cannot
// describe a row.
void EncodeRow(const TableDef& def, const std::vector<CellRef>& cells, std::vector<uint8_t>& out);
// Bytes EncodeRow gives for these cells.
size_t EncodedSize(const TableDef& def, const std::vector<CellRef>& cells);

struct RawCell {
  bool present = false;  // the null-mask bit: not NULL, or True for Yes/No
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Splits a stored row into its columns (in the order of def.columns); throws Corrupt.
std::vector<RawCell> DecodeRow(const TableDef& def, const uint8_t* row, uint32_t len);

// Writes the bytes a fixed column stores for a value (col.sizeBytes of them, at most 8) to out;
// throws TypeMismatch or Overflow.
void FixedBytes(const ColumnDef& col, const Value& v, uint8_t* out);
Value DecodeFixed(const ColumnDef& col, const uint8_t* p, uint32_t size);

// Reads plain UTF-16LE or the compressed form (marked 0xFF 0xFE).
std::u16string BytesToText(const uint8_t* p, size_t n);

}  // namespace zy::jet
