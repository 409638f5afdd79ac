#include "platform/jet/dao.h"

#include <cmath>
#include <cstring>

#include "platform/base/text.h"

namespace zy::jet::dao {

namespace {

thread_local ErrorInfo tLastError;

std::u16string Describe(LONG number, std::u16string_view arg) {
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

HRESULT Fail(LONG number, std::u16string_view arg = {}) {
  tLastError.number = number;
  tLastError.description = Describe(number, arg);
  return DaoHResult(number);
}

HRESULT FromEngine(const JetError& e, std::u16string_view arg = {}) {
  switch (e.code()) {
    case ErrorCode::NotJet: return Fail(kErrUnrecognizedFormat, arg);
    case ErrorCode::Corrupt: return Fail(kErrCannotOpen, arg);
    case ErrorCode::NotFound: return Fail(kErrFileNotFound, arg);
    case ErrorCode::TypeMismatch: return Fail(kErrConversion);
    case ErrorCode::Overflow: return Fail(kErrNumericOverflow);
    case ErrorCode::TooLong: return Fail(kErrFieldTooSmall);
    case ErrorCode::RecordTooLarge: return Fail(kErrRecordTooLarge);
    case ErrorCode::NoCurrentRow: return Fail(kErrNoCurrentRecord);
    default: return Fail(kErrCannotOpenFile, arg);
  }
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

HRESULT ChangeType(VARIANT* dst, const VARIANT& src, VARTYPE vt) {
  HRESULT hr = VariantChangeType(dst, &src, 0, vt);
  if (SUCCEEDED(hr)) return S_OK;
  return Fail(hr == DISP_E_OVERFLOW ? kErrNumericOverflow : kErrConversion);
}

struct VariantGuard {
  VARIANT v;
  VariantGuard() { VariantInit(&v); }
  ~VariantGuard() { VariantClear(&v); }
};

std::u16string BstrText(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Bytes of a byte array (VT_ARRAY|VT_UI1), or false.
bool ArrayBytes(const VARIANT& v, Bytes& out) {
  const VARIANT* p = &v;
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  SAFEARRAY* sa = nullptr;
  if (p->vt == (VT_ARRAY | VT_UI1)) sa = p->parray;
  else if (p->vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && p->pparray) sa = *p->pparray;
  else return false;
  out.clear();
  if (!sa) return true;
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) return false;
  void* data = nullptr;
  if (hi >= lo) {
    if (FAILED(SafeArrayAccessData(sa, &data))) return false;
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (hi - lo + 1));
    SafeArrayUnaccessData(sa);
  }
  return true;
}

HRESULT BytesToVariant(const uint8_t* p, size_t n, VARIANT* out) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(n));
  if (!sa) return E_OUTOFMEMORY;
  if (n) {
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    std::memcpy(data, p, n);
    SafeArrayUnaccessData(sa);
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = sa;
  return S_OK;
}

Bytes TextBytes(const std::u16string& s) {
  Bytes b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = uint8_t(s[i]);
    b[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return b;
}

// The engine value a VARIANT gives for a column, by the automation conversion rules.
HRESULT ToEngine(const ColumnDef& c, const VARIANT& in, Value* out) {
  const VARIANT* src = &in;
  if (src->vt == (VT_VARIANT | VT_BYREF) && src->pvarVal) src = src->pvarVal;
  if (src->vt == VT_NULL || src->vt == VT_EMPTY) {
    *out = c.type() == ColumnType::Boolean ? Value(false) : Value();  // a Yes/No column holds no NULL
    return S_OK;
  }
  VariantGuard t;
  HRESULT hr;
  switch (c.type()) {
    case ColumnType::Boolean:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_BOOL))) return hr;
      *out = t.v.boolVal != 0;
      return S_OK;
    case ColumnType::Byte:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_UI1))) return hr;
      *out = int64_t(t.v.bVal);
      return S_OK;
    case ColumnType::Integer:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_I2))) return hr;
      *out = int64_t(t.v.iVal);
      return S_OK;
    case ColumnType::Long:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_I4))) return hr;
      *out = int64_t(t.v.lVal);
      return S_OK;
    case ColumnType::Currency:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_CY))) return hr;
      *out = Currency{t.v.cyVal.int64};
      return S_OK;
    case ColumnType::Single:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_R4))) return hr;
      *out = double(t.v.fltVal);
      return S_OK;
    case ColumnType::Double:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_R8))) return hr;
      *out = t.v.dblVal;
      return S_OK;
    case ColumnType::DateTime:
      if (FAILED(hr = ChangeType(&t.v, *src, VT_DATE))) return hr;
      *out = DateTime{t.v.date};
      return S_OK;
    case ColumnType::Text:
    case ColumnType::Memo: {
      if (FAILED(hr = ChangeType(&t.v, *src, VT_BSTR))) return hr;
      std::u16string s = BstrText(t.v.bstrVal);
      if (c.type() == ColumnType::Text && s.size() > c.textChars()) return Fail(kErrFieldTooSmall);
      *out = std::move(s);
      return S_OK;
    }
    case ColumnType::Ole: {
      Bytes b;
      if (ArrayBytes(*src, b)) *out = std::move(b);
      else if (src->vt == VT_BSTR) *out = TextBytes(BstrText(src->bstrVal));
      else return Fail(kErrConversion);
      return S_OK;
    }
  }
  return Fail(kErrInvalidFieldType);
}

HRESULT ToVariant(const ColumnDef& c, const Value& v, VARIANT* out) {
  VariantInit(out);
  if (IsNull(v)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  switch (c.type()) {
    case ColumnType::Boolean: out->vt = VT_BOOL; out->boolVal = std::get<bool>(v) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case ColumnType::Byte: out->vt = VT_UI1; out->bVal = BYTE(std::get<int64_t>(v)); break;
    case ColumnType::Integer: out->vt = VT_I2; out->iVal = SHORT(std::get<int64_t>(v)); break;
    case ColumnType::Long: out->vt = VT_I4; out->lVal = LONG(std::get<int64_t>(v)); break;
    case ColumnType::Currency: out->vt = VT_CY; out->cyVal.int64 = std::get<Currency>(v).raw; break;
    case ColumnType::Single: out->vt = VT_R4; out->fltVal = float(std::get<double>(v)); break;
    case ColumnType::Double: out->vt = VT_R8; out->dblVal = std::get<double>(v); break;
    case ColumnType::DateTime: out->vt = VT_DATE; out->date = std::get<DateTime>(v).days; break;
    case ColumnType::Text:
    case ColumnType::Memo: {
      const auto& s = std::get<std::u16string>(v);
      out->bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      break;
    }
    default:
      if (auto b = std::get_if<Bytes>(&v)) return BytesToVariant(b->data(), b->size(), out);
      return Fail(kErrInvalidFieldType);
  }
  return S_OK;
}

}  // namespace

LONG DaoNumber(HRESULT hr) {
  return (uint32_t(hr) & 0xFFFF0000u) == 0x800A0000u ? LONG(hr & 0xFFFF) : 0;
}

const ErrorInfo& LastError() { return tLastError; }

// ---- Field

const std::u16string& Field::Name() const { return rs_->table_->columns()[index_].name; }

DataTypeEnum Field::Type() const {
  uint8_t t = rs_->table_->columns()[index_].rawType;
  return DataTypeEnum(t);
}

LONG Field::Size() const {
  const ColumnDef& c = rs_->table_->columns()[index_];
  if (c.type() == ColumnType::Text) return c.textChars();
  if (IsLongValueType(c.type())) return 0;
  return c.type() == ColumnType::Boolean ? 1 : FixedSize(c.type());
}

HRESULT Field::GetValue(VARIANT* out) const {
  if (!out) return E_POINTER;
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  return ToVariant(rs_->table_->columns()[index_], (*vals)[index_], out);
}

HRESULT Field::PutValue(const VARIANT& value) {
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (rs_->mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  Value v;
  if (HRESULT hr = ToEngine(rs_->table_->columns()[index_], value, &v); FAILED(hr)) return hr;
  rs_->pending_[index_] = std::move(v);
  return S_OK;
}

HRESULT Field::AppendChunk(std::span<const uint8_t> bytes) {
  if (HRESULT hr = rs_->CheckOpen(); FAILED(hr)) return hr;
  if (rs_->mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  const ColumnDef& c = rs_->table_->columns()[index_];
  Value& v = rs_->pending_[index_];
  if (c.type() == ColumnType::Ole) {
    if (IsNull(v)) v = Bytes();
    Bytes& b = std::get<Bytes>(v);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return S_OK;
  }
  if (c.type() == ColumnType::Memo) {
    if (IsNull(v)) v = std::u16string();
    auto& s = std::get<std::u16string>(v);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
    return S_OK;
  }
  return Fail(kErrInvalidFieldType);
}

HRESULT Field::AppendChunk(const VARIANT& chunk) {
  const ColumnDef& c = rs_->table_->columns()[index_];
  Bytes b;
  if (ArrayBytes(chunk, b)) return AppendChunk(std::span<const uint8_t>(b));
  if (chunk.vt == VT_BSTR) return AppendChunk(std::span<const uint8_t>(TextBytes(BstrText(chunk.bstrVal))));
  if (c.type() != ColumnType::Ole && c.type() != ColumnType::Memo) return Fail(kErrInvalidFieldType);
  return Fail(kErrConversion);
}

HRESULT Field::FieldSize(LONG* out) const {
  if (!out) return E_POINTER;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  const Value& v = (*vals)[index_];
  if (auto b = std::get_if<Bytes>(&v)) *out = LONG(b->size());
  else if (auto s = std::get_if<std::u16string>(&v)) *out = LONG(s->size() * 2);
  else *out = 0;
  return S_OK;
}

HRESULT Field::GetChunk(LONG offset, LONG count, VARIANT* out) const {
  if (!out) return E_POINTER;
  VariantInit(out);
  if (offset < 0 || count < 0) return E_INVALIDARG;
  const ColumnDef& c = rs_->table_->columns()[index_];
  if (!IsLongValueType(c.type())) return Fail(kErrInvalidFieldType);
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = rs_->CurrentValues(&vals); FAILED(hr)) return hr;
  const Value& v = (*vals)[index_];
  if (IsNull(v)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  if (auto b = std::get_if<Bytes>(&v)) {
    size_t from = std::min<size_t>(size_t(offset), b->size());
    size_t n = std::min<size_t>(size_t(count), b->size() - from);
    return BytesToVariant(b->data() + from, n, out);
  }
  const auto& s = std::get<std::u16string>(v);
  size_t from = std::min<size_t>(size_t(offset) / 2, s.size());
  size_t n = std::min<size_t>(size_t(count) / 2, s.size() - from);
  out->bstrVal = SysAllocStringLen(s.data() + from, UINT(n));
  out->vt = VT_BSTR;
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// ---- Recordset

Recordset::Recordset(std::shared_ptr<jet::Database> db, Table* table) : db_(std::move(db)), table_(table) {
  for (size_t i = 0; i < table_->columns().size(); ++i) fields_.emplace_back(new Field(this, i));
  rows_ = table_->Rows();
  bof_ = rows_.empty();
}

Recordset::~Recordset() = default;

HRESULT Recordset::CheckOpen() const { return table_ ? S_OK : Fail(kErrObjectInvalid); }

HRESULT Recordset::CurrentValues(const std::vector<Value>** out) const {
  if (mode_ != dbEditNone) {
    *out = &pending_;
    return S_OK;
  }
  if (onDeleted_) return Fail(kErrRecordDeleted);
  if (bof_ || pos_ >= rows_.size()) return Fail(kErrNoCurrentRecord);
  if (!currentLoaded_) {
    HRESULT hr = Guard([&] {
      current_ = table_->Read(rows_[pos_]);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    currentLoaded_ = true;
  }
  *out = &current_;
  return S_OK;
}

HRESULT Recordset::AddNew() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  pending_.assign(fields_.size(), Value());
  for (size_t i = 0; i < fields_.size(); ++i)
    if (table_->columns()[i].type() == ColumnType::Boolean) pending_[i] = false;
  mode_ = dbEditAdd;
  return S_OK;
}

HRESULT Recordset::Edit() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  const std::vector<Value>* vals = nullptr;
  if (HRESULT hr = CurrentValues(&vals); FAILED(hr)) return hr;
  pending_ = *vals;
  mode_ = dbEditInProgress;
  return S_OK;
}

HRESULT Recordset::Update() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  return Guard([&] {
    if (mode_ == dbEditAdd) {
      RowId id = table_->Append(pending_);
      rows_.push_back(id);  // reachable by moving on; the current record stays where it was
      if (bof_ && rows_.size() == 1) {
        bof_ = false;
        pos_ = 1;  // a recordset opened empty stays at its end
      }
    } else {
      rows_[pos_] = table_->Update(rows_[pos_], pending_);
      currentLoaded_ = false;
    }
    db_->Flush();
    mode_ = dbEditNone;
    pending_.clear();
    return S_OK;
  });
}

HRESULT Recordset::CancelUpdate() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (mode_ == dbEditNone) return Fail(kErrUpdateWithoutAddNew);
  mode_ = dbEditNone;
  pending_.clear();
  return S_OK;
}

HRESULT Recordset::Delete() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (onDeleted_) return Fail(kErrRecordDeleted);
  if (bof_ || pos_ >= rows_.size()) return Fail(kErrNoCurrentRecord);
  return Guard([&] {
    table_->Delete(rows_[pos_]);
    db_->Flush();
    rows_.erase(rows_.begin() + long(pos_));
    onDeleted_ = true;
    currentLoaded_ = false;
    return S_OK;
  });
}

HRESULT Recordset::MoveFirst() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (rows_.empty()) return Fail(kErrNoCurrentRecord);
  pos_ = 0;
  bof_ = onDeleted_ = currentLoaded_ = false;
  return S_OK;
}

HRESULT Recordset::MoveLast() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
  if (rows_.empty()) return Fail(kErrNoCurrentRecord);
  pos_ = rows_.size() - 1;
  bof_ = onDeleted_ = currentLoaded_ = false;
  return S_OK;
}

HRESULT Recordset::MoveNext() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  mode_ = dbEditNone;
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
  onDeleted_ = false;
  currentLoaded_ = false;
  if (bof_) return Fail(kErrNoCurrentRecord);
  if (pos_ == 0) bof_ = true;
  else --pos_;
  return S_OK;
}

bool Recordset::Eof() const { return pos_ >= rows_.size(); }
bool Recordset::Bof() const { return bof_ || rows_.empty(); }

LONG Recordset::RecordCount() const { return table_ ? LONG(table_->RowCount()) : 0; }

HRESULT Recordset::Close() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  HRESULT hr = Guard([&] {
    db_->Flush();
    return S_OK;
  });
  table_ = nullptr;
  db_.reset();
  rows_.clear();
  mode_ = dbEditNone;
  return hr;
}

Field* Recordset::Fields(std::u16string_view name) {
  if (table_) {
    int i = table_->ColumnIndex(name);
    if (i >= 0) return fields_[size_t(i)].get();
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
  if (type != dbOpenTable && type != dbOpenDynaset) return Fail(kErrNotSupported);
  return Guard([&] {
    Table* t = db_->GetTable(name);
    if (!t) return Fail(kErrTableNotFound, name);
    out->reset(new Recordset(db_, t));
    return S_OK;
  });
}

HRESULT Database::Close() {
  if (!db_) return Fail(kErrObjectInvalid);
  HRESULT hr = Guard([&] {
    db_->Flush();
    return S_OK;
  });
  db_.reset();
  return hr;
}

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
