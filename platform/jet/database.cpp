/*
 * Forwards table and database calls to a shared Store, holding its mutex while the store works. A
 * Table keeps only a raw store pointer and a page number, which is resolved to the table's entry
 * again on each operation. A Database holds a share of the store until Close flushes and releases
 * it.
 */
#include "platform/jet/database.h"

#include "platform/jet/internal/store.h"

namespace zy::jet {

namespace {
// Folds ASCII letters only: 'A' (65) becomes 'a' (97), while accented letters must match exactly.
std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return r;
}
}  // namespace

const std::vector<ColumnDef>& Table::columns() const {
  std::lock_guard lock(store_->mu);
  return store_->ByPage(page_).def.columns;
}

int Table::ColumnIndex(std::u16string_view name) const {
  const auto& cols = columns();
  std::u16string want = Lower(name);
  for (size_t i = 0; i < cols.size(); ++i)
    if (Lower(cols[i].name) == want) return int(i);
  return -1;
}

uint32_t Table::RowCount() const {
  std::lock_guard lock(store_->mu);
  return store_->ByPage(page_).def.numRows;
}

RowId Table::Append(const std::vector<Value>& values) {
  std::lock_guard lock(store_->mu);
  return store_->Append(store_->ByPage(page_), values);
}

RowId Table::Update(RowId id, const std::vector<Value>& values) {
  std::lock_guard lock(store_->mu);
  return store_->Update(store_->ByPage(page_), id, values);
}

void Table::Delete(RowId id) {
  std::lock_guard lock(store_->mu);
  store_->Delete(store_->ByPage(page_), id);
}

std::vector<RowId> Table::Rows() const {
  std::lock_guard lock(store_->mu);
  return store_->Rows(store_->ByPage(page_));
}

std::vector<Value> Table::Read(RowId id) const {
  std::lock_guard lock(store_->mu);
  return store_->Read(store_->ByPage(page_), id);
}

bool Table::Exists(RowId id) const {
  std::lock_guard lock(store_->mu);
  return store_->Exists(store_->ByPage(page_), id);
}

std::unique_ptr<Database> Database::Create(const std::string& path, const std::vector<TableSpec>& schema) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Database>(new Database(Store::Create(path, schema)));
}

std::unique_ptr<Database> Database::Open(const std::string& path) {
  return std::unique_ptr<Database>(new Database(Store::Open(path)));
}

// An exception leaving a destructor would end the process, so a failed flush is dropped here; call
// Close directly to learn of it.
Database::~Database() {
  try {
    Close();
  } catch (...) {
  }
}

const std::string& Database::path() const { return store_->file.path(); }

std::vector<std::u16string> Database::TableNames() const {
  std::lock_guard lock(store_->mu);
  std::vector<std::u16string> out;
  for (auto& t : store_->tables)
    if (t->user()) out.push_back(t->name);
  return out;
}

Table* Database::GetTable(std::u16string_view name) {
  std::lock_guard lock(store_->mu);
  auto* t = store_->Find(name);
  // The store's table entry owns the handle, so callers must not delete it.
  return t ? t->handle.get() : nullptr;
}

uint64_t Database::FileBytes() const {
  std::lock_guard lock(store_->mu);
  // Widened before multiplying so that a large page count does not wrap at 32 bits.
  return uint64_t(store_->file.PageCount()) * kPageSize;
}

void Database::Flush() {
  std::lock_guard lock(store_->mu);
  store_->FlushLocked();
}

void Database::FlushRows() {
  std::lock_guard lock(store_->mu);
  store_->FlushLocked(false);
}

// The setting lives in the shared store, so it applies to other handles on the same file too.
void Database::SetFlushEveryRows(uint32_t n) {
  std::lock_guard lock(store_->mu);
  store_->flushEvery = n;
}

void Database::Close() {
  // Makes a second Close, or the destructor after Close, do nothing.
  if (!store_) return;
  {
    std::lock_guard lock(store_->mu);
    store_->FlushLocked();
  }
  // Runs after the lock's scope ends, because dropping the last share destroys the mutex. If the
  // flush throws, this is skipped and Close can be called again.
  store_.reset();
}

}  // namespace zy::jet
