/*
 * Offers databases, recordsets and fields in the DAO style on top of the Jet engine, with HRESULTs
 * in place of exceptions. A recordset lists the table's row ids only when a call needs a position,
 * so a program that just appends never pays for the listing. Field writes go to a pending row
 * opened by AddNew or Edit and reach the table in Update; moving, deleting or closing drops that
 * row. Engine exceptions are caught in Guard or Recordset::Engine, and the number and text of a
 * DAO failure are kept per thread for LastError.
 */
#include "platform/jet/dao.h"

#include <cmath>
#include <cstring>

#include "platform/base/text.h"
#include "platform/jet/internal/variant_conv.h"

namespace zy::jet::dao {

namespace {

// Written by Fail and not cleared by success, so it is meaningful just after a call that returned
// a DAO error. Plain codes such as E_POINTER, E_INVALIDARG and E_OUTOFMEMORY leave it as it was.
thread_local ErrorInfo tLastError;

}  // namespace

std::u16string DaoDescription(LONG number, std::u16string_view arg) {
  std::u16string a(arg);
  switch (number) {
    case kErrUpdateWithoutAddNew: return u"Update or CancelUpdate without AddNew or Edit.";
    case kErrNoCurrentRecord: return u"No current record.";
    case kErrFileNotFound: return u"Could not find file '" + a + u"'.";
    case kErrRecordTooLarge: return u"Record is too large.";
    case kErrCannotOpen: return u"Cannot open database '" + a + u"'.  It may not be a database that your application recognizes, or the file may be corrupt.";
    case kErrCannotOpenFile: return u"The database engine cannot open the file '" + a + u"'.";
    case kErrTableNotFound: return u"The database engine cannot find the input table or query '" + a + u"'.  Make sure it exists and that its name is spelled correctly.";
    case kErrFieldTooSmall: return u"The field is too small to accept the amount of data you attempted to add.  Try inserting or pasting less data.";
    case kErrDatabaseFull: return u"The database has reached its maximum size of 2 GB.";
    case kErrDiskFull: return u"Not enough space on disk.";
    case kErrRecordDeleted: return u"Record is deleted.";
    case kErrNotSupported: return u"Operation is not supported for this type of object.";
    case kErrInvalidFieldType: return u"Invalid field data type.";
    case kErrItemNotFound: return u"Item not found in this collection.";
    case kErrUnrecognizedFormat: return u"Unrecognized database format '" + a + u"'.";
    case kErrNumericOverflow: return u"Numeric field overflow.";
    case kErrObjectInvalid: return u"Object invalid or no longer set.";
    case kErrConversion: return u"Data type conversion error.";
  }
  return u"Unexpected error.";
}

namespace {

// Records the error for this thread and returns its HRESULT, so callers can write "return
// Fail(...)".
HRESULT Fail(LONG number, std::u16string_view arg = {}) {
  tLastError.number = number;
  tLastError.description = DaoDescription(number, arg);
  return DaoHResult(number);
}

HRESULT FromEngine(const JetError& e, std::u16string_view arg = {}) {
  // Must come first: Fail sets the description that the system's reason is then added to.
  const HRESULT hr = Fail(DaoNumberFor(e.code()), arg);
  if (e.code() == ErrorCode::Io || e.code() == ErrorCode::DiskFull) {
    // The system's reason (a full disk, for one) is what tells an administrator why.
    std::u16string why;
    if (Utf8ToUtf16(e.what(), why)) tLastError.description += u" (" + why + u")";
  }
  return hr;
}

// Runs an engine call, turning its failure into a DAO error.
template <typename F>
HRESULT Guard(F&& f, std::u16string_view arg = {}) {
  try {
    return f();
  } catch (const JetError& e) {
    return FromEngine(e, arg);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

// Also used by the ADO provider, so both interfaces report an engine failure with the same number.
// Codes without a case, Io among them, become kErrCannotOpenFile.
LONG DaoNumberFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotJet: return kErrUnrecognizedFormat;
    case ErrorCode::Corrupt: return kErrCannotOpen;
    case ErrorCode::NotFound: return kErrFileNotFound;
    case ErrorCode::TypeMismatch: return kErrConversion;
    case ErrorCode::Overflow: return kErrNumericOverflow;
    case ErrorCode::TooLong: return kErrFieldTooSmall;
    case ErrorCode::RecordTooLarge: return kErrRecordTooLarge;
    case ErrorCode::DatabaseFull: return kErrDatabaseFull;
    case ErrorCode::DiskFull: return kErrDiskFull;
    case ErrorCode::NoCurrentRow: return kErrNoCurrentRecord;
    default: return kErrCannotOpenFile;
  }
}

// Takes the number back out of a DAO HRESULT, or gives 0 for any other: 0x800A0BCD has the upper
// half 0x800A and yields 0x0BCD = 3021, while E_POINTER (0x80004003) yields 0.
LONG DaoNumber(HRESULT hr) {
  return (uint32_t(hr) & 0xFFFF0000u) == 0x800A0000u ? LONG(hr & 0xFFFF) : 0;
}

const ErrorInfo& LastError() { return tLastError; }

// ---- Field

const std::u16string& Field::Name() const { return def_.name; }

DataTypeEnum Field::Type() const {
  // The column's raw type number is cast, not mapped, so DataTypeEnum has to use the same numbers
  // as the stored column definitions.
  return DataTypeEnum(def_.rawType);
}

// The declared size: characters for Text, 0 for long values, 1 for Boolean, bytes for the rest.
// FieldSize gives the length of the current value instead.
LONG Field::Size() const {
  const ColumnDef& c = def_;
  if (c.type() == ColumnType::Text) return c.textChars();
  if (IsLongValueType(c.type())) return 0;
  return c.type() == ColumnType::Boolean ? 1 : FixedSize(c.type());
}

HRESULT Field::GetValue(VARIANT* out) const {
  if (!out) return E_POINTER;
  // Checked first so that a closed recordset reports kErrObjectInvalid; CurrentValues itself does
  // not look at table_.
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  if (FAILED(ValueToVariant(def_, (*vals)[index_], out))) return Fail(kErrConversion);
  return S_OK;
}

// Writes to the pending row, so AddNew or Edit must come first. Text buffers are recycled:
// ResetPending moves a field's old text to spare_, and the next PutValue converts into that buffer
// and moves it into the slot, which saves an allocation per row.
HRESULT Field::PutValue(const VARIANT& value) {
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (rs_->mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  Value& slot = rs_->pending_[index_];
  // Other types need no recycled buffer, and a slot that already holds text is written in place.
  if (def_.type() != ColumnType::Text || std::holds_alternative<std::u16string>(slot)) {
    if (LONG err = VariantToValue(def_, value, &slot)) return Fail(err);
    return S_OK;
  }
  // A text goes into the room the previous row's text left; a failure leaves the field as it was.
  Value v(std::move(spare_));
  if (LONG err = VariantToValue(def_, value, &v)) {
    if (auto* s = std::get_if<std::u16string>(&v)) spare_ = std::move(*s);
    return Fail(err);
  }
  slot = std::move(v);
  return S_OK;
}

HRESULT Field::AppendChunk(std::span<const uint8_t> bytes) {
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (rs_->mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  const ColumnDef& c = def_;
  if (c.type() != ColumnType::Ole && c.type() != ColumnType::Memo) return Fail(kErrInvalidFieldType);
  Value& v = rs_->pending_[index_];
  auto* b = std::get_if<Bytes>(&v);
  auto* s = std::get_if<std::u16string>(&v);
  // The limit is in bytes, so Memo text counts two per character.
  uint64_t held = b ? b->size() : s ? 2 * uint64_t(s->size()) : 0;
  if (held + bytes.size() > kMaxLongValueBytes) {
    v = Value();  // a cut value is never stored
    return Fail(kErrFieldTooSmall);
  }
  if (c.type() == ColumnType::Ole) {
    if (!b) {
      b = &v.emplace<Bytes>();
      // Takes the larger of the announced total and this chunk. After ReserveChunks(1000000) a
      // first chunk of 4096 bytes reserves 1000000, and the later chunks fit without reallocation.
      b->reserve(size_t(std::max<uint64_t>(reserve_, bytes.size())));
    }
    // The announcement serves one value; left in place it would size a later value too.
    reserve_ = 0;
    b->insert(b->end(), bytes.begin(), bytes.end());
    return S_OK;
  }
  if (!s) s = &v.emplace<std::u16string>();
  // Memo chunks are UTF-16 with the low byte first: the bytes 0x41 0x00 become u'A'.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) s->push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
  return S_OK;
}

// A hint for the bytes still to come, counted on top of those already held. It changes no value,
// and for types other than Ole it does nothing.
HRESULT Field::ReserveChunks(uint64_t bytes) {
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (rs_->mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  if (def_.type() != ColumnType::Ole) return S_OK;
  Value& v = rs_->pending_[index_];
  const uint64_t held = std::holds_alternative<Bytes>(v) ? std::get<Bytes>(v).size() : 0;
  if (held + bytes > kMaxLongValueBytes) return S_OK;  // AppendChunk refuses it when it comes
  // A Null value stays Null until its first chunk, which then finds the room.
  if (auto* b = std::get_if<Bytes>(&v)) b->reserve(size_t(held + bytes));
  else reserve_ = bytes;
  return S_OK;
}

// Turns the variant into bytes and leaves the open, edit and size checks to the span overload.
HRESULT Field::AppendChunk(const VARIANT& chunk) {
  const ColumnDef& c = def_;
  Bytes b;
  if (ArrayBytes(chunk, b)) return AppendChunk(std::span<const uint8_t>(b));
  // A temporary made here lives until the call returns, which is long enough because the bytes are
  // copied into the pending value.
  if (chunk.vt == VT_BSTR) return AppendChunk(std::span<const uint8_t>(TextBytes(BstrText(chunk.bstrVal))));
  if (c.type() != ColumnType::Ole && c.type() != ColumnType::Memo) return Fail(kErrInvalidFieldType);
  return Fail(kErrConversion);
}

// Length of the current value in bytes: the text "abc" gives 6, while Null and fixed-size values
// give 0.
HRESULT Field::FieldSize(LONG* out) const {
  if (!out) return E_POINTER;
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  const Value& v = (*vals)[index_];
  if (auto b = std::get_if<Bytes>(&v)) *out = LONG(b->size());
  else if (auto s = std::get_if<std::u16string>(&v)) *out = LONG(s->size() * 2);
  else *out = 0;
  return S_OK;
}

// Offset and count are in bytes for Memo text too, and are halved to characters there. A range
// past the end is cut, not refused, so a caller can read until a chunk comes back empty.
HRESULT Field::GetChunk(LONG offset, LONG count, VARIANT* out) const {
  if (!out) return E_POINTER;
  // Initialized before the checks, so the caller can clear the variant after any later failure.
  VariantInit(out);
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (offset < 0 || count < 0) return E_INVALIDARG;
  const ColumnDef& c = def_;
  if (!IsLongValueType(c.type())) return Fail(kErrInvalidFieldType);
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  const Value& v = (*vals)[index_];
  if (IsNull(v)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  if (auto b = std::get_if<Bytes>(&v)) {
    // The start is limited first, which keeps the subtraction below from wrapping: for 10 bytes,
    // offset 8 and count 5 give from = 8 and n = 2.
    size_t from = std::min<size_t>(size_t(offset), b->size());
    size_t n = std::min<size_t>(size_t(count), b->size() - from);
    return BytesToVariant(b->data() + from, n, out);
  }
  const auto* s = std::get_if<std::u16string>(&v);
  if (!s) return Fail(kErrConversion);
  size_t from = std::min<size_t>(size_t(offset) / 2, s->size());
  size_t n = std::min<size_t>(size_t(count) / 2, s->size() - from);
  out->bstrVal = SysAllocStringLen(s->data() + from, UINT(n));
  out->vt = VT_BSTR;
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// ---- Recordset

Recordset::Recordset(std::shared_ptr<jet::Database> db, Table* table) : db_(std::move(db)), table_(table) {
  // Each field points back to this recordset, so the recordset must stay at its address and
  // outlive any Field pointer handed out.
  for (size_t i = 0; i < table_->columns().size(); ++i) fields_.push_back(std::unique_ptr<Field>(new Field(this, i, table_->columns()[i])));
}

// Runs once, on the first call that needs a position. It ends in the same state as Update's branch
// for a listed recordset, so when the listing happens does not show.
void Recordset::List() const {
  if (listed_) return;
  rows_ = table_->Rows();
  // Where the recordset would stand had it listed its rows at open and then appended: opened
  // empty, it stays at its end after its first append; otherwise on its first row.
  const bool openedEmpty = rows_.size() <= appended_;
  bof_ = openedEmpty && appended_ == 0;
  // Opened with 3 rows and then 2 appended: 5 rows against appended_ = 2, so it stands on row 0.
  // Opened empty with 1 appended: 1 against 1, so pos_ = 1, the end.
  pos_ = openedEmpty && appended_ > 0 ? 1 : 0;
  listed_ = true;
}

HRESULT Recordset::Listed() const {
  if (listed_) return S_OK;
  return Engine([&] {
    List();
    return S_OK;
  });
}

Recordset::~Recordset() = default;

template <typename F>
HRESULT Recordset::Engine(F&& f) const {
  // Same job as Guard, but names the database path in the error, and works on a recordset whose
  // database may already be gone.
  try {
    return f();
  } catch (const JetError& e) {
    return FromEngine(e, ToU16(db_ ? db_->path() : std::string()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Recordset::CheckOpen() const { return table_ ? S_OK : Fail(kErrObjectInvalid); }

// During AddNew or Edit the pending row counts as current, so a field reads back what was just
// put. Otherwise the row is read on first use and cached until currentLoaded_ is reset. The
// pointer refers to a member, so it holds until the next move or edit.
HRESULT Recordset::CurrentValues(const std::vector<Value>** out) const {
  if (mode_ != dbEditNone) {
    *out = &pending_;
    return S_OK;
  }
  if (onDeleted_) return Fail(kErrRecordDeleted);
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  if (bof_ || pos_ >= rows_.size()) return Fail(kErrNoCurrentRecord);
  if (!currentLoaded_) {
    HRESULT hr = Engine([&] {
      current_ = table_->Read(rows_[pos_]);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    currentLoaded_ = true;
  }
  *out = &current_;
  return S_OK;
}

uint64_t Recordset::DatabaseFileBytes() const { return db_ ? db_->FileBytes() : 0; }

// Readies the pending row for a new record: Boolean fields start as false, the others as Null.
// Text buffers are saved to spare_ before the slots are overwritten.
void Recordset::ResetPending() {
  pending_.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& f = *fields_[i];
    Value& v = pending_[i];
    if (auto* text = std::get_if<std::u16string>(&v); text && f.def_.type() == ColumnType::Text)
      f.spare_ = std::move(*text);
    if (f.def_.type() == ColumnType::Boolean) v = false;
    else v = Value();
    f.reserve_ = 0;
  }
}

// Does not list the rows or move the position, which is what keeps pure appending cheap.
HRESULT Recordset::AddNew() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  ResetPending();
  mode_ = dbEditAdd;
  return S_OK;
}

HRESULT Recordset::Edit() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  // Leaving any earlier edit first makes CurrentValues return the stored row instead of the old
  // pending one.
  mode_ = dbEditNone;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = CurrentValues(&vals); FAILED(hr)) return hr;
  pending_ = *vals;
  // Sizes announced for an abandoned value must not carry over into this edit.
  for (auto& f : fields_) f->reserve_ = 0;
  mode_ = dbEditInProgress;
  return S_OK;
}

HRESULT Recordset::Update() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  return Engine([&] {
    // If the engine throws on the append or update itself, the edit mode and the pending values
    // stay, so the caller can correct a field and call Update again or cancel.
    if (mode_ == dbEditAdd) {
      RowId id = table_->Append(pending_);
      if (!listed_) {
        ++appended_;  // found by the listing, at the table's end
      } else {
        rows_.push_back(id);  // reachable by moving on; the current record stays where it was
        if (bof_ && rows_.size() == 1) {
          bof_ = false;
          pos_ = 1;  // a recordset opened empty stays at its end
        }
      }
    } else {
      List();
      // The engine returns the row's id after the update, which replaces the old one in the list
      // so that later reads use the right id.
      rows_[pos_] = table_->Update(rows_[pos_], pending_);
      // The cached copy holds the values from before the update.
      currentLoaded_ = false;
    }
    db_->FlushRows();
    mode_ = dbEditNone;
    ResetPending();
    return S_OK;
  });
}

HRESULT Recordset::CancelUpdate() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  mode_ = dbEditNone;
  ResetPending();
  return S_OK;
}

HRESULT Recordset::Delete() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (onDeleted_) return Fail(kErrRecordDeleted);
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  if (bof_ || pos_ >= rows_.size()) return Fail(kErrNoCurrentRecord);
  return Engine([&] {
    table_->Delete(rows_[pos_]);
    db_->Flush();
    // The next row slides into pos_. With rows A, B, C and B deleted at 1, the list is A, C with
    // pos_ still 1: MoveNext stays there and gives C, MovePrevious steps to 0 and gives A.
    rows_.erase(rows_.begin() + long(pos_));
    // Until the next successful move there is no current record, and reads report a deleted one
    // instead of showing the row that took its place.
    onDeleted_ = true;
    currentLoaded_ = false;
    return S_OK;
  });
}

HRESULT Recordset::MoveFirst() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  if (rows_.empty()) return Fail(kErrNoCurrentRecord);
  pos_ = 0;
  bof_ = onDeleted_ = currentLoaded_ = false;
  return S_OK;
}

HRESULT Recordset::MoveLast() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  if (rows_.empty()) return Fail(kErrNoCurrentRecord);
  pos_ = rows_.size() - 1;
  bof_ = onDeleted_ = currentLoaded_ = false;
  return S_OK;
}

// From before the first row, pos_ is already 0, so clearing bof_ is the whole move. Passing the
// last row succeeds and leaves the recordset at its end; one more call fails.
HRESULT Recordset::MoveNext() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  if (onDeleted_) onDeleted_ = false;  // the row after a deleted one already sits at its place
  else if (Eof()) return Fail(kErrNoCurrentRecord);
  else if (bof_) bof_ = false;
  else ++pos_;
  currentLoaded_ = false;
  return S_OK;
}

HRESULT Recordset::MovePrevious() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (HRESULT hr = Listed(); FAILED(hr)) return hr;
  onDeleted_ = false;
  currentLoaded_ = false;
  if (bof_) return Fail(kErrNoCurrentRecord);
  // pos_ stays 0 when bof_ is set, and MoveNext depends on that to return to the first row.
  if (pos_ == 0) bof_ = true;
  else --pos_;
  return S_OK;
}

// A listing that fails here leaves the recordset at its end; the next call that reports
// failures (a move, a read) gives the error.
bool Recordset::Eof() const { return FAILED(Listed()) || pos_ >= rows_.size(); }
// An empty recordset is at both ends at once, so Bof and Eof are both true.
bool Recordset::Bof() const { return FAILED(Listed()) || bof_ || rows_.empty(); }

// Asks the table, not rows_, so it works without a listing; a closed recordset counts 0.
LONG Recordset::RecordCount() const { return table_ ? LONG(table_->RowCount()) : 0; }

// The flush comes before the database is released. Its failure is returned, but the recordset is
// closed all the same, and a second Close reports kErrObjectInvalid.
HRESULT Recordset::Close() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  HRESULT hr = Engine([&] {
    db_->Flush();
    return S_OK;
  });
  table_ = nullptr;
  db_.reset();
  rows_.clear();
  listed_ = true;  // a closed recordset lists nothing
  mode_ = dbEditNone;
  return hr;
}

// Found names are cached under the spelling the caller used, so a loop over rows looks up each
// column once. The cached pointers stay valid because fields_ is filled in the constructor and
// owns each Field separately.
Field* Recordset::Fields(std::u16string_view name) {
  if (table_) {
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    int i = table_->ColumnIndex(name);
    if (i >= 0) return byName_.emplace(std::u16string(name), fields_[size_t(i)].get()).first->second;
  }
  Fail(kErrItemNotFound);
  return nullptr;
}

Field* Recordset::Fields(LONG index) {
  if (table_ && index >= 0 && size_t(index) < fields_.size()) return fields_[size_t(index)].get();
  Fail(kErrItemNotFound);
  return nullptr;
}

// ---- Database

HRESULT Database::OpenRecordset(std::u16string_view name, int type, std::unique_ptr<Recordset>* out) {
  if (!out) return E_POINTER;
  if (!db_) return Fail(kErrObjectInvalid);
  // Both accepted types give the same kind of recordset.
  if (type != dbOpenTable && type != dbOpenDynaset) return Fail(kErrNotSupported);
  return Guard([&] {
    Table* t = db_->GetTable(name);
    if (!t) return Fail(kErrTableNotFound, name);
    // The recordset takes a share of the engine database, so it goes on working after this
    // Database is closed.
    out->reset(new Recordset(db_, t));
    return S_OK;
  }, name_);
}

HRESULT Database::Close() {
  if (!db_) return Fail(kErrObjectInvalid);
  HRESULT hr = Guard([&] {
    db_->Flush();
    return S_OK;
  });
  // Drops this object's share even if the flush failed; open recordsets keep theirs.
  db_.reset();
  return hr;
}

// The result is handed over as the last step, so a failed open leaves *out unchanged.
HRESULT DBEngine::OpenDatabase(std::u16string_view path, std::unique_ptr<Database>* out) {
  if (!out) return E_POINTER;
  std::string p;
  if (!Utf16ToUtf8(path, p)) return Fail(kErrFileNotFound, path);
  return Guard(
      [&] {
        auto d = std::unique_ptr<Database>(new Database());
        d->db_ = std::shared_ptr<jet::Database>(jet::Database::Open(p).release());
        d->name_ = std::u16string(path);
        *out = std::move(d);
        return S_OK;
      },
      path);
}

}  // namespace zy::jet::dao
