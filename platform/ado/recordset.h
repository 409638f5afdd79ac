// ADO-shaped client: recordsets and their fields. Errors: see connection.h.
//
// Cursors: a forward-only recordset reads its rows from the provider as it moves (memory does
// not grow with the rows; RecordCount is -1; MoveFirst after a move runs the source again).
// Keyset, static and dynamic recordsets allow every move and count exactly. Over a single query
// they read as they move forwards, as forward-only does; RecordCount on the first row reads the
// rows in when there are few (a look-up), otherwise asks the provider to count in the same
// snapshot; the first move backwards, filter or added row reads them all
// again from the first (seeing rows changed meanwhile, as a keyset does) and keeps the position.
// Otherwise they read all rows at open. Rows read in are kept in the provider's compact form
// where it offers one (RowStore) and made VARIANTs one value at a time as fields are read. The
// cursor location does not change this. Recordsets are read-only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"

namespace zy::ado {

class Recordset;

class ZY_PLATFORM_API Field {
 public:
  const std::u16string& Name() const { return info_->name; }
  DataTypeEnum Type() const { return info_->type; }
  LONG DefinedSize() const { return info_->definedSize; }
  // The current row's value (VT_NULL for NULL); valid until the recordset moves. Throws
  // adErrNoCurrentRecord at BOF or EOF, and the conversion's error (DB_E_DATAOVERFLOW,
  // DB_E_CANTCONVERTVALUE) for a stored value the field's type cannot hold.
  const VARIANT& Value() const;
  // Characters of a text, bytes of a byte array, the value's size for a number; 0 for NULL.
  LONG ActualSize() const;
  // Assigns a value to the row being added (deep copy). Throws outside AddNew.
  void SetValue(const VARIANT& value);
  // Adds bytes (VT_ARRAY|VT_UI1) or text (VT_BSTR) to the end of the row being added.
  void AppendChunk(const VARIANT& data);

 private:
  friend class Recordset;
  Field(Recordset* rs, const ColumnInfo* info, size_t index) : rs_(rs), info_(info), index_(index) {}
  Recordset* rs_;
  const ColumnInfo* info_;
  size_t index_;
};

class ZY_PLATFORM_API Fields {
 public:
  LONG Count() const { return static_cast<LONG>(fields_.size()); }
  Field& Item(LONG index);                // throws adErrItemNotFound
  Field& Item(std::u16string_view name);  // without regard to case; throws adErrItemNotFound
  Field& operator[](std::u16string_view name) { return Item(name); }

 private:
  friend class Recordset;
  std::vector<Field> fields_;
};

class ZY_PLATFORM_API Recordset : public std::enable_shared_from_this<Recordset> {
 public:
  static std::shared_ptr<Recordset> Create();
  ~Recordset();

  CursorLocationEnum CursorLocation = adUseServer;
  CursorTypeEnum CursorType = adOpenForwardOnly;
  LockTypeEnum LockType = adLockReadOnly;
  LONG CacheSize = 1;

  // Opens a text (or, by `options`, a table or a procedure without parameters) on an open
  // connection or on a connection text of its own. Unspecified cursor and lock types take the
  // properties above.
  void Open(std::u16string_view source, const std::shared_ptr<Connection>& connection,
            CursorTypeEnum cursorType = adOpenUnspecified, LockTypeEnum lockType = adLockUnspecified,
            LONG options = adCmdUnspecified);
  void Open(std::u16string_view source, std::u16string_view connectionString,
            CursorTypeEnum cursorType = adOpenUnspecified, LockTypeEnum lockType = adLockUnspecified,
            LONG options = adCmdUnspecified);
  // Opens a command with its parameters on its active connection.
  void Open(const std::shared_ptr<Command>& command, CursorTypeEnum cursorType = adOpenUnspecified,
            LockTypeEnum lockType = adLockUnspecified, LONG options = adCmdUnspecified);
  void Close();
  ObjectStateEnum State() const { return open_ ? adStateOpen : adStateClosed; }

  bool IsEOF() const;
  bool IsBOF() const;
  void MoveFirst();
  void MoveNext();
  void MovePrevious();  // not on forward-only
  void MoveLast();      // not on forward-only
  LONG RecordCount() const;

  // Adding a row (see above). Update inserts the pending row and makes it the current one;
  // CancelUpdate drops it. A move or Close while adding cancels the pending row.
  void AddNew();
  void Update();
  void CancelUpdate();
  EditModeEnum EditMode() const { return adding_ ? adEditAdd : adEditNone; }

  ado::Fields& Fields();
  // The descriptions the fields read, shared with the provider when it keeps them; the same object
  // means the same columns in the same order. nullptr while closed.
  std::shared_ptr<const std::vector<ColumnInfo>> DescribedColumns() const { return columns_; }

  // The next result set of the same execution as a new recordset; nullptr when there is none.
  // This recordset is closed.
  std::shared_ptr<Recordset> NextRecordset(LONG* recordsAffected = nullptr);

  // Client-side filter: "Column='value'" (several joined by AND; = or <>; a quoted text,
  // a number or NULL), compared without regard to case. adFilterNone or "" clears it.
  void SetFilter(std::u16string_view criteria);
  void SetFilter(FilterGroupEnum none);
  const std::u16string& Filter() const { return filter_; }

  std::shared_ptr<Connection> ActiveConnection() const { return conn_; }

  // For Connection::Execute and Command::Execute.
  std::shared_ptr<Recordset> ExecuteOn(const std::shared_ptr<Connection>& conn, std::u16string_view text, LONG options,
                                       LONG* recordsAffected);
  std::shared_ptr<Recordset> ExecuteCommand(const std::shared_ptr<Command>& cmd, CursorTypeEnum cursorType, LONG options,
                                            LONG* recordsAffected);

 private:
  friend class Field;
  Recordset() = default;
  using Runner = std::function<std::unique_ptr<Results>()>;
  void Start(const std::shared_ptr<Connection>& conn, Runner run, CursorTypeEnum cursorType, bool noRecords,
             LONG* recordsAffected);
  void Attach(std::unique_ptr<RowSource> source, bool rerun = false);
  void FetchStreamed();
  void MaterializeRest();
  void ReadAll();         // a keyset read as it moved: every row, the position kept
  void LeaveStreaming();  // ReadAll for a keyset; forward-only cannot
  bool ReadInIfFew();     // a keyset on its first row: its rows read in when there are few
  void DropAhead();
  void ApplyFilter();
  void RequireOpen() const;
  [[noreturn]] void Fail(const ComError& e);
  const VARIANT& Cell(size_t column) const;
  // Rows read in: the store's first, then rows_ (read with Next, or added).
  size_t StoredRows() const { return store_ ? store_->Count() : 0; }
  size_t ReadInRows() const { return StoredRows() + rows_.size(); }
  // A read-in row's value; a stored one is made in `scratch` (cleared first).
  const VARIANT& RowValue(size_t row, size_t column, VARIANT& scratch) const;
  void DropLoaded() const;
  VARIANT& PendingCell(size_t column);
  void DropPending();
  void ClearRows();

  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Command> command_;  // keeps parameters alive for a re-run
  Runner run_;
  std::unique_ptr<Results> results_;
  std::unique_ptr<RowSource> source_;
  const std::vector<ColumnInfo>& columns() const {
    static const std::vector<ColumnInfo> none;
    return columns_ ? *columns_ : none;
  }
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;  // the Fields point into it
  ado::Fields fields_;
  bool open_ = false;
  bool streamed_ = false;
  bool keyset_ = false;     // every move allowed (read as it moves while streamed_)
  long passed_ = 0;         // streamed: rows moved past
  LONG count_ = -1;         // streamed keyset: the count, once asked
  bool firstSet_ = true;
  // Streamed: the current row, and rows already read from the source that come after it.
  std::vector<VARIANT> current_;
  std::deque<std::vector<VARIANT>> ahead_;
  bool eof_ = true;
  bool moved_ = false;
  // Read in: all rows, the filtered view and the position in it (-1 = BOF).
  std::unique_ptr<RowStore> store_;
  std::vector<std::vector<VARIANT>> rows_;
  std::vector<size_t> view_;
  // The current stored row's values made so far (valid until the position changes).
  mutable size_t loadedRow_ = SIZE_MAX;
  mutable std::vector<VARIANT> loaded_;
  mutable std::vector<bool> isLoaded_;
  long pos_ = 0;
  std::u16string filter_;
  // Adding: the table the source reads whole (empty when it is not one table), the pending row.
  std::u16string baseTable_;
  bool adding_ = false;
  std::vector<VARIANT> pending_;
};

}  // namespace zy::ado
