/*
 * Adds, reads, changes and deletes table rows in the pages of the file. Append and Update check
 * and encode the values into row_ with EncodeValues, and AppendRow places that row on the table's
 * last data page or on a new one. Reads and changes by id first go through Locate. Each change
 * ends in AfterChange, which decides whether FlushLocked writes the cached pages. The methods
 * share cells_, longCols_ and row_ and take no lock, so the caller must keep calls on one Store
 * from overlapping.
 */
#include "platform/jet/internal/store.h"

#include <bit>
#include <cstring>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/long_value.h"
#include "platform/jet/internal/row_codec.h"

namespace zy::jet {

namespace {
constexpr uint32_t kMaxRow = kPageSize - kDataHeader - 2;
static_assert(std::endian::native == std::endian::little, "memo text is stored as it lies in memory");

std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return r;
}
}  // namespace


void Store::WriteMapRow(uint32_t pgRow, const std::vector<uint8_t>& row) {
  // pgRow holds the slot in its low 8 bits and the page above them: 0x1203 is page 0x12, slot 3.
  // The row is overwritten in place, so the new map must have exactly the stored length.
  uint8_t* p = file.Mutable(pgRow >> 8, FlushClass::MapHolder);
  RowExtent e;
  if (!FindRow(p, uint16_t(pgRow & 0xFF), e) || e.length != row.size())
    throw JetError(ErrorCode::Corrupt, "usage map row damaged");
  std::memcpy(p + e.start, row.data(), row.size());
}

Store::TableState* Store::Find(std::u16string_view name) {
  std::u16string want = Lower(name);
  for (auto& t : tables)
    if (Lower(t->name) == want) return t.get();
  return nullptr;
}

Store::TableState& Store::ByPage(uint32_t tdefPage) {
  for (auto& t : tables)
    if (t->tdefPage == tdefPage) return *t;
  throw JetError(ErrorCode::NotFound, "table gone");
}

void Store::EncodeValues(TableState& t, const std::vector<Value>& values) {
  const auto& cols = t.def.columns;
  if (values.size() > cols.size()) throw JetError(ErrorCode::InvalidSchema, "more values than columns");
  cells_.assign(cols.size(), CellRef());
  // First every check, so that a refused row writes nothing.
  size_t base = 64, outPages = 0;
  longCols_.clear();
  static const Value kNull;
  for (size_t i = 0; i < cols.size(); ++i) {
    const ColumnDef& c = cols[i];
    const Value& v = i < values.size() ? values[i] : kNull;
    CellRef& cell = cells_[i];
    // The mask bit is the value itself, so NULL and False are stored alike.
    if (c.type() == ColumnType::Boolean) {
      if (auto b = std::get_if<bool>(&v)) cell.present = *b;
      else if (auto n = std::get_if<int64_t>(&v)) cell.present = *n != 0;
      else if (!IsNull(v)) throw JetError(ErrorCode::TypeMismatch, "data type conversion error");
      continue;
    }
    // NULL is accepted before the type is looked at, so a table with a column of unknown type can
    // still take rows as long as that column is left empty.
    if (IsNull(v)) continue;
    if (!c.known()) throw JetError(ErrorCode::TypeMismatch, "column type not writable");
    cell.present = true;
    if (c.fixed()) {
      if (c.sizeBytes > sizeof cell.head) throw JetError(ErrorCode::TypeMismatch, "data type conversion error");
      FixedBytes(c, v, cell.head);
      cell.headSize = uint8_t(c.sizeBytes);
    } else if (c.type() == ColumnType::Text) {
      auto s = std::get_if<std::u16string>(&v);
      if (!s) throw JetError(ErrorCode::TypeMismatch, "data type conversion error");
      if (s->size() > c.textChars()) throw JetError(ErrorCode::TooLong, "text longer than its column");
      // Only a pointer is kept; EncodeRow copies the text at the end of this method, while values
      // is still alive.
      cell.text = s->data();
      cell.size = uint32_t(s->size());
    } else {
      size_t n;
      if (auto s = std::get_if<std::u16string>(&v); s && c.type() == ColumnType::Memo) n = s->size() * 2;
      else if (auto b = std::get_if<Bytes>(&v); b && c.type() == ColumnType::Ole) n = b->size();
      else throw JetError(ErrorCode::TypeMismatch, "data type conversion error");
      if (n > kMaxLongValueBytes) throw JetError(ErrorCode::TooLong, "long value larger than 1 GB");
      longCols_.push_back(i);
      // Only the header is counted for now; how much of the value stays in the row is settled
      // below, after the checks.
      base += kLongValueHeader;
      outPages += LongValuePages(n);
      continue;
    }
    base += cell.Bytes();
  }
  if (base > kMaxRow) throw JetError(ErrorCode::RecordTooLarge, "record is too large");
  // Besides the long values: a data page, a usage bitmap page.
  if (outPages + 2 > file.PagesLeft())
    throw JetError(ErrorCode::DatabaseFull, "the database file would grow past 2 GB: '" + file.path() + "'");
  // Long values stay in the row while it remains small; the rest go to long-value pages.
  size_t budget = std::min<size_t>(kMaxRow - base, 2000);
  for (size_t i : longCols_) {
    const uint8_t* data;
    size_t n;
    if (auto s = std::get_if<std::u16string>(&values[i])) {
      data = reinterpret_cast<const uint8_t*>(s->data());  // UTF-16LE as it lies in memory
      n = s->size() * 2;
    } else {
      const Bytes& b = std::get<Bytes>(values[i]);
      data = b.data();
      n = b.size();
    }
    // Earlier columns are served first: with a budget of 2000, three values of 900 bytes leave
    // 1100, then 200, so the third exceeds its limit and goes to long-value pages.
    size_t inlineMax = std::min<size_t>(budget, 1024);
    WriteLongValue(file, t.sharedLval, data, n, inlineMax, cells_[i]);
    if (n <= inlineMax) budget -= n;
  }
  EncodeRow(t.def, cells_, row_);
  if (row_.size() > kMaxRow) throw JetError(ErrorCode::RecordTooLarge, "record is too large");
}

RowId Store::Append(TableState& t, const std::vector<Value>& values) {
  EncodeValues(t, values);
  return AppendRow(t, row_);
}

// Only the table's last data page is tried for room; space on earlier pages is not looked for.
RowId Store::AppendRow(TableState& t, const std::vector<uint8_t>& row) {
  int slot = -1;
  if (t.lastData != 0) {
    // A page the row does not fit stays clean: the flush has nothing to write for it.
    const uint8_t* p = file.Peek(t.lastData);
    if (p[0] == kPageData && Get32(p + 4) == t.tdefPage && RowFits(p, row.size()))
      slot = AddRow(file.Appendable(t.lastData, FlushClass::Data), row);
  }
  if (slot < 0) {
    uint32_t pg = file.Allocate(FlushClass::Data);
    uint8_t* p = file.Mutable(pg, FlushClass::Data);
    InitDataPage(p, t.tdefPage);
    slot = AddRow(p, row);
    // Rows finds data pages through the map alone, so the new page must be in it.
    t.map.Add(pg);
    t.mapDirty = true;
    t.lastData = pg;
  }
  t.def.numRows++;
  t.countDirty = true;
  RowId id{t.lastData, uint16_t(slot)};
  AfterChange();
  return id;
}

// On success page holds a copy of the page where the row lies, and e its place in that copy. False
// means, among other cases, that the row is deleted, empty or not on a data page of this table;
// damaged offsets throw.
bool Store::Locate(const TableState& t, RowId id, std::vector<uint8_t>& page, RowExtent& e) {
  page.resize(kPageSize);
  for (int hop = 0; hop < 2; ++hop) {
    file.Read(id.page, page.data());
    if (page[0] != kPageData || (hop == 0 && Get32(page.data() + 4) != t.tdefPage)) return false;
    if (!FindRow(page.data(), id.slot, e)) throw JetError(ErrorCode::Corrupt, "row offsets damaged");
    if (e.flags & 0x8000) return false;
    if (!(e.flags & 0x4000)) return e.length > 0;
    if (e.length < 4) return false;
    uint32_t ptr = Get32(page.data() + e.start);  // moved row: follow its pointer once
    id = RowId{ptr >> 8, uint16_t(ptr & 0xFF)};
  }
  return false;
}

// Gives a snapshot of ids: reading one whose row was deleted since then throws NoCurrentRow.
std::vector<RowId> Store::Rows(const TableState& t) {
  std::vector<RowId> out;
  std::vector<uint8_t> page(kPageSize);
  for (uint32_t pg : t.map.pages()) {
    file.Read(pg, page.data());
    if (page[0] != kPageData || Get32(page.data() + 4) != t.tdefPage) continue;
    uint16_t n = RowCount(page.data());
    for (uint16_t i = 0; i < n; ++i) {
      RowExtent e;
      if (!FindRow(page.data(), i, e)) throw JetError(ErrorCode::Corrupt, "row offsets damaged");
      if ((e.flags & 0x8000) || e.length == 0) continue;
      out.push_back(RowId{pg, i});
    }
  }
  return out;
}

bool Store::Exists(const TableState& t, RowId id) {
  std::vector<uint8_t> page;
  RowExtent e;
  return Locate(t, id, page, e);
}

std::vector<Value> Store::Read(const TableState& t, RowId id) {
  std::vector<uint8_t> page;
  RowExtent e;
  if (!Locate(t, id, page, e)) throw JetError(ErrorCode::NoCurrentRow, "no current record");
  std::vector<RawCell> raw = DecodeRow(t.def, page.data() + e.start, e.length);
  std::vector<Value> out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const ColumnDef& c = t.def.columns[i];
    const RawCell& r = raw[i];
    // Comes before the test for NULL, since an unset bit means False here.
    if (c.type() == ColumnType::Boolean) { out[i] = r.present; continue; }
    if (!r.present) continue;
    switch (c.type()) {
      case ColumnType::Text: out[i] = BytesToText(r.data, r.size); break;
      case ColumnType::Memo: {
        Bytes b = ReadLongValue(file, r.data, r.size);
        out[i] = BytesToText(b.data(), b.size());
        break;
      }
      case ColumnType::Ole: out[i] = ReadLongValue(file, r.data, r.size); break;
      default:
        if (c.fixed() && r.data) out[i] = DecodeFixed(c, r.data, r.size);
        else if (r.data) out[i] = Bytes(r.data, r.data + r.size);
    }
  }
  return out;
}

RowId Store::Update(TableState& t, RowId id, const std::vector<Value>& values) {
  std::vector<uint8_t> page;
  RowExtent e;
  if (!Locate(t, id, page, e) || (e.flags & 0x4000)) throw JetError(ErrorCode::NoCurrentRow, "no current record");
  // Runs before the row's page is touched, so refused values leave the old row as it was.
  EncodeValues(t, values);
  uint8_t* p = file.Mutable(id.page, FlushClass::Data);
  if (!ReplaceRow(p, id.slot, row_)) {
    MarkDeleted(p, id.slot);
    // AppendRow counts the row again, so this keeps the total the same. The row now has a new id,
    // which the caller must use from here on.
    if (t.def.numRows > 0) t.def.numRows--;
    return AppendRow(t, row_);
  }
  t.countDirty = true;
  AfterChange();
  return id;
}

void Store::Delete(TableState& t, RowId id) {
  std::vector<uint8_t> page;
  RowExtent e;
  if (!Locate(t, id, page, e) || (e.flags & 0x4000)) throw JetError(ErrorCode::NoCurrentRow, "no current record");
  MarkDeleted(file.Mutable(id.page, FlushClass::Data), id.slot);
  if (t.def.numRows > 0) t.def.numRows--;
  t.countDirty = true;
  AfterChange();
}

// With flushEvery at 100 the hundredth change flushes, and 0 turns this counting off. That flush
// may leave row counts waiting, while the one forced by the page limit writes them too.
void Store::AfterChange() {
  // Also bounded by the cached pages, so memory stays flat however many rows a batch holds.
  if (flushEvery != 0 && ++sinceFlush >= flushEvery) FlushLocked(false);
  else if (file.DirtyCount() >= kMaxDirtyPages) FlushLocked(true);
}

void Store::FlushLocked(bool counts) {
  for (auto& t : tables) {
    // Remembered before the flag is cleared: a written map also brings a changed count up to date,
    // even when counts is false. Otherwise countDirty stays set for a later flush.
    bool mapWritten = t->mapDirty;
    if (t->mapDirty) {
      WriteMapRow(t->def.usedMap, t->map.Encode(file));
      t->mapDirty = false;
    }
    if (t->countDirty && (counts || mapWritten)) {
      // Only the row count changed: patch it in the definition's first page.
      uint8_t* p = file.Mutable(t->tdefPage, FlushClass::TableDef);
      if (p[0] != kPageTableDef) throw JetError(ErrorCode::Corrupt, "table definition page damaged");
      Put32(p + kRowCountOffset, t->def.numRows);
      t->countDirty = false;
    }
  }
  // Must come after the loop, as the maps and counts are patched into cached pages there and reach
  // the file only now.
  file.Flush();
  sinceFlush = 0;
}

}  // namespace zy::jet
