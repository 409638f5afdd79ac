/*
 * Turns the cells of one row into its stored bytes, and stored bytes back into cells and values.
 * For writing, FixedBytes gives the bytes of a fixed column, and EncodeRow lays out all cells by
 * the sizes that Shape derives from the table definition. For reading, DecodeRow checks the row's
 * own counts and offsets and hands out pointers into it, which DecodeFixed and BytesToText can
 * turn into values. The row buffer must therefore outlive the cells that DecodeRow returns.
 */
#include "platform/jet/internal/row_codec.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/jet/internal/bytes.h"

namespace zy::jet {

static_assert(std::endian::native == std::endian::little, "text is stored as it lies in memory");

namespace {
struct RowShape {
  uint32_t rowCols = 0, fixedLen = 0, maskLen = 0;
};

RowShape Shape(const TableDef& def) {
  RowShape r;
  uint32_t maxCol = 0;
  for (const auto& c : def.columns) {
    maxCol = std::max<uint32_t>(maxCol, c.colNum + 1u);
    if (c.fixed() && c.type() != ColumnType::Boolean) r.fixedLen = std::max<uint32_t>(r.fixedLen, c.fixedOffset + c.sizeBytes);
  }
  // Column numbers may have gaps, so the count covers the highest number too: columns 0, 1 and 4
  // give 5, and each number finds its bit in the mask.
  r.rowCols = std::max<uint32_t>(uint32_t(def.columns.size()), maxCol);
  if (r.rowCols > 0xFFFF) throw JetError(ErrorCode::Corrupt, "table definition: column numbers out of range");
  r.maskLen = (r.rowCols + 7u) / 8u;
  return r;
}

bool InVarArea(const ColumnDef& c, const TableDef& def) { return !c.fixed() && c.varIndex < def.numVarCols; }
}  // namespace

// Gives the same sum as total in EncodeRow without building the row; cells needs one entry per
// column, in the order of def.columns.
size_t EncodedSize(const TableDef& def, const std::vector<CellRef>& cells) {
  RowShape r = Shape(def);
  size_t n = 2 + r.fixedLen + r.maskLen;
  if (def.numVarCols > 0) n += 2u * (def.numVarCols + 2u);
  for (size_t i = 0; i < def.columns.size(); ++i)
    if (cells[i].present && InVarArea(def.columns[i], def)) n += cells[i].Bytes();
  return n;
}

void EncodeRow(const TableDef& def, const std::vector<CellRef>& cells, std::vector<uint8_t>& out) {
  RowShape r = Shape(def);
  const size_t nv = def.numVarCols;
  size_t dataEnd = 2 + r.fixedLen;
  for (size_t i = 0; i < def.columns.size(); ++i)
    if (cells[i].present && InVarArea(def.columns[i], def)) dataEnd += cells[i].Bytes();
  const size_t total = dataEnd + (nv > 0 ? 2 * (nv + 2) : 0) + r.maskLen;
  if (total > 0xFFFF) throw JetError(ErrorCode::RecordTooLarge, "record is too large");
  out.assign(total, 0);
  uint8_t* row = out.data();
  uint8_t* mask = row + total - r.maskLen;
  Put16(row, uint16_t(r.rowCols));
  // Variable columns lie in varIndex order; their offsets go backwards before the mask: the end
  // of the data first, then the last column's offset down to the first's, then their count.
  auto offsetAt = [&](size_t v) { return row + dataEnd + 2 + 2 * (nv - 1 - v); };
  // With two variable columns and the data ending at 40, the end 40 lies at byte 40, the second
  // column's offset at 42, the first's at 44 and the count 2 at 46; the mask starts at 48.
  if (nv > 0) {
    Put16(row + dataEnd, uint16_t(dataEnd));
    Put16(row + dataEnd + 2 + 2 * nv, uint16_t(nv));
    for (size_t v = 0; v < nv; ++v) Put16(offsetAt(v), 0xFFFF);  // marks slots no column holds
  }
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const CellRef& cell = cells[i];
    if (cell.present) {
      mask[c.colNum / 8] |= uint8_t(1u << (c.colNum % 8));
      if (c.fixed() && c.type() != ColumnType::Boolean)
        std::memcpy(row + 2 + c.fixedOffset, cell.head, std::min<size_t>(cell.headSize, c.sizeBytes));
    }
    // Each slot first holds the index of its column, so the next loop can walk the slots in
    // varIndex order without sorting. Shape allows at most 65535 columns, so no index equals the
    // 0xFFFF mark.
    if (InVarArea(c, def)) Put16(offsetAt(c.varIndex), uint16_t(i));
  }
  size_t pos = 2 + r.fixedLen;
  for (size_t v = 0; v < nv; ++v) {
    uint16_t col = Get16(offsetAt(v));
    // The real offset replaces the index even when no bytes follow: an absent column starts where
    // the next one, or the end, does and so reads back with length zero.
    Put16(offsetAt(v), uint16_t(pos));
    if (col == 0xFFFF) continue;
    const CellRef& cell = cells[col];
    if (!cell.present) continue;
    std::memcpy(row + pos, cell.head, cell.headSize);
    pos += cell.headSize;
    if (cell.text) {
      std::memcpy(row + pos, cell.text, 2 * size_t(cell.size));  // UTF-16LE as it lies in memory
      pos += 2 * size_t(cell.size);
    } else if (cell.size) {
      std::memcpy(row + pos, cell.data, cell.size);
      pos += cell.size;
    }
  }
}

std::vector<RawCell> DecodeRow(const TableDef& def, const uint8_t* row, uint32_t len) {
  auto bad = [] { throw JetError(ErrorCode::Corrupt, "damaged row"); };
  if (len < 3) bad();
  uint32_t rowCols = Get16(row);
  uint32_t maskLen = (rowCols + 7) / 8;
  if (maskLen + 2 > len) bad();
  const uint8_t* mask = row + len - maskLen;
  uint32_t rowVarCols = 0;
  std::vector<uint32_t> offs;
  if (def.numVarCols > 0) {
    if (maskLen + 4 > len) bad();
    rowVarCols = Get16(row + len - maskLen - 2);
    if (maskLen + 4 + rowVarCols * 2 > len) bad();
    // There is one offset more than there are variable columns: the last is the end of the data,
    // so offs[c.varIndex + 1] below is valid for every variable column the row holds.
    for (uint32_t i = 0; i <= rowVarCols; ++i) {
      uint32_t o = Get16(row + len - maskLen - 4 - 2 * i);
      if (o > len) bad();
      offs.push_back(o);
    }
  }
  // Without this check the unsigned subtraction below would wrap, and every fixed column would
  // seem to be in the row.
  if (rowVarCols > rowCols) bad();
  // The row's own counts decide, not the definition's: fixed columns beyond rowFixed come out as
  // absent, except that a Yes/No column keeps what its mask bit says.
  uint32_t rowFixed = rowCols - rowVarCols, fixedFound = 0;
  std::vector<RawCell> out(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    RawCell& cell = out[i];
    cell.present = c.colNum / 8 < maskLen && (mask[c.colNum / 8] & (1u << (c.colNum % 8)));
    if (c.fixed()) {
      if (fixedFound < rowFixed) {
        fixedFound++;
        if (c.type() == ColumnType::Boolean) continue;
        if (2u + c.fixedOffset + c.sizeBytes > len) bad();
        cell.data = row + 2 + c.fixedOffset;
        cell.size = c.sizeBytes;
      } else if (c.type() != ColumnType::Boolean) {
        cell.present = false;
      }
    } else if (c.varIndex < rowVarCols) {
      uint32_t s = offs[c.varIndex], e = offs[c.varIndex + 1];
      if (s > e || e > len) bad();
      cell.data = row + s;
      cell.size = e - s;
    } else {
      cell.present = false;
    }
  }
  return out;
}

namespace {
[[noreturn]] void Mismatch(const ColumnDef&) { throw JetError(ErrorCode::TypeMismatch, "data type conversion error"); }
[[noreturn]] void Overflow() { throw JetError(ErrorCode::Overflow, "numeric value out of range"); }

// True counts as -1, so it fits the signed columns but fails the 0 to 255 range of a Byte column
// with Overflow. Values other than int64_t and bool are a type mismatch.
int64_t AsInt(const ColumnDef& c, const Value& v, int64_t lo, int64_t hi) {
  int64_t n;
  if (auto p = std::get_if<int64_t>(&v)) n = *p;
  else if (auto b = std::get_if<bool>(&v)) n = *b ? -1 : 0;
  else Mismatch(c);
  if (n < lo || n > hi) Overflow();
  return n;
}
}  // namespace

void FixedBytes(const ColumnDef& c, const Value& v, uint8_t* b) {
  switch (c.type()) {
    case ColumnType::Byte: b[0] = uint8_t(AsInt(c, v, 0, 255)); break;
    // The cast keeps the two's complement bits: -2 is stored as 0xFFFE, and DecodeFixed gets -2
    // back through int16_t.
    case ColumnType::Integer: Put16(b, uint16_t(AsInt(c, v, INT16_MIN, INT16_MAX))); break;
    case ColumnType::Long: Put32(b, uint32_t(AsInt(c, v, INT32_MIN, INT32_MAX))); break;
    case ColumnType::Currency: {
      if (auto cy = std::get_if<Currency>(&v)) Put64(b, uint64_t(cy->raw));
      else Mismatch(c);
      break;
    }
    case ColumnType::Single: {
      auto d = std::get_if<double>(&v);
      if (!d) Mismatch(c);
      // Past the largest float the cast has no value; infinity and NaN the column holds.
      if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max()) Overflow();
      PutFloat(b, float(*d));
      break;
    }
    case ColumnType::Double: {
      auto d = std::get_if<double>(&v);
      if (!d) Mismatch(c);
      PutDouble(b, *d);
      break;
    }
    case ColumnType::DateTime: {
      auto d = std::get_if<DateTime>(&v);
      if (!d) Mismatch(c);
      if (!(d->days >= kMinDateDays && d->days < kMaxDateDaysExclusive)) Overflow();  // NaN included
      PutDouble(b, d->days);
      break;
    }
    default:
      Mismatch(c);
  }
}

Value DecodeFixed(const ColumnDef& c, const uint8_t* p, uint32_t size) {
  // A column of unknown type skips the size check, as the default case hands its bytes over as
  // they are.
  if (c.known() && size < FixedSize(c.type())) throw JetError(ErrorCode::Corrupt, "damaged row");
  switch (c.type()) {
    case ColumnType::Byte: return int64_t(p[0]);
    case ColumnType::Integer: return int64_t(int16_t(Get16(p)));
    case ColumnType::Long: return int64_t(int32_t(Get32(p)));
    case ColumnType::Currency: return Currency{int64_t(Get64(p))};
    case ColumnType::Single: return double(GetFloat(p));
    case ColumnType::Double: return GetDouble(p);
    case ColumnType::DateTime: return DateTime{GetDouble(p)};
    default: return Bytes(p, p + size);
  }
}

std::u16string BytesToText(const uint8_t* p, size_t n) {
  std::u16string s;
  // After the mark each byte is one character until a zero byte switches to two-byte units, and
  // the next zero byte switches back: FF FE 41 00 3D 04 00 42 gives A, U+043D, B.
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bool compressed = true;
    for (size_t i = 2; i < n;) {
      if (p[i] == 0) { compressed = !compressed; ++i; continue; }
      if (compressed) { s.push_back(char16_t(p[i])); ++i; }
      else if (i + 1 < n) { s.push_back(char16_t(Get16(p + i))); i += 2; }
      else break;
    }
    return s;
  }
  s.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) s.push_back(char16_t(Get16(p + i)));
  return s;
}

}  // namespace zy::jet
