// The state of one open database file, shared by every handle on it in this process.
//
// Write order. Changes collect in the page cache and reach the file at a flush (at every DAO
// Update, every n rows when asked, at close, and when many pages are waiting). A flush writes
// each changed page once, by class: long-value pages, then data pages, usage bitmap pages, the
// pages holding the usage maps, table definitions (their row count), the header. What a pointer
// refers to is thus on disk before the pointer: a long value before the row naming it, a new
// data page before the usage map that lists it. Long values that span pages are written at
// once, before any row points to them.
//
// When a row counts as stored: once the flush after its append has written its data page (or
// copied it into the file's mapping, see PageFile::Flush: either way it is in the kernel's page
// cache, which a killed process does not lose). A
// process killed at any point leaves a file every reader opens, holding every row stored before
// the kill; a row whose flush was cut short is absent. The flush after each row writes the
// table's row count only when the row started a new data page (one write per row otherwise),
// so after a kill the stored count may miss the rows of the last page; readers that list rows
// find them all. A full flush (Flush, close) writes every count. Nothing here syncs the file to
// the disk; the caller does that when the file is complete.
//
// After a failed write (the operating system refused it) the changed pages stay cached and
// the next flush tries them again. A row refused before writing (a value its column cannot
// hold, a long value past kMaxLongValueBytes, a file that would pass kMaxFileBytes) changes
// nothing, and later rows append as before.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jet/internal/data_page.h"
#include "platform/jet/database.h"
#include "platform/jet/internal/page_file.h"
#include "platform/jet/internal/row_codec.h"
#include "platform/jet/internal/table_def.h"
#include "platform/jet/internal/usage_map.h"

namespace zy::jet {

class Store {
 public:
  static std::shared_ptr<Store> Create(const std::string& path, const std::vector<TableSpec>& schema);
  static std::shared_ptr<Store> Open(const std::string& path);
  ~Store();

  struct TableState {
    std::u16string name;
    uint32_t flags = 0;
    uint32_t tdefPage = 0;
    TableDef def;
    UsageMap map;
    uint32_t lastData = 0;   // page rows are appended to
    uint32_t sharedLval = 0; // long-value page small values share
    bool countDirty = false, mapDirty = false;
    std::unique_ptr<Table> handle;
    bool user() const { return (flags & 0x80000002u) == 0; }
  };

  std::recursive_mutex mu;
  PageFile file;
  std::vector<std::unique_ptr<TableState>> tables;
  uint32_t flushEvery = 0, sinceFlush = 0;

  TableState* Find(std::u16string_view name);
  TableState& ByPage(uint32_t tdefPage);
  RowId Append(TableState& t, const std::vector<Value>& values);
  RowId Update(TableState& t, RowId id, const std::vector<Value>& values);
  void Delete(TableState& t, RowId id);
  std::vector<RowId> Rows(const TableState& t);
  std::vector<Value> Read(const TableState& t, RowId id);
  bool Exists(const TableState& t, RowId id);
  // Writes every changed page. With counts false (the flush after each row) a table's row count
  // goes along only when its usage map changed, that is once per new data page.
  void FlushLocked(bool counts = true);
  void AfterChange();
  static constexpr size_t kMaxDirtyPages = 256;

 private:
  explicit Store(PageFile f) : file(std::move(f)) {}
  RowId AppendRow(TableState& t, const std::vector<uint8_t>& row);
  // Checks the values and encodes them into row_, writing the long values that leave the row.
  void EncodeValues(TableState& t, const std::vector<Value>& values);
  // The row's bytes on its page (following an overflow pointer); false when it is deleted.
  bool Locate(const TableState& t, RowId id, std::vector<uint8_t>& page, RowExtent& e);
  uint32_t AddHolderRow(const std::vector<uint8_t>& row);
  void WriteMapRow(uint32_t pgRow, const std::vector<uint8_t>& row);
  std::unique_ptr<TableState> LoadTable(const std::u16string& name, uint32_t flags, uint32_t tdefPage);
  static void Register(const std::shared_ptr<Store>& s);
  uint32_t holderPage_ = 0;
  // Reused from row to row, so that encoding a row allocates nothing per value.
  std::vector<CellRef> cells_;
  std::vector<size_t> longCols_;
  std::vector<uint8_t> row_;
};

}  // namespace zy::jet
