// The Jet 4 database engine: create a database from a schema, open one, list its tables and
// columns, append, read, update and delete rows, and flush.
//
// Handles opened on the same file in one process share one store, so each sees what the other
// wrote. Changes are cached and reach the file on Flush (or every N appended rows, see
// SetFlushEveryRows, and on close), in an order that keeps the file readable when the process
// dies between two writes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/jet/types.h"

namespace zy::jet {

class Store;
class Database;

class ZY_PLATFORM_API Table {
 public:
  const std::u16string& name() const { return name_; }
  const std::vector<ColumnDef>& columns() const;
  // Case-insensitive; -1 when there is no such column.
  int ColumnIndex(std::u16string_view name) const;
  uint32_t RowCount() const;

  // One value per column (NULL for the ones not given); throws JetError and stores nothing when a
  // value does not fit its column.
  RowId Append(const std::vector<Value>& values);
  // Replaces a row's values; the row keeps its place when its page has room, else it moves.
  RowId Update(RowId id, const std::vector<Value>& values);
  void Delete(RowId id);
  // Every live row, in storage order.
  std::vector<RowId> Rows() const;
  std::vector<Value> Read(RowId id) const;
  // Empty when the row was deleted.
  bool Exists(RowId id) const;

 private:
  friend class Store;
  Table(Store* store, std::u16string name, uint32_t tdefPage) : store_(store), name_(std::move(name)), page_(tdefPage) {}
  Store* store_;
  std::u16string name_;
  uint32_t page_;
};

class ZY_PLATFORM_API Database {
 public:
  // Writes a new database holding the given (empty) tables; fails when the file exists.
  static std::unique_ptr<Database> Create(const std::string& path, const std::vector<TableSpec>& schema);
  static std::unique_ptr<Database> Open(const std::string& path);
  ~Database();

  const std::string& path() const;
  // User tables, in catalog order.
  std::vector<std::u16string> TableNames() const;
  // Case-insensitive; nullptr when there is none. Valid while this handle lives.
  Table* GetTable(std::u16string_view name);

  // The file's size once every page allocated so far is written (no system call).
  uint64_t FileBytes() const;
  void Flush();
  // Writes the changed rows; a table's row count goes along only when its usage map changed
  // (see store.h). What DAO's Update does after every row.
  void FlushRows();
  // 0: appended rows reach the file only on Flush and close; n: also (as FlushRows) after every n rows.
  void SetFlushEveryRows(uint32_t n);
  void Close();

 private:
  explicit Database(std::shared_ptr<Store> s) : store_(std::move(s)) {}
  std::shared_ptr<Store> store_;
};

}  // namespace zy::jet
