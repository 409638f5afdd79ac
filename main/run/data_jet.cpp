// The backup side of the data: the run's Jet database and its tables through the engine's
// DAO-shaped calls. Each failing call becomes a RunFailure with the DAO number and description.
#include <iterator>
#include <utility>
#include <vector>

#include "main/run/data.h"
#include "main/run/logging.h"
#include "main/run/vbrt.h"
#include "platform/base/text.h"
#include "platform/jet/dao.h"

namespace zy::mainrun {
namespace {

namespace dao = jet::dao;

void Check(HRESULT hr, const char* source) {
  if (SUCCEEDED(hr)) return;
  const dao::ErrorInfo& e = dao::LastError();
  const int32_t number = e.number != 0 ? e.number : hr;
  // The run ends at its next line, whoever catches this failure.
  if (Module1::IsDiskFullError(number)) Module1::NoteDiskFull(ToU8(e.description));
  throw RunFailure(number, ToU8(e.description), source);
}

[[noreturn]] void Closed() {
  throw RunFailure(dao::kErrObjectInvalid, "Object invalid or no longer set.", "DAO.Recordset");
}

}  // namespace

struct BackupDatabase::Impl {
  std::unique_ptr<dao::Database> db;
};

struct TargetTable::Impl {
  std::unique_ptr<dao::Recordset> rs;
  // The fields a row named, in the order it named them: the next row names the same ones in the
  // same order, so a name is compared with the one expected before it is looked up.
  mutable std::vector<std::pair<std::string, dao::Field*>> named;
  mutable size_t next = 0;
  static constexpr size_t kNamed = 256;
  dao::Recordset& Open() const {
    if (!rs) Closed();
    return *rs;
  }
  dao::Field& Field(const std::string& name) const {
    dao::Recordset& r = Open();
    if (next < named.size() && named[next].first == name) return *named[next++].second;
    dao::Field& f = Lookup(r, name);
    if (next >= kNamed) return f;
    if (next >= named.size()) named.resize(next + 1);
    named[next++] = {name, &f};
    return f;
  }
  dao::Field& Lookup(dao::Recordset& r, const std::string& name) const {
    // Column names are short ASCII texts: looked up as they are, without a converted copy per value.
    char16_t buf[64];
    bool ascii = name.size() <= std::size(buf);
    for (size_t i = 0; ascii && i < name.size(); ++i) {
      ascii = static_cast<unsigned char>(name[i]) < 0x80;
      buf[i] = static_cast<char16_t>(name[i]);
    }
    dao::Field* f = ascii ? r.Fields(std::u16string_view(buf, name.size())) : r.Fields(ToU16(name));
    if (f == nullptr) Check(dao::DaoHResult(dao::kErrItemNotFound), "DAO.Fields");
    return *f;
  }
};

BackupDatabase::BackupDatabase() : impl_(std::make_unique<Impl>()) {}
BackupDatabase::~BackupDatabase() {
  if (impl_->db) impl_->db->Close();
}

std::unique_ptr<BackupDatabase> BackupDatabase::Open(const std::string& path) {
  std::unique_ptr<BackupDatabase> d(new BackupDatabase());
  Check(dao::DBEngine::OpenDatabase(ToU16(path), &d->impl_->db), "DAO.Workspace");
  return d;
}

void BackupDatabase::Close() {
  if (!impl_->db) return;
  auto db = std::move(impl_->db);
  Check(db->Close(), "DAO.Database");
}

std::unique_ptr<TargetTable> BackupDatabase::OpenRecordset(const std::string& table) {
  if (!impl_->db) Closed();
  std::unique_ptr<TargetTable> r(new TargetTable());
  Check(impl_->db->OpenRecordset(ToU16(table), &r->impl_->rs), "DAO.Database");
  return r;
}

TargetTable::TargetTable() : impl_(std::make_unique<Impl>()) {}
TargetTable::~TargetTable() {
  if (impl_->rs) impl_->rs->Close();
}

int32_t TargetTable::RecordCount() const { return impl_->Open().RecordCount(); }
bool TargetTable::IsEOF() const { return impl_->Open().Eof(); }
void TargetTable::MoveFirst() {
  impl_->next = 0;
  Check(impl_->Open().MoveFirst(), "DAO.Recordset");
}
void TargetTable::MoveNext() {
  impl_->next = 0;
  Check(impl_->Open().MoveNext(), "DAO.Recordset");
}
void TargetTable::Delete() { Check(impl_->Open().Delete(), "DAO.Recordset"); }
void TargetTable::AddNew() {
  impl_->next = 0;
  Check(impl_->Open().AddNew(), "DAO.Recordset");
}
void TargetTable::Edit() {
  impl_->next = 0;
  Check(impl_->Open().Edit(), "DAO.Recordset");
}
void TargetTable::SetValue(const std::string& column, const VARIANT& value) {
  Check(impl_->Field(column).PutValue(value), "DAO.Field");
}
void TargetTable::CopyValue(const std::string& column, const SourceRecordset& source, const std::string& sourceColumn) {
  // The source value is read first, as in SetValue(column, source.Value(sourceColumn)): a missing
  // source column is the failure reported even when the target column is missing too.
  const VARIANT& value = source.Cell(sourceColumn);
  Check(impl_->Field(column).PutValue(value), "DAO.Field");
}
Var TargetTable::Value(const std::string& column) const {
  Var v;
  Check(impl_->Field(column).GetValue(v.get()), "DAO.Field");
  return v;
}
void TargetTable::AppendChunk(const std::string& column, const uint8_t* data, size_t size) {
  Check(impl_->Field(column).AppendChunk(std::span<const uint8_t>(data, size)), "DAO.Field");
}
void TargetTable::ReserveChunks(const std::string& column, uint64_t size) {
  Check(impl_->Field(column).ReserveChunks(size), "DAO.Field");
}
uint64_t TargetTable::DatabaseFileBytes() const { return impl_->rs ? impl_->rs->DatabaseFileBytes() : 0; }
void TargetTable::Update() { Check(impl_->Open().Update(), "DAO.Recordset"); }
void TargetTable::CancelUpdate() { Check(impl_->Open().CancelUpdate(), "DAO.Recordset"); }
void TargetTable::Close() {
  if (!impl_->rs) return;
  impl_->named.clear();
  impl_->next = 0;
  auto rs = std::move(impl_->rs);
  Check(rs->Close(), "DAO.Recordset");
}

}  // namespace zy::mainrun
