// The two sides of every export step: a source recordset read from the directory database through
// the data-access layer, and a table of the backup database the rows go into. Failures throw
// RunFailure with the layer's number and description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/run/value.h"

namespace zy::mainrun {

// A recordset on the source connection: read-only, columns found by name without regard to case.
//
// A query without values is read forwards as the step moves: its rows stream from the database, so
// memory stays flat however large the view. Asked for its RecordCount, it reads the rest of its
// rows once and keeps them aside for the moves that follow (past a megabyte in a temporary file),
// so the count agrees with the rows read and the query is not run a second time.
// IsEmpty answers the empty-source test without a count. A step whose loop waits on other work for
// long between rows reads its query whole at open instead (Rows::Whole), so that it holds no read on
// the database meanwhile.
//
// A query with values (a per-row look-up: a few rows) is read whole at open. The values fill its "?"
// markers in order, each with the type of its VARIANT, and are never pasted into the text. The
// connection and the command of each text are kept across Close and the next Open, and the column
// positions while the columns stay the same, so a look-up repeated for every row of a step is set
// up once for the step.
//
// The recordsets of one thread that name the same connection text share one open connection while
// any of them holds it. While a streamed recordset is open the connection holds one read, so a
// look-up opened meanwhile reads in the same snapshot as the rows (also once counting has read them
// ahead); the read ends when the last streamed recordset closes. The last holder to go closes the
// connection; a connection that failed to open is not shared.
class SourceRecordset {
 public:
  SourceRecordset();
  ~SourceRecordset();
  SourceRecordset(const SourceRecordset&) = delete;
  SourceRecordset& operator=(const SourceRecordset&) = delete;

  enum class Rows { Streamed, Whole };
  void Open(const std::string& sql, const std::string& connection, Rows rows = Rows::Streamed);
  void Open(const std::string& sql, const std::string& connection, const std::vector<Var>& values);
  bool IsOpen() const;
  int32_t RecordCount() const;
  bool IsEmpty() const;
  bool IsEOF() const;
  void MoveFirst();
  void MoveNext();
  Var Value(const std::string& column) const;
  // The current row's value itself, not a copy: valid until the recordset moves or closes.
  const VARIANT& Cell(const std::string& column) const;
  // Value(column).ToText() without the copy.
  std::string Text(const std::string& column) const { return TextOf(Cell(column)); }
  Var ValueAt(int32_t index) const;  // by position, 0 first
  bool IsNull(const std::string& column) const { return Cell(column).vt == VT_NULL; }
  void Close();  // the recordset; a look-up's connection stays for the next Open

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The failure of the last source query that could not be opened since ForgetSourceFailure, as
// "<number> (<description>)"; empty when none failed. The cause a step names when the run ends on an
// empty source that was in truth unreadable (a missing or damaged directory database).
std::string LastSourceFailure();
void ForgetSourceFailure();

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
  void SetValue(const std::string& column, const Var& value) { SetValue(column, *value.get()); }
  void SetValue(const std::string& column, const VARIANT& value);
  // SetValue with the source's current value, handed over without a copy of its own.
  void CopyValue(const std::string& column, const SourceRecordset& source, const std::string& sourceColumn);
  Var Value(const std::string& column) const;
  void AppendChunk(const std::string& column, const uint8_t* data, size_t size);
  // Room for `size` bytes about to be appended to the column in chunks.
  void ReserveChunks(const std::string& column, uint64_t size);
  // Bytes the table's database file holds on disk.
  uint64_t DatabaseFileBytes() const;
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
