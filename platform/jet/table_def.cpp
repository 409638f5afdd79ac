/*
 * Checks a table's schema and converts its definition between memory and a chain of linked pages.
 * FromSpec numbers the columns and gives them their places in a row; the usage map addresses are
 * left for the caller to set before Store. Store has Encode lay the definition out as one run of
 * bytes, then cuts it into page-sized pieces. Load joins the pieces again and parses them,
 * checking lengths against the bytes it has. Encode and Load share one set of offsets, so a change
 * to one needs the same change in the other.
 */
#include "platform/jet/internal/table_def.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/data_page.h"

namespace zy::jet {

namespace {
constexpr uint32_t kColEntry = 25;
// Comes to 55. A field at page offset 55 is thus at h + 47 in Encode and Load.
constexpr uint32_t kColsStart = 63 - 8;  // offsets below are relative to the byte after the page header

// The length prefix counts bytes, not characters: "Id" is written as 4 followed by four bytes.
void PutName(std::vector<uint8_t>& out, const std::u16string& name) {
  size_t at = out.size();
  out.resize(at + 2 + name.size() * 2);
  Put16(out.data() + at, uint16_t(name.size() * 2));
  for (size_t i = 0; i < name.size(); ++i) Put16(out.data() + at + 2 + 2 * i, name[i]);
}

[[noreturn]] void Bad(const std::string& what) { throw JetError(ErrorCode::Corrupt, "table definition: " + what); }
}  // namespace

// rawType can be any byte when it was read from a file. Load keeps a column of unknown type and
// skips only the width check for it.
bool ColumnDef::known() const {
  switch (type()) {
    case ColumnType::Boolean: case ColumnType::Byte: case ColumnType::Integer: case ColumnType::Long:
    case ColumnType::Currency: case ColumnType::Single: case ColumnType::Double: case ColumnType::DateTime:
    case ColumnType::Text: case ColumnType::Ole: case ColumnType::Memo:
      return true;
  }
  return false;
}

// Fixed columns get running byte offsets, the others a running index. Long, Text 30, DateTime
// gives offsets 0 and 4 for the fixed two, and index 0 with 60 bytes for the text.
TableDef TableDef::FromSpec(const TableSpec& spec, bool system) {
  if (spec.name.empty() || spec.name.size() > 64) throw JetError(ErrorCode::InvalidSchema, "bad table name");
  if (spec.columns.empty() || spec.columns.size() > 255)
    throw JetError(ErrorCode::InvalidSchema, "a table needs 1 to 255 columns");
  TableDef t;
  t.system = system;
  uint16_t fixedOff = 0, varIdx = 0;
  std::set<std::u16string> seen;
  for (size_t i = 0; i < spec.columns.size(); ++i) {
    const ColumnSpec& cs = spec.columns[i];
    std::u16string lower = cs.name;
    for (auto& c : lower) if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (cs.name.empty() || cs.name.size() > 64 || !seen.insert(lower).second)
      throw JetError(ErrorCode::InvalidSchema, "bad or repeated column name");
    ColumnDef c;
    c.name = cs.name;
    c.rawType = uint8_t(cs.type);
    if (!c.known()) throw JetError(ErrorCode::InvalidSchema, "unknown column type");
    c.colNum = uint16_t(i);
    c.flags = 0x02;  // updatable
    if (IsFixedType(cs.type)) {
      c.flags |= 0x01;
      c.fixedOffset = fixedOff;
      c.sizeBytes = cs.type == ColumnType::Boolean ? 1 : FixedSize(cs.type);
      fixedOff = uint16_t(fixedOff + FixedSize(cs.type));
    } else {
      c.varIndex = varIdx++;
      if (cs.type == ColumnType::Text) {
        if (cs.size < 1 || cs.size > 255) throw JetError(ErrorCode::InvalidSchema, "text size must be 1 to 255");
        c.sizeBytes = uint16_t(cs.size * 2);
      }
    }
    t.columns.push_back(c);
  }
  t.maxCols = uint16_t(t.columns.size());
  t.numVarCols = varIdx;
  return t;
}

std::vector<uint8_t> TableDef::Encode() const {
  std::vector<uint8_t> out(kColsStart, 0);
  uint8_t* h = out.data();
  Put32(h + 8, numRows);        // page offset 16
  h[16] = 0x01;                 // page offset 24: autonumber flag
  h[32] = system ? 0x53 : 0x4E; // page offset 40
  Put16(h + 33, maxCols);
  Put16(h + 35, numVarCols);
  Put16(h + 37, uint16_t(columns.size()));
  Put32(h + 39, 0);             // logical indexes
  Put32(h + 43, 0);             // index entries
  Put32(h + 47, usedMap);       // page offset 55
  Put32(h + 51, freeMap);       // page offset 59
  for (const ColumnDef& c : columns) {
    uint8_t e[kColEntry] = {};
    e[0] = c.rawType;
    Put16(e + 5, c.colNum);
    Put16(e + 7, c.varIndex);
    Put16(e + 9, c.colNum);
    if (c.type() == ColumnType::Text || c.type() == ColumnType::Memo) Put16(e + 11, 0x0409);  // General sort order
    e[15] = c.flags;
    Put16(e + 21, c.fixedOffset);
    Put16(e + 23, c.sizeBytes);
    out.insert(out.end(), e, e + kColEntry);
  }
  // Names follow in the order of the entries, since Load pairs them by position.
  for (const ColumnDef& c : columns) PutName(out, c.name);
  out.push_back(0xFF);  // end of the per-column usage map list
  out.push_back(0xFF);
  // The stored length includes the 8-byte header of the first page. One column named "N" makes 55
  // + 25 + 4 + 2 = 86 bytes, so 94 is written.
  Put32(out.data(), uint32_t(out.size() + 8));
  return out;
}

TableDef TableDef::Load(const PageFile& file, uint32_t firstPage) {
  TableDef t;
  std::vector<uint8_t> blob, page(kPageSize);
  std::set<uint32_t> seen;
  uint32_t pg = firstPage;
  while (pg != 0) {
    // A page met twice would keep the loop going for ever, as when page 3 names itself as its
    // successor.
    if (!seen.insert(pg).second) Bad("page chain loops");
    file.Read(pg, page.data());
    if (page[0] != kPageTableDef) Bad("page " + std::to_string(pg) + " is not a table definition page");
    t.pages.push_back(pg);
    blob.insert(blob.end(), page.begin() + 8, page.end());
    pg = Get32(page.data() + 4);
    if (blob.size() > 64u * kPageSize) Bad("too long");
  }
  if (blob.size() < kColsStart) Bad("too short");
  const uint8_t* h = blob.data();
  t.numRows = Get32(h + 8);
  t.system = h[32] == 0x53;
  t.maxCols = Get16(h + 33);
  t.numVarCols = Get16(h + 35);
  uint16_t numCols = Get16(h + 37);
  uint32_t numRealIdx = Get32(h + 43);
  t.usedMap = Get32(h + 47);
  t.freeMap = Get32(h + 51);
  if (numRealIdx > 1000) Bad("index count out of range");
  // Each real index has a 12-byte entry before the columns. Encode writes none, but other files
  // may have them.
  size_t pos = kColsStart + size_t(numRealIdx) * 12;
  if (pos + size_t(numCols) * kColEntry > blob.size()) Bad("columns beyond its end");
  for (uint16_t i = 0; i < numCols; ++i) {
    const uint8_t* e = h + pos + i * kColEntry;
    ColumnDef c;
    c.rawType = e[0];
    c.colNum = Get16(e + 5);
    c.varIndex = Get16(e + 7);
    c.flags = e[15];
    c.fixedOffset = Get16(e + 21);
    c.sizeBytes = Get16(e + 23);
    if (c.fixed() && uint32_t(c.fixedOffset) + (c.type() == ColumnType::Boolean ? 0u : c.sizeBytes) > kPageSize)
      Bad("fixed column beyond a page");
    // A number or date column is fixed and as wide as its type: read or written otherwise its
    // value would come from, or go to, the wrong bytes.
    if (c.known() && IsFixedType(c.type()) && c.type() != ColumnType::Boolean &&
        (!c.fixed() || c.sizeBytes != FixedSize(c.type())))
      Bad("column " + std::to_string(i) + " has the wrong size for its type");
    t.columns.push_back(c);
  }
  pos += size_t(numCols) * kColEntry;
  for (auto& c : t.columns) {
    if (pos + 2 > blob.size()) Bad("column names beyond its end");
    uint16_t len = Get16(h + pos);
    pos += 2;
    if (pos + len > blob.size() || len % 2) Bad("bad column name");
    for (uint16_t k = 0; k < len; k += 2) c.name.push_back(char16_t(Get16(h + pos + k)));
    pos += len;
  }
  // Sorting has to wait until the names are read, because they are matched to the entries in file
  // order.
  std::stable_sort(t.columns.begin(), t.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return a.colNum < b.colNum; });
  return t;
}

// Rounds up to whole pages and reuses the ones already in the chain. With 4096-byte pages a piece
// is 4088 bytes, so 5000 bytes take two pages, the second holding 912. If the definition shrank,
// the spare pages stay linked with an empty body.
void TableDef::Store(PageFile& file) {
  std::vector<uint8_t> blob = Encode();
  constexpr size_t kChunk = kPageSize - 8;
  size_t need = (blob.size() + kChunk - 1) / kChunk;
  // A grown definition gets new pages; they are written before the page that points to them.
  while (pages.size() < need) pages.push_back(file.Allocate(FlushClass::TableDef));
  for (size_t i = 0; i < pages.size(); ++i) {
    uint8_t* p = file.Mutable(pages[i], FlushClass::TableDef);
    std::memset(p, 0, kPageSize);
    p[0] = kPageTableDef;
    p[1] = 0x01;
    size_t off = i * kChunk;
    size_t len = off < blob.size() ? std::min(kChunk, blob.size() - off) : 0;
    uint32_t freeBytes = uint32_t(kPageSize - 8 - len);
    // The test keeps the unsigned subtraction from wrapping on a nearly full page.
    Put16(p + 2, uint16_t(freeBytes > 8 ? freeBytes - 8 : 0));
    // A zero link ends the chain, which is where the loop in Load stops.
    Put32(p + 4, i + 1 < pages.size() ? pages[i + 1] : 0);
    if (len) std::memcpy(p + 8, blob.data() + off, len);
  }
}

}  // namespace zy::jet
