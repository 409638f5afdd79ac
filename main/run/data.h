// The two sides of every export step: a source recordset read from the directory database through
// the data-access layer, and a table of the backup database the rows go into. Failures throw
// RunFailure with the layer's number and description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "main/run/value.h"

namespace zy::mainrun {

// A recordset on the source connection: client-side cursor, keyset, read-only, no command-type
// option. Columns are found by name without regard to case.
class SourceRecordset {
 public:
  SourceRecordset();
  ~SourceRecordset();
  SourceRecordset(const SourceRecordset&) = delete;
  SourceRecordset& operator=(const SourceRecordset&) = delete;

  void Open(const std::string& sql, const std::string& connection);
  bool IsOpen() const;
  int32_t RecordCount() const;
  bool IsEOF() const;
  void MoveFirst();
  void MoveNext();
  Var Value(const std::string& column) const;
  Var ValueAt(int32_t index) const;  // by position, 0 first
  bool IsNull(const std::string& column) const { return Value(column).IsNull(); }
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TargetTable;

// The run's backup database, opened through the Jet engine (shared, writable).
class BackupDatabase {
 public:
  static std::unique_ptr<BackupDatabase> Open(const std::string& path);
  ~BackupDatabase();
  // A table-type recordset of the whole table, by its name alone.
  std::unique_ptr<TargetTable> OpenRecordset(const std::string& table);
  // Writes what is cached and closes; a failed write (a full disk) throws. Closing again does nothing.
  void Close();

 private:
  BackupDatabase();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class TargetTable;
};

class TargetTable {
 public:
  ~TargetTable();
  TargetTable(const TargetTable&) = delete;
  TargetTable& operator=(const TargetTable&) = delete;

  int32_t RecordCount() const;
  bool IsEOF() const;
  void MoveFirst();
  void MoveNext();
  void Delete();
  void AddNew();
  void Edit();
  // Sets a field of the pending row; the column converts the value to its own type.
  void SetValue(const std::string& column, const Var& value);
  Var Value(const std::string& column) const;
  void AppendChunk(const std::string& column, const uint8_t* data, size_t size);
  void Update();
  void CancelUpdate();
  void Close();

 private:
  TargetTable();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class BackupDatabase;
};

}  // namespace zy::mainrun
