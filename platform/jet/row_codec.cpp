#include "platform/jet/row_codec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/jet/bytes.h"

namespace zy::jet {

std::vector<uint8_t> EncodeRow(const TableDef& def, const std::vector<CellBytes>& cells) {
  uint16_t numCols = uint16_t(def.columns.size());
  uint16_t maxCol = 0;
  uint32_t fixedLen = 0;
  for (const auto& c : def.columns) {
    maxCol = std::max<uint16_t>(maxCol, uint16_t(c.colNum + 1));
    if (c.fixed() && c.type() != ColumnType::Boolean)
      fixedLen = std::max<uint32_t>(fixedLen, c.fixedOffset + c.sizeBytes);
  }
  uint16_t rowCols = std::max(numCols, maxCol);
  uint32_t maskLen = (rowCols + 7u) / 8u;
  std::vector<uint8_t> row(2 + fixedLen, 0);
  Put16(row.data(), rowCols);
  std::vector<uint8_t> mask(maskLen, 0);
  std::vector<uint16_t> varOffsets(def.numVarCols, 0);
  std::vector<const ColumnDef*> byVar(def.numVarCols, nullptr);
  std::vector<const CellBytes*> cellByVar(def.numVarCols, nullptr);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const CellBytes& cell = cells[i];
    if (cell.present) mask[c.colNum / 8] |= uint8_t(1u << (c.colNum % 8));
    if (c.fixed()) {
      if (cell.present && c.type() != ColumnType::Boolean)
        std::memcpy(row.data() + 2 + c.fixedOffset, cell.bytes.data(), std::min<size_t>(cell.bytes.size(), c.sizeBytes));
    } else if (c.varIndex < def.numVarCols) {
      byVar[c.varIndex] = &c;
      cellByVar[c.varIndex] = &cell;
    }
  }
  if (def.numVarCols > 0) {
    for (uint16_t v = 0; v < def.numVarCols; ++v) {
      varOffsets[v] = uint16_t(row.size());
      const CellBytes* cell = cellByVar[v];
      if (cell && cell->present) row.insert(row.end(), cell->bytes.begin(), cell->bytes.end());
    }
    uint16_t eod = uint16_t(row.size());
    // Offsets backwards: eod first, then the last column's offset down to the first's.
    uint8_t b[2];
    Put16(b, eod);
    row.insert(row.end(), b, b + 2);
    for (int v = int(def.numVarCols) - 1; v >= 0; --v) {
      Put16(b, varOffsets[size_t(v)]);
      row.insert(row.end(), b, b + 2);
    }
    Put16(b, def.numVarCols);
    row.insert(row.end(), b, b + 2);
  }
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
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
    for (uint32_t i = 0; i <= rowVarCols; ++i) {
      uint32_t o = Get16(row + len - maskLen - 4 - 2 * i);
      if (o > len) bad();
      offs.push_back(o);
    }
  }
  if (rowVarCols > rowCols) bad();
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

int64_t AsInt(const ColumnDef& c, const Value& v, int64_t lo, int64_t hi) {
  int64_t n;
  if (auto p = std::get_if<int64_t>(&v)) n = *p;
  else if (auto b = std::get_if<bool>(&v)) n = *b ? -1 : 0;
  else Mismatch(c);
  if (n < lo || n > hi) Overflow();
  return n;
}
}  // namespace

std::vector<uint8_t> FixedBytes(const ColumnDef& c, const Value& v) {
  std::vector<uint8_t> b(c.sizeBytes, 0);
  switch (c.type()) {
    case ColumnType::Byte: b[0] = uint8_t(AsInt(c, v, 0, 255)); break;
    case ColumnType::Integer: Put16(b.data(), uint16_t(AsInt(c, v, INT16_MIN, INT16_MAX))); break;
    case ColumnType::Long: Put32(b.data(), uint32_t(AsInt(c, v, INT32_MIN, INT32_MAX))); break;
    case ColumnType::Currency: {
      if (auto cy = std::get_if<Currency>(&v)) Put64(b.data(), uint64_t(cy->raw));
      else Mismatch(c);
      break;
    }
    case ColumnType::Single: {
      auto d = std::get_if<double>(&v);
      if (!d) Mismatch(c);
      if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max()) Overflow();
      PutFloat(b.data(), float(*d));
      break;
    }
    case ColumnType::Double: {
      auto d = std::get_if<double>(&v);
      if (!d) Mismatch(c);
      PutDouble(b.data(), *d);
      break;
    }
    case ColumnType::DateTime: {
      auto d = std::get_if<DateTime>(&v);
      if (!d) Mismatch(c);
      PutDouble(b.data(), d->days);
      break;
    }
    default:
      Mismatch(c);
  }
  return b;
}

Value DecodeFixed(const ColumnDef& c, const uint8_t* p, uint32_t size) {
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

std::vector<uint8_t> TextToBytes(const std::u16string& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) Put16(b.data() + 2 * i, s[i]);
  return b;
}

std::u16string BytesToText(const uint8_t* p, size_t n) {
  std::u16string s;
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
