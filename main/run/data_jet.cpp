// The backup side of the data: the run's Jet database and its tables, with the engine's value
// conversions as field assignments make them.
#include <cmath>
#include <cstring>

#include "main/run/data.h"
#include "main/run/vbrt.h"
#include "platform/base/text.h"
#include "platform/jet/database.h"

namespace zy::mainrun {
namespace {

constexpr int32_t kErrNoCurrentRecord = 3021;
constexpr int32_t kErrItemNotFound = 3265;
constexpr int32_t kErrConversion = 3421;
constexpr int32_t kErrFieldTooSmall = 3163;
constexpr int32_t kErrNoTable = 3078;
constexpr int32_t kErrNotDatabase = 3343;
constexpr int32_t kErrUpdateWithoutAddNew = 3020;
constexpr int32_t kErrIo = 3051;

RunFailure FromJet(const jet::JetError& e) {
  int32_t n = kErrIo;
  switch (e.code()) {
    case jet::ErrorCode::NotJet:
    case jet::ErrorCode::Corrupt: n = kErrNotDatabase; break;
    case jet::ErrorCode::NotFound: n = kErrItemNotFound; break;
    case jet::ErrorCode::TypeMismatch: n = kErrConversion; break;
    case jet::ErrorCode::Overflow: n = kErrOverflow; break;
    case jet::ErrorCode::TooLong:
    case jet::ErrorCode::RecordTooLarge: n = kErrFieldTooSmall; break;
    case jet::ErrorCode::NoCurrentRow: n = kErrNoCurrentRecord; break;
    default: break;
  }
  return RunFailure(n, e.what(), "DAO.Field");
}

template <class F>
auto Jet(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const jet::JetError& e) {
    throw FromJet(e);
  } catch (const std::exception& e) {
    throw RunFailure(kErrIo, e.what(), "DAO.Database");
  }
}

VARIANT Changed(const VARIANT* in, VARTYPE vt) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, in, 0, vt);
  if (hr == DISP_E_OVERFLOW) throw RunFailure(kErrOverflow, "Overflow", "DAO.Field");
  if (FAILED(hr)) throw RunFailure(kErrConversion, "Data type conversion error.", "DAO.Field");
  return out;
}

// A field value for a column of the given type, converted as the engine converts an assignment.
jet::Value ToJet(const Var& value, const jet::ColumnDef& column) {
  const jet::ColumnType type = column.type();
  const VARIANT* v = value.get();
  if (v->vt == VT_NULL || v->vt == VT_EMPTY) return std::monostate{};
  switch (type) {
    case jet::ColumnType::Boolean: {
      VARIANT o = Changed(v, VT_BOOL);
      return o.boolVal != VARIANT_FALSE;
    }
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long: {
      VARIANT o = Changed(v, VT_I4);
      const int64_t n = o.lVal;
      const bool fits = type == jet::ColumnType::Byte      ? (n >= 0 && n <= 255)
                        : type == jet::ColumnType::Integer ? (n >= -32768 && n <= 32767)
                                                           : true;
      if (!fits) throw RunFailure(kErrOverflow, "Overflow", "DAO.Field");
      return n;
    }
    case jet::ColumnType::Currency: {
      VARIANT o = Changed(v, VT_CY);
      return jet::Currency{o.cyVal.int64};
    }
    case jet::ColumnType::Single:
    case jet::ColumnType::Double: {
      VARIANT o = Changed(v, VT_R8);
      return o.dblVal;
    }
    case jet::ColumnType::DateTime: {
      VARIANT o = Changed(v, VT_DATE);
      return jet::DateTime{o.date};
    }
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: {
      std::u16string s;
      if (v->vt == VT_BSTR) {
        s.assign(v->bstrVal, SysStringLen(v->bstrVal));
      } else {
        VARIANT o = Changed(v, VT_BSTR);
        s.assign(o.bstrVal, SysStringLen(o.bstrVal));
        VariantClear(&o);
      }
      if (type == jet::ColumnType::Text && column.textChars() > 0 && s.size() > column.textChars())
        throw RunFailure(kErrFieldTooSmall,
                         "The field is too small to accept the amount of data you attempted to add.", "DAO.Field");
      return s;
    }
    case jet::ColumnType::Ole: {
      if (v->vt == (VT_ARRAY | VT_UI1) && v->parray != nullptr) {
        void* data = nullptr;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v->parray, 1, &lo);
        SafeArrayGetUBound(v->parray, 1, &hi);
        SafeArrayAccessData(v->parray, &data);
        jet::Bytes b(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (hi - lo + 1));
        SafeArrayUnaccessData(v->parray);
        return b;
      }
      throw RunFailure(kErrConversion, "Data type conversion error.", "DAO.Field");
    }
  }
  throw RunFailure(kErrConversion, "Data type conversion error.", "DAO.Field");
}

Var FromJetValue(const jet::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return Var::Null();
  if (auto* b = std::get_if<bool>(&v)) return Var::Bool(*b);
  if (auto* i = std::get_if<int64_t>(&v)) return Var::I4(static_cast<int32_t>(*i));
  if (auto* d = std::get_if<double>(&v)) return Var::Double(*d);
  if (auto* c = std::get_if<jet::Currency>(&v)) return Var::Double(static_cast<double>(c->raw) / 10000.0);
  if (auto* t = std::get_if<jet::DateTime>(&v)) return Var::Date(t->days);
  if (auto* s = std::get_if<std::u16string>(&v)) return Var::Text(ToU8(*s));
  const auto& bytes = std::get<jet::Bytes>(v);
  Var r;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(sa);
  r.get()->vt = VT_ARRAY | VT_UI1;
  r.get()->parray = sa;
  return r;
}

}  // namespace

struct BackupDatabase::Impl {
  std::unique_ptr<jet::Database> db;
};

struct TargetTable::Impl {
  jet::Database* db = nullptr;
  jet::Table* table = nullptr;
  std::vector<jet::RowId> rows;
  size_t cursor = 0;
  enum class Mode { None, Add, Edit } mode = Mode::None;
  std::vector<jet::Value> pending;

  int Column(const std::string& name) const {
    if (table == nullptr) throw RunFailure(kErrNoCurrentRecord, "Object is closed.", "DAO.Recordset");
    const int i = table->ColumnIndex(ToU16(name));
    if (i < 0) throw RunFailure(kErrItemNotFound, "Item not found in this collection.", "DAO.Fields");
    return i;
  }
  void Reload() {
    rows = Jet([&] { return table->Rows(); });
    cursor = 0;
  }
  const jet::RowId& Current() const {
    if (cursor >= rows.size()) throw RunFailure(kErrNoCurrentRecord, "No current record.", "DAO.Recordset");
    return rows[cursor];
  }
};

BackupDatabase::BackupDatabase() : impl_(std::make_unique<Impl>()) {}
BackupDatabase::~BackupDatabase() {
  try {
    if (impl_->db) impl_->db->Close();
  } catch (...) {
  }
}

std::unique_ptr<BackupDatabase> BackupDatabase::Open(const std::string& path) {
  std::unique_ptr<BackupDatabase> d(new BackupDatabase());
  d->impl_->db = Jet([&] { return jet::Database::Open(path); });
  // Rows reach the file as they are stored, so a run that ends early leaves them readable.
  Jet([&] {
    d->impl_->db->SetFlushEveryRows(200);
    return 0;
  });
  return d;
}

std::unique_ptr<TargetTable> BackupDatabase::OpenRecordset(const std::string& table) {
  jet::Table* t = Jet([&] { return impl_->db->GetTable(ToU16(table)); });
  if (t == nullptr)
    throw RunFailure(kErrNoTable, "The database engine cannot find the input table '" + table + "'.", "DAO.Database");
  std::unique_ptr<TargetTable> r(new TargetTable());
  r->impl_->db = impl_->db.get();
  r->impl_->table = t;
  r->impl_->Reload();
  return r;
}

TargetTable::TargetTable() : impl_(std::make_unique<Impl>()) {}
TargetTable::~TargetTable() {
  try {
    Close();
  } catch (...) {
  }
}

int32_t TargetTable::RecordCount() const {
  if (impl_->table == nullptr) throw RunFailure(kErrNoCurrentRecord, "Object is closed.", "DAO.Recordset");
  return static_cast<int32_t>(Jet([&] { return impl_->table->RowCount(); }));
}
bool TargetTable::IsEOF() const { return impl_->cursor >= impl_->rows.size(); }
void TargetTable::MoveFirst() {
  if (impl_->table == nullptr) throw RunFailure(kErrNoCurrentRecord, "Object is closed.", "DAO.Recordset");
  impl_->Reload();
}
void TargetTable::MoveNext() {
  if (impl_->cursor >= impl_->rows.size()) throw RunFailure(kErrNoCurrentRecord, "No current record.", "DAO.Recordset");
  ++impl_->cursor;
}
void TargetTable::Delete() {
  const jet::RowId id = impl_->Current();
  Jet([&] {
    impl_->table->Delete(id);
    return 0;
  });
}
void TargetTable::AddNew() {
  if (impl_->table == nullptr) throw RunFailure(kErrNoCurrentRecord, "Object is closed.", "DAO.Recordset");
  impl_->pending.assign(impl_->table->columns().size(), std::monostate{});
  impl_->mode = Impl::Mode::Add;
}
void TargetTable::Edit() {
  const jet::RowId id = impl_->Current();
  impl_->pending = Jet([&] { return impl_->table->Read(id); });
  impl_->mode = Impl::Mode::Edit;
}
void TargetTable::SetValue(const std::string& column, const Var& value) {
  const int i = impl_->Column(column);
  if (impl_->mode == Impl::Mode::None)
    throw RunFailure(kErrUpdateWithoutAddNew, "Update or CancelUpdate without AddNew or Edit.", "DAO.Field");
  impl_->pending[static_cast<size_t>(i)] = ToJet(value, impl_->table->columns()[static_cast<size_t>(i)]);
}
Var TargetTable::Value(const std::string& column) const {
  const int i = impl_->Column(column);
  if (impl_->mode != Impl::Mode::None) return FromJetValue(impl_->pending[static_cast<size_t>(i)]);
  const jet::RowId id = impl_->Current();
  return FromJetValue(Jet([&] { return impl_->table->Read(id); })[static_cast<size_t>(i)]);
}
void TargetTable::AppendChunk(const std::string& column, const uint8_t* data, size_t size) {
  const int i = impl_->Column(column);
  if (impl_->mode == Impl::Mode::None)
    throw RunFailure(kErrUpdateWithoutAddNew, "Update or CancelUpdate without AddNew or Edit.", "DAO.Field");
  const jet::ColumnType type = impl_->table->columns()[static_cast<size_t>(i)].type();
  if (type != jet::ColumnType::Ole && type != jet::ColumnType::Memo)
    throw RunFailure(kErrConversion, "Data type conversion error.", "DAO.Field");
  jet::Value& v = impl_->pending[static_cast<size_t>(i)];
  if (!std::holds_alternative<jet::Bytes>(v)) v = jet::Bytes{};
  auto& b = std::get<jet::Bytes>(v);
  b.insert(b.end(), data, data + size);
}
void TargetTable::Update() {
  if (impl_->mode == Impl::Mode::None)
    throw RunFailure(kErrUpdateWithoutAddNew, "Update or CancelUpdate without AddNew or Edit.", "DAO.Recordset");
  const auto mode = impl_->mode;
  impl_->mode = Impl::Mode::None;  // a failed Update drops the pending row
  if (mode == Impl::Mode::Add) {
    Jet([&] { return impl_->table->Append(impl_->pending); });
  } else {
    const jet::RowId id = impl_->Current();
    impl_->rows[impl_->cursor] = Jet([&] { return impl_->table->Update(id, impl_->pending); });
  }
}
void TargetTable::CancelUpdate() { impl_->mode = Impl::Mode::None; }
void TargetTable::Close() {
  if (impl_->table == nullptr) return;
  impl_->table = nullptr;
  impl_->mode = Impl::Mode::None;
  Jet([&] {
    impl_->db->Flush();
    return 0;
  });
}

}  // namespace zy::mainrun
