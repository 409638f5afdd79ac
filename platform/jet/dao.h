// The DAO-shaped calls the main program makes on its backup databases: open a database, open a
// table-type recordset, add, edit and delete rows, read and assign fields as VARIANTs with the
// engine's type conversion, append chunks to long fields.
//
// Every call returns an HRESULT. A failure carries a DAO error number in the HRESULT
// (DaoHResult(3021) for "No current record.") and sets the calling thread's last error
// (LastError()) to that number and its description, as the main program's handlers log them.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"
#include "platform/jet/database.h"

namespace zy::jet::dao {

enum RecordsetTypeEnum : int {
  dbOpenTable = 1,
  dbOpenDynaset = 2,
  dbOpenSnapshot = 4,
  dbOpenForwardOnly = 8,
  dbOpenDynamic = 16,
};

enum EditModeEnum : int { dbEditNone = 0, dbEditInProgress = 1, dbEditAdd = 2 };

enum DataTypeEnum : int {
  dbBoolean = 1,
  dbByte = 2,
  dbInteger = 3,
  dbLong = 4,
  dbCurrency = 5,
  dbSingle = 6,
  dbDouble = 7,
  dbDate = 8,
  dbBinary = 9,
  dbText = 10,
  dbLongBinary = 11,
  dbMemo = 12,
};

// DAO error numbers used here.
enum DaoErrorNumber : LONG {
  kErrUpdateWithoutAddNew = 3020,
  kErrDiskFull = 3026,
  kErrNoCurrentRecord = 3021,
  kErrFileNotFound = 3024,
  kErrRecordTooLarge = 3047,
  kErrCannotOpen = 3049,
  kErrCannotOpenFile = 3051,
  kErrTableNotFound = 3078,
  kErrFieldTooSmall = 3163,
  kErrDatabaseFull = 3183,
  kErrRecordDeleted = 3167,
  kErrNotSupported = 3251,
  kErrInvalidFieldType = 3259,
  kErrItemNotFound = 3265,
  kErrUnrecognizedFormat = 3343,
  kErrNumericOverflow = 3349,
  kErrObjectInvalid = 3420,
  kErrConversion = 3421,
};

// The HRESULT that carries a DAO error number (severity error, control facility).
constexpr HRESULT DaoHResult(LONG number) { return MAKE_HRESULT(1, 10, unsigned(number) & 0xFFFF); }
// The DAO number in such an HRESULT, or 0 when it carries none.
ZY_PLATFORM_API LONG DaoNumber(HRESULT hr);

// The description DAO gives for an error number; arg fills the name some of them quote.
ZY_PLATFORM_API std::u16string DaoDescription(LONG number, std::u16string_view arg = {});
// The DAO number an engine failure is reported with.
ZY_PLATFORM_API LONG DaoNumberFor(ErrorCode code);

struct ZY_PLATFORM_API ErrorInfo {
  LONG number = 0;
  std::u16string description;
};
// The last failure of a DAO call on this thread.
ZY_PLATFORM_API const ErrorInfo& LastError();

class Recordset;

class ZY_PLATFORM_API Field {
 public:
  const std::u16string& Name() const;
  DataTypeEnum Type() const;
  // Text: characters; fixed types: bytes; long fields: 0.
  LONG Size() const;

  HRESULT GetValue(VARIANT* out) const;
  // Converts the value to the column's type; when that fails the field keeps its value.
  HRESULT PutValue(const VARIANT& value);
  // Appends bytes (OLE) or text (memo; a BSTR, or UTF-16LE bytes) to the pending row's value.
  // A chunk that would take the value past kMaxLongValueBytes fails with 3163 and drops the
  // value (the field goes back to Null), so that no cut value is stored.
  HRESULT AppendChunk(const VARIANT& chunk);
  HRESULT AppendChunk(std::span<const uint8_t> bytes);
  // Makes room in a long binary field of the pending row for `bytes` more bytes about to be
  // appended in chunks, so the value is not copied as it grows; the value itself is unchanged.
  HRESULT ReserveChunks(uint64_t bytes);
  // Bytes [offset, offset + count) of a long binary field as a byte array, or of a memo's
  // UTF-16LE text as a string.
  HRESULT GetChunk(LONG offset, LONG count, VARIANT* out) const;
  // Bytes a long field holds.
  HRESULT FieldSize(LONG* out) const;

 private:
  friend class Recordset;
  Field(Recordset* rs, size_t index, ColumnDef def) : rs_(rs), index_(index), def_(std::move(def)) {}
  Recordset* rs_;
  size_t index_;
  uint64_t reserve_ = 0;  // room the pending value's first chunk makes (ReserveChunks)
  std::u16string spare_;  // a text column's string from the last row, whose room the next value reuses
  ColumnDef def_;  // kept, so a field of a closed recordset still answers for its name and type
};

class ZY_PLATFORM_API Recordset {
 public:
  ~Recordset();
  HRESULT AddNew();
  HRESULT Edit();
  // Stores the pending row; the row is in the file when this returns.
  HRESULT Update();
  HRESULT CancelUpdate();
  HRESULT Delete();
  HRESULT MoveFirst();
  HRESULT MoveLast();
  HRESULT MoveNext();
  HRESULT MovePrevious();
  bool Eof() const;  // DAO's EOF (a macro name in C++)
  bool Bof() const;
  LONG RecordCount() const;
  EditModeEnum EditMode() const { return mode_; }
  HRESULT Close();

  // Case-insensitive; nullptr (and LastError 3265) when there is no such field. A name is
  // resolved once per recordset and remembered.
  Field* Fields(std::u16string_view name);
  Field* Fields(LONG index);
  LONG FieldCount() const { return LONG(fields_.size()); }
  // The size of the recordset's database file, pages not yet written included.
  uint64_t DatabaseFileBytes() const;

 private:
  friend class Database;
  friend class Field;
  Recordset(std::shared_ptr<jet::Database> db, Table* table);
  HRESULT CurrentValues(const std::vector<Value>** out) const;
  // Sets every pending value to its column's default, keeping the texts' room for the next row.
  void ResetPending();
  HRESULT CheckOpen() const;
  // Runs an engine call; its failure becomes a DAO error naming this recordset's file.
  template <typename F>
  HRESULT Engine(F&& f) const;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
  };
  std::unordered_map<std::u16string, Field*, NameHash, std::equal_to<>> byName_;
  std::shared_ptr<jet::Database> db_;
  Table* table_ = nullptr;
  std::vector<std::unique_ptr<Field>> fields_;
  // The table's rows are listed at the first call that needs a position, not at open: a step
  // that opens a table for each source row only to append to it must not read the whole table
  // each time. Until then the recordset stands where opening it left it.
  void List() const;
  HRESULT Listed() const;
  mutable std::vector<RowId> rows_;
  mutable size_t pos_ = 0;
  mutable bool bof_ = false;
  mutable bool listed_ = false;
  size_t appended_ = 0;  // rows appended through this recordset before the listing
  bool onDeleted_ = false;
  EditModeEnum mode_ = dbEditNone;
  std::vector<Value> pending_;
  mutable std::vector<Value> current_;
  mutable bool currentLoaded_ = false;
};

class ZY_PLATFORM_API Database {
 public:
  // A table-type recordset over a whole table (dbOpenDynaset gives the same for a table name).
  HRESULT OpenRecordset(std::u16string_view name, int type, std::unique_ptr<Recordset>* out);
  HRESULT OpenRecordset(std::u16string_view name, std::unique_ptr<Recordset>* out) {
    return OpenRecordset(name, dbOpenTable, out);
  }
  HRESULT Close();
  const std::u16string& Name() const { return name_; }
  jet::Database* Engine() { return db_.get(); }

 private:
  friend class DBEngine;
  std::shared_ptr<jet::Database> db_;
  std::u16string name_;
};

// The engine's entry: opening a database (shared, writable) in its default workspace.
class ZY_PLATFORM_API DBEngine {
 public:
  static HRESULT OpenDatabase(std::u16string_view path, std::unique_ptr<Database>* out);
};

}  // namespace zy::jet::dao
