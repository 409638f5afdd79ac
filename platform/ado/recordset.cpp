/*
 * Runs a statement, table or procedure through a provider session and lets the caller walk its
 * rows, read fields and add rows. Start calls the stored Runner and passes the first row source to
 * Attach, which builds the fields and picks a mode. Streamed, current_ holds one row and ahead_
 * the rows already read after it; read in, pos_ indexes view_, whose entries number the rows of
 * store_ first and then those of rows_. A streamed keyset changes to read in when a call needs it,
 * and only another Attach makes it streamed again. Rows own their VARIANTs, so each must be
 * cleared or moved before its vector goes.
 */
#include "platform/ado/recordset.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace zy::ado {

namespace {

[[noreturn]] void NoCurrent() {
  throw ComError(adErrNoCurrentRecord, u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
}

[[noreturn]] void NotFound() {
  throw ComError(adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

[[noreturn]] void Closed() { throw ComError(adErrObjectClosed, u"Operation is not allowed when the object is closed."); }

// A vector's destructor does not release the strings and arrays its VARIANTs own, so each is
// cleared before the row is emptied.
void ClearRow(std::vector<VARIANT>& row) {
  for (auto& v : row) VariantClear(&v);
  row.clear();
}

// The unspecified values are -1 in ADO, every bit set, so they are tested before masking, which
// would otherwise report all the types at once. Other flags are masked off: adCmdText (1) with
// adExecuteNoRecords (128) is 129 and gives 1.
LONG TypeOf(LONG options) {
  if (options == adOptionUnspecified || options == adCmdUnspecified) return adCmdUnknown;
  LONG t = options & (adCmdText | adCmdTable | adCmdStoredProc | adCmdUnknown | adCmdTableDirect);
  return t == 0 ? adCmdUnknown : t;
}

// Tests for the unspecified value first because -1 has the no-records bit set too.
bool NoRecords(LONG options) { return options != adOptionUnspecified && (options & adExecuteNoRecords) != 0; }

[[noreturn]] void NotUpdatable() {
  throw ComError(adErrFeatureNotAvailable, u"Current Recordset does not support updating. This may be a limitation of the provider, or of the selected locktype.");
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The table of "SELECT * FROM name", or empty when the text is anything else.
std::u16string WholeTableOf(std::u16string_view sql) {
  size_t i = 0;
  auto blanks = [&] {
    size_t start = i;
    while (i < sql.size() && IsBlank(sql[i])) ++i;
    return i > start;
  };
  // Steps over `w` only on a match. It does not look at what follows the word, so the callers ask
  // for blanks where the grammar needs them.
  auto word = [&](std::u16string_view w) {
    if (sql.size() - i < w.size() || !zy::EqualNoCase(sql.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  blanks();
  if (!word(u"select") || !blanks() || !word(u"*")) return {};
  // Blanks are optional here, since "*" ends by itself; "select *from t" is accepted.
  blanks();
  if (!word(u"from") || !blanks()) return {};
  std::u16string name;
  // A bracketed name may hold blanks: "[Order Details]" gives "Order Details". Without the closing
  // bracket the text is not taken as a whole table.
  if (i < sql.size() && sql[i] == u'[') {
    size_t end = sql.find(u']', i);
    if (end == std::u16string_view::npos) return {};
    name = sql.substr(i + 1, end - i - 1);
    i = end + 1;
  } else {
    while (i < sql.size() && !IsBlank(sql[i]) && sql[i] != u';') name.push_back(sql[i++]);
  }
  blanks();
  if (i < sql.size() && sql[i] == u';') ++i;
  blanks();
  // Anything left over, such as a WHERE clause, a second table or the ".[b]" of "[a].[b]", gives
  // an empty name, and AddNew then refuses the recordset.
  return i == sql.size() ? name : std::u16string();
}

// Appends the bytes or text of `data` to `target`, which holds the same kind or nothing.
void Concatenate(VARIANT& target, const VARIANT& data) {
  if (data.vt == (VT_ARRAY | VT_UI1)) {
    // The joined value is built apart from `target` and swapped in last, so a type mismatch or a
    // failed array allocation leaves the old value as it was.
    std::vector<BYTE> bytes;
    if (target.vt == (VT_ARRAY | VT_UI1) && target.parray) {
      const BYTE* p = static_cast<const BYTE*>(target.parray->pvData);
      bytes.assign(p, p + target.parray->rgsabound[0].cElements);
    } else if (target.vt != VT_EMPTY && target.vt != VT_NULL) {
      throw ComError(DISP_E_TYPEMISMATCH, u"Type mismatch.");
    }
    if (data.parray) {
      const BYTE* p = static_cast<const BYTE*>(data.parray->pvData);
      bytes.insert(bytes.end(), p, p + data.parray->rgsabound[0].cElements);
    }
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!sa) throw ComError(E_OUTOFMEMORY, u"Out of memory.");
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(sa->pvData));
    VariantClear(&target);
    target.vt = VT_ARRAY | VT_UI1;
    target.parray = sa;
  } else if (data.vt == VT_BSTR) {
    std::u16string text;
    if (target.vt == VT_BSTR) {
      // The length comes from the BSTR itself, so text with embedded null characters is kept
      // whole: "ab" and "cd" give "abcd".
      text.assign(target.bstrVal, SysStringLen(target.bstrVal));
    } else if (target.vt != VT_EMPTY && target.vt != VT_NULL) {
      throw ComError(DISP_E_TYPEMISMATCH, u"Type mismatch.");
    }
    text.append(data.bstrVal, SysStringLen(data.bstrVal));
    VariantClear(&target);
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } else {
    throw ComError(DISP_E_TYPEMISMATCH, u"Type mismatch.");
  }
}

}  // namespace

// ---- Field, Fields

const VARIANT& Field::Value() const {
  const VARIANT& v = rs_->Cell(index_);
  // A value that could not be converted raises its error only here, when its field is read, and
  // goes through Fail so that the connection hears of it too.
  if (v.vt == VT_ERROR) rs_->Fail(ComError::Conversion(v.scode));
  return v;
}

void Field::SetValue(const VARIANT& value) {
  // PendingCell throws unless a row is being added, so existing rows cannot be changed. Assigning
  // an empty VARIANT makes Update leave the column out again.
  VARIANT& cell = rs_->PendingCell(index_);
  HRESULT hr = VariantCopyInd(&cell, &value);
  if (FAILED(hr)) throw ComError(hr, u"The value cannot be assigned to the field.");
}

void Field::AppendChunk(const VARIANT& data) { Concatenate(rs_->PendingCell(index_), data); }

// Goes through Value, so it throws at BOF or EOF and for a value that failed conversion. Text is
// counted in UTF-16 units, not bytes: "abc" gives 3.
LONG Field::ActualSize() const {
  const VARIANT& v = Value();
  switch (v.vt) {
    case VT_NULL: case VT_EMPTY: return 0;
    case VT_BSTR: return static_cast<LONG>(SysStringLen(v.bstrVal));
    case VT_ARRAY | VT_UI1: return v.parray ? static_cast<LONG>(v.parray->rgsabound[0].cElements) : 0;
    case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: return 2;
    case VT_I4: case VT_R4: return 4;
    default: return 8;
  }
}

Field& Fields::Item(LONG index) {
  // The sign is checked before the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= Count()) NotFound();
  return fields_[static_cast<size_t>(index)];
}

// Searches in column order, so when two columns share a name the first one is returned; the later
// one can be reached by its index.
Field& Fields::Item(std::u16string_view name) {
  for (auto& f : fields_)
    if (zy::EqualNoCase(f.Name(), name)) return f;
  NotFound();
}

// ---- Recordset

std::shared_ptr<Recordset> Recordset::Create() { return std::shared_ptr<Recordset>(new Recordset()); }

Recordset::~Recordset() { ClearRows(); }

// Drops the rows of both modes and the pending row, but leaves the source, fields and open state
// to the caller. Without the store, StoredRows is 0 and row numbers refer to rows_ alone.
void Recordset::ClearRows() {
  DropPending();
  ClearRow(current_);
  DropAhead();
  for (auto& r : rows_) ClearRow(r);
  rows_.clear();
  view_.clear();
  DropLoaded();
  store_.reset();
}

// Reports the error to the connection, when there is one, and then throws it to the caller.
void Recordset::Fail(const ComError& e) {
  if (conn_) conn_->Fail(e);
  throw e;
}

void Recordset::RequireOpen() const {
  if (!open_) Closed();
}

void Recordset::Open(std::u16string_view source, const std::shared_ptr<Connection>& connection, CursorTypeEnum cursorType,
                     LockTypeEnum lockType, LONG options) {
  if (open_) throw ComError(adErrObjectOpen, u"Operation is not allowed when the object is open.");
  if (!connection) throw ComError(adErrInvalidConnection, u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
  // Given types are written to the public properties, so they also hold for a later Open that
  // leaves them unspecified.
  if (cursorType != adOpenUnspecified) CursorType = cursorType;
  if (lockType != adLockUnspecified) LockType = lockType;
  ExecuteOn(connection, source, options, nullptr);
}

void Recordset::Open(std::u16string_view source, std::u16string_view connectionString, CursorTypeEnum cursorType,
                     LockTypeEnum lockType, LONG options) {
  // The connection made here is kept alive by conn_ after this call returns.
  auto conn = Connection::Create();
  conn->CursorLocation = CursorLocation;
  conn->Open(connectionString);
  Open(source, conn, cursorType, lockType, options);
}

void Recordset::Open(const std::shared_ptr<Command>& command, CursorTypeEnum cursorType, LockTypeEnum lockType, LONG options) {
  if (open_) throw ComError(adErrObjectOpen, u"Operation is not allowed when the object is open.");
  if (cursorType != adOpenUnspecified) CursorType = cursorType;
  if (lockType != adLockUnspecified) LockType = lockType;
  ExecuteCommand(command, CursorType, options, nullptr);
}

std::shared_ptr<Recordset> Recordset::ExecuteOn(const std::shared_ptr<Connection>& conn, std::u16string_view text, LONG options,
                                                LONG* recordsAffected) {
  std::u16string sql(text);
  const LONG type = TypeOf(options);
  // Remembers the table that AddNew and Update insert into; it is empty for a procedure or for any
  // text that WholeTableOf does not recognise.
  baseTable_ = type == adCmdTable || type == adCmdTableDirect ? sql : (type == adCmdStoredProc ? u"" : WholeTableOf(sql));
  Connection* c = conn.get();
  // The text is copied because a forward-only MoveFirst may run this again long after the caller's
  // view is gone. The plain connection pointer stays valid because conn_ holds the connection. The
  // timeout is read at each run, so a changed value counts.
  Runner run = [c, sql, type]() -> std::unique_ptr<Results> {
    ExecOptions o;
    o.timeoutSeconds = c->CommandTimeout;
    if (type == adCmdStoredProc) return c->session().CallProcedure(sql, {}, o);
    if (type == adCmdTable || type == adCmdTableDirect) return c->session().Execute(u"SELECT * FROM " + sql, {}, o);
    return c->session().Execute(sql, {}, o);
  };
  Start(conn, std::move(run), CursorType, NoRecords(options), recordsAffected);
  // Needs the recordset to be owned by a shared_ptr, which Create ensures as the constructor is
  // private.
  return NoRecords(options) ? nullptr : shared_from_this();
}

std::shared_ptr<Recordset> Recordset::ExecuteCommand(const std::shared_ptr<Command>& cmd, CursorTypeEnum cursorType, LONG options,
                                                     LONG* recordsAffected) {
  if (!cmd->ActiveConnection)
    throw ComError(adErrInvalidConnection, u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
  command_ = cmd;
  // A type given in the options wins over the command's own CommandType.
  const LONG type = TypeOf(options) != adCmdUnknown ? TypeOf(options) : cmd->CommandType;
  // Leaves a recordset opened from a command without a base table, so AddNew is refused on it.
  baseTable_.clear();
  Command* c = cmd.get();
  // Collects the parameters at every run, so a re-run sends their present values. Each binding
  // points at the Parameter's own VARIANT, which lets the provider write output values back.
  Runner run = [c, type]() -> std::unique_ptr<Results> {
    std::vector<BoundParameter> params;
    for (const auto& p : c->Parameters().list()) {
      BoundParameter b;
      b.name = p->Name;
      b.type = p->Type;
      b.direction = p->Direction;
      b.size = p->Size;
      b.value = p->ValuePtr();
      params.push_back(std::move(b));
    }
    ExecOptions o;
    o.timeoutSeconds = c->CommandTimeout;
    o.namedParameters = c->NamedParameters;
    Session& s = c->ActiveConnection->session();
    if (type == adCmdStoredProc) return s.CallProcedure(c->CommandText, params, o);
    if (type == adCmdTable || type == adCmdTableDirect) return s.Execute(u"SELECT * FROM " + c->CommandText, params, o);
    return s.Execute(c->CommandText, params, o);
  };
  Start(cmd->ActiveConnection, std::move(run), cursorType, NoRecords(options), recordsAffected);
  return NoRecords(options) ? nullptr : shared_from_this();
}

void Recordset::Start(const std::shared_ptr<Connection>& conn, Runner run, CursorTypeEnum cursorType, bool noRecords,
                      LONG* recordsAffected) {
  conn_ = conn;
  run_ = std::move(run);
  CursorType = cursorType == adOpenUnspecified ? CursorType : cursorType;
  // Errors of an earlier call are dropped before the run, so those found afterwards belong to this
  // execution.
  conn_->Errors().Clear();
  try {
    results_ = run_();
    if (noRecords) {
      // Run every statement; rows are not wanted.
      while (auto src = results_->NextRowSource()) {
        std::vector<VARIANT> row;
        while (src->Next(row)) {}
        ClearRow(row);
      }
      // Asked for only after every result set was fetched, since NextRowSource runs the statements
      // in between, and before the results are released.
      if (recordsAffected) *recordsAffected = results_->RecordsAffected();
      results_.reset();
      return;
    }
    Attach(results_->NextRowSource());
    if (recordsAffected) *recordsAffected = results_->RecordsAffected();
  } catch (const ComError& e) {
    open_ = false;
    Fail(e);
  }
}

void Recordset::Attach(std::unique_ptr<RowSource> source, bool rerun) {
  // Rows of the previous source go first; a re-run arrives here with the old ones still held.
  ClearRows();
  source_ = std::move(source);
  filter_.clear();
  if (!source_) {
    fields_.fields_.clear();
    columns_.reset();
    open_ = false;  // the statement gave no rows: the recordset stays closed, as ADO leaves it
    return;
  }
  // A re-run keeps its Field objects, so that references callers hold stay valid.
  if (!rerun || source_->Columns().size() != columns().size()) {
    fields_.fields_.clear();
    // A provider that keeps its column descriptions shares them: no copy of every name per execution.
    columns_ = source_->SharedColumns();
    if (!columns_) columns_ = std::make_shared<const std::vector<ColumnInfo>>(source_->Columns());
    // Each Field points into *columns_ and back at this recordset, so columns_ must not be
    // replaced without rebuilding the fields.
    for (size_t i = 0; i < columns_->size(); ++i) fields_.fields_.push_back(Field(this, &(*columns_)[i], i));
  }
  open_ = true;
  moved_ = false;
  keyset_ = !(CursorType == adOpenForwardOnly || CursorType == adOpenUnspecified);
  // Forward-only is streamed without exception. Other cursors are streamed only when the source
  // can rewind, because a move backwards has to read the rows again; otherwise they are read in
  // now.
  streamed_ = !keyset_ || source_->CanRewind();
  passed_ = 0;
  count_ = -1;
  if (streamed_) {
    FetchStreamed();
  } else {
    MaterializeRest();
    pos_ = 0;
  }
}

void Recordset::DropAhead() {
  for (auto& r : ahead_) ClearRow(r);
  ahead_.clear();
}

// Makes the next row current. Rows in ahead_ were read before what the source gives next, so they
// are used up first to keep the order.
void Recordset::FetchStreamed() {
  if (!ahead_.empty()) {
    // Moving a vector over current_ would drop its VARIANTs without releasing them.
    ClearRow(current_);
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    eof_ = false;
    return;
  }
  eof_ = !source_->Next(current_);
  if (eof_) ClearRow(current_);
}

void Recordset::ReadAll() {
  // Saved first, because MaterializeRest sets pos_ to 0. With 3 rows passed, pos_ becomes 3, the
  // same row by number; if the second read finds only 2 rows, it becomes 2, which is EOF.
  const long at = passed_;
  ClearRow(current_);
  DropAhead();
  source_->Rewind();
  // Must be false before MaterializeRest, which would otherwise call ReadAll again without end.
  streamed_ = false;
  eof_ = true;
  MaterializeRest();
  pos_ = std::min<long>(at, static_cast<long>(view_.size()));
}

// Reads the remaining rows in, preferring the provider's store, and resets view_ to every row in
// order with pos_ on the first. A streamed keyset is sent to ReadAll, which starts over so that
// rows already passed are included.
void Recordset::MaterializeRest() {
  if (streamed_ && keyset_) {
    ReadAll();
    pos_ = 0;
    return;
  }
  if (streamed_) {
    // The current row has already left the source, so it goes in ahead of the rest. Rows passed
    // earlier are not recovered.
    if (!eof_) rows_.push_back(std::move(current_));
    current_.clear();
    std::vector<VARIANT> row;
    while (source_->Next(row)) rows_.push_back(std::move(row)), row.clear();
    streamed_ = false;
    eof_ = true;
  } else if (!(store_ = source_->ReadRest())) {
    std::vector<VARIANT> row;
    while (source_->Next(row)) rows_.push_back(std::move(row)), row.clear();
  }
  view_.resize(ReadInRows());
  for (size_t i = 0; i < view_.size(); ++i) view_[i] = i;
  pos_ = 0;
}

// Must come before any step that uses pos_ or view_, as these are not kept while streaming. Does
// nothing once the rows are read in.
void Recordset::LeaveStreaming() {
  if (!streamed_) return;
  if (!keyset_) throw ComError(adErrFeatureNotAvailable, u"Rowset does not support fetching backward.");
  try {
    ReadAll();
  } catch (const ComError& e) {
    Fail(e);
  }
}

void Recordset::Close() {
  RequireOpen();
  DropPending();
  ClearRows();
  // The source is released before the results it came from, and the fields before the columns they
  // point into.
  source_.reset();
  results_.reset();
  fields_.fields_.clear();
  columns_.reset();
  open_ = false;
}

bool Recordset::IsEOF() const {
  RequireOpen();
  // The size is cast to a signed type because pos_ may be -1, which would compare as a huge number
  // against size_t and look like EOF.
  return streamed_ ? eof_ : pos_ >= static_cast<long>(view_.size());
}

bool Recordset::IsBOF() const {
  RequireOpen();
  // While streaming there is no position before the first row, so BOF is reported only for a
  // result that was empty from the start.
  return streamed_ ? (eof_ && !moved_) : (pos_ < 0 || view_.empty());
}

void Recordset::MoveNext() {
  RequireOpen();
  DropPending();
  if (IsEOF()) NoCurrent();
  if (streamed_) {
    moved_ = true;
    // Counted before the fetch, so at EOF passed_ equals the number of rows and ReadAll can return
    // to that position.
    ++passed_;
    try {
      FetchStreamed();
    } catch (const ComError& e) {
      // After a failed read there is no current row, so the position becomes EOF and Cell refuses
      // to read.
      eof_ = true;
      Fail(e);
    }
  } else {
    ++pos_;
  }
}

void Recordset::MovePrevious() {
  RequireOpen();
  DropPending();
  // Also refuses forward-only cursors. From EOF of a streamed 5-row keyset, pos_ becomes 5 here
  // and 4 below, the last row; from the first row it goes to -1, which is BOF.
  LeaveStreaming();
  if (IsBOF()) NoCurrent();
  --pos_;
}

void Recordset::MoveLast() {
  RequireOpen();
  DropPending();
  LeaveStreaming();
  pos_ = static_cast<long>(view_.size()) - 1;
}

void Recordset::MoveFirst() {
  RequireOpen();
  DropPending();
  if (!streamed_) {
    pos_ = 0;
    return;
  }
  if (!moved_) return;  // still on the first row
  if (keyset_) {
    try {
      // Rows read ahead belong to the old position; left in place they would come out before the
      // first row of the rewound source.
      DropAhead();
      source_->Rewind();
      passed_ = 0;
      moved_ = false;
      FetchStreamed();
    } catch (const ComError& e) {
      eof_ = true;
      Fail(e);
    }
    return;
  }
  // A recordset from NextRecordset has no Runner, and running the execution again would give its
  // first result set, not this one.
  if (!firstSet_) throw ComError(adErrFeatureNotAvailable, u"Rowset position cannot be restarted.");
  // A forward-only rowset starts again by running its source again.
  try {
    // The old source is released before its results are replaced. Attach is told of the re-run and
    // keeps the Field objects if the column count is the same.
    source_.reset();
    results_ = run_();
    Attach(results_->NextRowSource(), true);
  } catch (const ComError& e) {
    Fail(e);
  }
}

LONG Recordset::RecordCount() const {
  RequireOpen();
  if (!streamed_) return static_cast<LONG>(view_.size());
  if (!keyset_) return -1;
  // The provider is asked once; moves and a rewind keep the number.
  if (count_ >= 0) return count_;
  // Counting changes nothing a caller sees, so it may happen in a const call.
  auto* self = const_cast<Recordset*>(this);
  try {
    // When this succeeds the recordset is no longer streamed and view_ holds the exact count.
    // Otherwise the provider counts, and if it answers -1 all rows are read in instead.
    if (self->ReadInIfFew()) return static_cast<LONG>(view_.size());
    self->count_ = self->source_->CountRows();
    if (count_ < 0) {
      self->LeaveStreaming();
      return static_cast<LONG>(view_.size());
    }
  } catch (const ComError& e) {
    self->Fail(e);
  }
  return count_;
}

bool Recordset::ReadInIfFew() {
  // Valid only on the first row with nothing read ahead; otherwise passed rows would be missing
  // from the count or ahead_ filled twice.
  if (moved_ || eof_ || !ahead_.empty()) return false;
  // A look-up's few rows are read in whole: cheaper than running the query again to count them.
  // Past that, the rows read ahead wait for the moves and the provider counts.
  constexpr size_t kFew = 64;
  std::vector<VARIANT> row;
  try {
    while (ahead_.size() <= kFew && source_->Next(row)) ahead_.push_back(std::move(row)), row.clear();
  } catch (...) {
    ClearRow(row);
    DropAhead();
    throw;
  }
  // The loop reads up to 65 rows beyond the current one. With 64 it found the end, and the 65 rows
  // in total are read in; with 65 there may be more, so they stay in ahead_ for FetchStreamed.
  if (ahead_.size() > kFew) return false;
  rows_.push_back(std::move(current_));
  current_.clear();
  for (auto& r : ahead_) rows_.push_back(std::move(r));
  ahead_.clear();
  streamed_ = false;
  eof_ = true;
  view_.resize(rows_.size());
  for (size_t i = 0; i < view_.size(); ++i) view_[i] = i;
  pos_ = 0;
  return true;
}

ado::Fields& Recordset::Fields() {
  RequireOpen();
  return fields_;
}

const VARIANT& Recordset::Cell(size_t column) const {
  RequireOpen();
  // While adding, fields show the pending row, whatever the position is.
  if (adding_) return pending_[column];
  if (streamed_) {
    if (eof_) NoCurrent();
    return current_[column];
  }
  if (pos_ < 0 || pos_ >= static_cast<long>(view_.size())) NoCurrent();
  const size_t row = view_[static_cast<size_t>(pos_)];
  const size_t stored = StoredRows();
  // Row numbers continue from the store into rows_: with 10 stored rows, number 10 is rows_[0].
  if (row >= stored) return rows_[row - stored][column];
  // Values of one stored row are kept as they are made, so reading a field twice converts it once.
  // Going to another row releases them, which ends the references Cell gave out.
  if (row != loadedRow_) {
    DropLoaded();
    loaded_.resize(columns().size());
    for (auto& v : loaded_) VariantInit(&v);
    isLoaded_.assign(columns().size(), false);
    loadedRow_ = row;
  }
  if (!isLoaded_[column]) {
    // Read overwrites without clearing, so it may only fill a slot that is still empty; isLoaded_
    // guards this.
    store_->Read(row, column, &loaded_[column]);
    isLoaded_[column] = true;
  }
  return loaded_[column];
}

void Recordset::DropLoaded() const {
  for (auto& v : loaded_) VariantClear(&v);
  // Matches no row number, so row 0 of a later result is not taken for the one dropped here.
  loadedRow_ = SIZE_MAX;
}

const VARIANT& Recordset::RowValue(size_t row, size_t column, VARIANT& scratch) const {
  const size_t stored = StoredRows();
  if (row >= stored) return rows_[row - stored][column];
  // Cleared because Read does not do so. The caller must pass an initialised VARIANT and clear it
  // at the end; for a stored row the returned reference holds only until `scratch` is used again.
  VariantClear(&scratch);
  store_->Read(row, column, &scratch);
  return scratch;
}

void Recordset::AddNew() {
  RequireOpen();
  if ((streamed_ && !keyset_) || LockType == adLockReadOnly || LockType == adLockUnspecified || baseTable_.empty()) NotUpdatable();
  // All rows are read in first because Update appends to rows_ and view_. A second AddNew then
  // discards the first pending row.
  LeaveStreaming();
  DropPending();
  pending_.resize(columns().size());
  // VT_EMPTY marks a column as not set, which Update tells apart from an explicit VT_NULL.
  for (auto& v : pending_) VariantInit(&v);
  adding_ = true;
}

VARIANT& Recordset::PendingCell(size_t column) {
  RequireOpen();
  if (!adding_) NotUpdatable();
  return pending_[column];
}

void Recordset::DropPending() {
  for (auto& v : pending_) VariantClear(&v);
  pending_.clear();
  adding_ = false;
}

void Recordset::CancelUpdate() {
  RequireOpen();
  DropPending();
}

void Recordset::Update() {
  RequireOpen();
  if (!adding_) return;
  // Names, markers and parameters grow in step, so each "?" takes its own value. With only Name
  // and Note set in table T, the text is INSERT INTO [T] ([Name], [Note]) VALUES (?, ?).
  std::u16string names, markers;
  std::vector<BoundParameter> params;
  for (size_t i = 0; i < columns().size(); ++i) {
    if (pending_[i].vt == VT_EMPTY) continue;  // left to the column's default
    if (!params.empty()) names += u", ", markers += u", ";
    names += u"[" + columns()[i].name + u"]";
    markers += u"?";
    BoundParameter b;
    b.name = columns()[i].name;
    b.type = columns()[i].type;
    // Points into pending_, which must not be resized or moved until the execution is finished.
    b.value = &pending_[i];
    params.push_back(std::move(b));
  }
  const std::u16string sql = params.empty() ? u"INSERT INTO [" + baseTable_ + u"] DEFAULT VALUES"
                                            : u"INSERT INTO [" + baseTable_ + u"] (" + names + u") VALUES (" + markers + u")";
  try {
    ExecOptions o;
    o.timeoutSeconds = conn_->CommandTimeout;
    auto results = conn_->session().Execute(sql, params, o);
    std::vector<VARIANT> ignored;
    // Fetching to the end makes the provider run every statement of the execution, so a late
    // failure is still raised here.
    while (auto src = results->NextRowSource())
      while (src->Next(ignored)) {}
    ClearRow(ignored);
  } catch (const ComError& e) {
    Fail(e);  // the row stays pending, as ADO leaves it
  }
  // The stored row becomes the current one; empty columns read as NULL.
  for (auto& v : pending_)
    if (v.vt == VT_EMPTY) v.vt = VT_NULL;
  // The row passes to rows_ with its VARIANTs, so pending_ is only emptied, not cleared one by
  // one. It is not read back from the table: a value the database filled in shows as NULL here.
  rows_.push_back(std::move(pending_));
  pending_.clear();
  adding_ = false;
  // The new row is the last one read in: with 10 stored rows and one in rows_, its number is 10.
  view_.push_back(ReadInRows() - 1);
  pos_ = static_cast<long>(view_.size()) - 1;
}

std::shared_ptr<Recordset> Recordset::NextRecordset(LONG* recordsAffected) {
  // The results move on to the new recordset, so a second call on this one returns nullptr;
  // further sets are asked of the recordset returned.
  if (!results_) return nullptr;
  auto next = Recordset::Create();
  next->CursorLocation = CursorLocation;
  next->CursorType = CursorType;
  next->LockType = LockType;
  next->conn_ = conn_;
  next->command_ = command_;
  next->results_ = std::move(results_);
  next->firstSet_ = false;
  // Rows and source of this set are released before the results are asked for the next one.
  ClearRows();
  source_.reset();
  open_ = false;
  try {
    auto src = next->results_->NextRowSource();
    if (recordsAffected) *recordsAffected = next->results_->RecordsAffected();
    // RecordsAffected is passed on even when no result set is left, so the counts of trailing
    // statements still reach the caller.
    if (!src) return nullptr;
    next->Attach(std::move(src));
  } catch (const ComError& e) {
    Fail(e);
  }
  return next;
}

}  // namespace zy::ado
