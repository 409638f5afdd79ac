// Making a new database file and opening an existing one: the header page, the catalog, the
// table definitions and usage maps, and the registry that gives one store per file.
#include "platform/jet/internal/store.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/rc4.h"

namespace zy::jet {

namespace {

// Open finds the catalog by this number alone, so Create has to allocate the header, the usage map
// holder and the catalog in that order.
constexpr uint32_t kCatalogPage = 2;
constexpr uint32_t kSystemFlags = 0x80000002u;
constexpr int32_t kTablesContainer = 0x0F000001;
constexpr int32_t kRootContainer = 0x0F000000;
const uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};  // fixed key of the masked header area
constexpr char kMagic[] = "Standard Jet DB";

// Recursive because Create and Open still hold it when they call Register, which locks it again.
// So does the destructor of a Store dropped by an exception in either of them.
std::recursive_mutex gRegistryMu;  // held while a store opens, so one file gets one store
// Keyed by device and inode, so two paths to the same file find the same store. A weak pointer
// does not keep its store alive.
std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<Store>> gRegistry;

std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return r;
}

// Days since 30 December 1899 in UTC. 25569 is the day number of 1 January 1970, so noon of that
// day gives 25569.5.
double NowDays() {
  using namespace std::chrono;
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + secs / 86400.0;
}

// The column order matters: catRow in Create fills the first seven values by position, Id at 0 to
// Flags at 6. Open looks its columns up by name.
TableSpec CatalogSpec() {
  auto col = [](const char16_t* n, ColumnType t, uint16_t size = 0) { return ColumnSpec{n, t, size}; };
  return TableSpec{u"MSysObjects",
                   {col(u"Id", ColumnType::Long), col(u"ParentId", ColumnType::Long),
                    col(u"Name", ColumnType::Text, 255), col(u"Type", ColumnType::Integer),
                    col(u"DateCreate", ColumnType::DateTime), col(u"DateUpdate", ColumnType::DateTime),
                    col(u"Flags", ColumnType::Long), col(u"Connect", ColumnType::Memo),
                    col(u"Database", ColumnType::Memo), col(u"ForeignName", ColumnType::Text, 255),
                    col(u"LvProp", ColumnType::Ole), col(u"Lv", ColumnType::Ole), col(u"LvExtra", ColumnType::Ole),
                    col(u"LvModule", ColumnType::Ole), col(u"RmtInfoLong", ColumnType::Ole)}};
}

// The masking comes last and covers bytes 0x18 to 0x97, so the fields from 0x3C on must already be
// in place. The magic text and the version at 0x14 lie before that range, which lets Open check
// them before it undoes the mask.
void WriteHeader(uint8_t* p) {
  std::memset(p, 0, kPageSize);
  p[1] = 0x01;
  std::memcpy(p + 4, kMagic, sizeof kMagic);
  Put32(p + 0x14, 1);  // Jet 4
  Put16(p + 0x3C, 1252);
  Put32(p + 0x3E, 0);  // no page encryption
  Put16(p + 0x6E, 0x0409);
  PutDouble(p + 0x72, NowDays());
  Rc4Apply(kHeaderKey, sizeof kHeaderKey, p + 0x18, 128);
}

}  // namespace

// An exception must not leave a destructor, so a failed flush is dropped. The store's own lock is
// released before the registry lock is taken, because Create and Open take the two in the opposite
// order.
Store::~Store() {
  try {
    std::lock_guard lock(mu);
    FlushLocked();
  } catch (...) {
  }
  std::lock_guard lock(gRegistryMu);
  auto it = gRegistry.find({file.dev(), file.ino()});
  // Another thread may have opened the file again since the last reference went away. The entry
  // then belongs to a living store and has to stay.
  if (it != gRegistry.end() && it->second.expired()) gRegistry.erase(it);
}

void Store::Register(const std::shared_ptr<Store>& s) {
  std::lock_guard lock(gRegistryMu);
  gRegistry[{s->file.dev(), s->file.ino()}] = s;
}

// Uses the current holder page, or a new one when there is none or the row does not fit. The
// result packs page and slot: page 1, slot 2 gives 0x102. LoadTable splits it the same way, so a
// slot must fit in 8 bits.
uint32_t Store::AddHolderRow(const std::vector<uint8_t>& row) {
  int slot = -1;
  if (holderPage_ != 0) slot = AddRow(file.Mutable(holderPage_, FlushClass::MapHolder), row);
  if (slot < 0) {
    holderPage_ = file.Allocate(FlushClass::MapHolder);
    uint8_t* p = file.Mutable(holderPage_, FlushClass::MapHolder);
    InitDataPage(p, 0);
    slot = AddRow(p, row);
  }
  return (holderPage_ << 8) | uint32_t(slot);
}

// The whole schema is checked before PageFile::Create runs, so a bad one creates no file. The
// catalog rows come after the definitions because a table's Id is the page of its definition.
std::shared_ptr<Store> Store::Create(const std::string& path, const std::vector<TableSpec>& schema) {
  std::vector<TableDef> defs;
  std::map<std::u16string, int> names;
  for (const TableSpec& ts : schema) {
    if (!names.emplace(Lower(ts.name), 0).second || Lower(ts.name) == u"msysobjects")
      throw JetError(ErrorCode::InvalidSchema, "repeated table name");
    defs.push_back(TableDef::FromSpec(ts, false));
  }
  std::lock_guard registryLock(gRegistryMu);
  std::shared_ptr<Store> s(new Store(PageFile::Create(path)));
  std::lock_guard lock(s->mu);
  PageFile& f = s->file;
  WriteHeader(f.Mutable(f.Allocate(FlushClass::Header), FlushClass::Header));
  s->holderPage_ = f.Allocate(FlushClass::MapHolder);  // page 1: the global map, then table maps
  InitDataPage(f.Mutable(s->holderPage_, FlushClass::MapHolder), 0);
  s->AddHolderRow(UsageMap::EmptyRow(kMapRowLen));
  uint32_t catalogPage = f.Allocate(FlushClass::TableDef);
  if (catalogPage != kCatalogPage) throw JetError(ErrorCode::Io, "catalog page misplaced");

  auto addTable = [&](std::u16string name, TableDef def, uint32_t flags, uint32_t firstPage) {
    auto t = std::make_unique<TableState>();
    t->name = std::move(name);
    t->flags = flags;
    def.usedMap = s->AddHolderRow(UsageMap::EmptyRow(kMapRowLen));
    def.freeMap = s->AddHolderRow(UsageMap::EmptyRow(kMapRowLen));
    def.pages = {firstPage};
    t->tdefPage = firstPage;
    t->def = std::move(def);
    t->map = UsageMap::Empty(kMapRowLen);
    t->def.Store(f);
    t->handle.reset(new Table(s.get(), t->name, firstPage));
    s->tables.push_back(std::move(t));
  };
  addTable(u"MSysObjects", TableDef::FromSpec(CatalogSpec(), true), kSystemFlags, catalogPage);
  for (size_t i = 0; i < schema.size(); ++i) addTable(schema[i].name, defs[i], 0, f.Allocate(FlushClass::TableDef));

  TableState& cat = *s->tables[0];
  double now = NowDays();
  auto catRow = [&](int32_t id, int32_t parent, const std::u16string& name, int16_t type, uint32_t flags) {
    std::vector<Value> v(cat.def.columns.size());
    v[0] = int64_t(id);
    v[1] = int64_t(parent);
    v[2] = name;
    v[3] = int64_t(type);
    v[4] = DateTime{now};
    v[5] = DateTime{now};
    // Passes through int32_t to fit a signed Long column: 0x80000002 is stored as -2147483646, and
    // Open casts it back.
    v[6] = int64_t(int32_t(flags));
    s->Append(cat, v);
  };
  catRow(kTablesContainer, kRootContainer, u"Tables", 3, 0);
  catRow(0x0F000002, kRootContainer, u"Databases", 3, 0);
  catRow(0x0F000003, 0x0F000002, u"MSysDb", 2, 0);
  for (auto& t : s->tables) catRow(int32_t(t->tdefPage), kTablesContainer, t->name, 1, t->flags);
  s->FlushLocked();
  Register(s);
  return s;
}

// Follows the definition's usedMap address to the row with the page map: 0x102 means row 2 on page
// 1. The address comes from the file, so page type and row are checked before use.
std::unique_ptr<Store::TableState> Store::LoadTable(const std::u16string& name, uint32_t flags, uint32_t tdefPage) {
  auto t = std::make_unique<TableState>();
  t->name = name;
  t->flags = flags;
  t->tdefPage = tdefPage;
  t->def = TableDef::Load(file, tdefPage);
  std::vector<uint8_t> page(kPageSize);
  file.Read(t->def.usedMap >> 8, page.data());
  RowExtent e;
  if (page[0] != kPageData || !FindRow(page.data(), uint16_t(t->def.usedMap & 0xFF), e))
    throw JetError(ErrorCode::Corrupt, "usage map pointer damaged");
  t->map = UsageMap::Load(file, page.data() + e.start, e.length);
  if (!t->map.pages().empty()) t->lastData = *t->map.pages().rbegin();
  t->handle.reset(new Table(this, name, tdefPage));
  return t;
}

// The registry lock is held from the lookup to Register, so two threads opening one file share a
// store. If stat fails, PageFile::Open deals with the path.
std::shared_ptr<Store> Store::Open(const std::string& path) {
  std::lock_guard registryLock(gRegistryMu);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    auto it = gRegistry.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    if (it != gRegistry.end())
      if (auto live = it->second.lock()) return live;
  }
  std::shared_ptr<Store> s(new Store(PageFile::Open(path)));
  std::lock_guard lock(s->mu);
  PageFile& f = s->file;
  auto notJet = [&](const std::string& why) { throw JetError(ErrorCode::NotJet, "not a Jet 4 database (" + why + "): '" + path + "'"); };
  if (f.PageCount() < 1) notJet("too short");
  std::vector<uint8_t> p(kPageSize);
  f.Read(0, p.data());
  if (p[0] != 0 || std::memcmp(p.data() + 4, kMagic, sizeof kMagic) != 0) notJet("no database header");
  if (Get32(p.data() + 0x14) != 1) notJet("unsupported version");
  if (f.PageCount() < 3) throw JetError(ErrorCode::Corrupt, "database file truncated: '" + path + "'");
  Rc4Apply(kHeaderKey, sizeof kHeaderKey, p.data() + 0x18, 128);
  if (Get32(p.data() + 0x3E) != 0) throw JetError(ErrorCode::NotJet, "encrypted databases are not supported");

  s->tables.push_back(s->LoadTable(u"MSysObjects", kSystemFlags, kCatalogPage));
  // The list holds pointers, so this reference stays good while the loop below adds tables.
  TableState& cat = *s->tables[0];
  int cId = -1, cName = -1, cType = -1, cFlags = -1;
  for (size_t i = 0; i < cat.def.columns.size(); ++i) {
    std::u16string n = Lower(cat.def.columns[i].name);
    if (n == u"id") cId = int(i);
    else if (n == u"name") cName = int(i);
    else if (n == u"type") cType = int(i);
    else if (n == u"flags") cFlags = int(i);
  }
  if (cId < 0 || cName < 0 || cType < 0 || cFlags < 0) throw JetError(ErrorCode::Corrupt, "catalog lacks its columns");
  for (RowId id : s->Rows(cat)) {
    std::vector<Value> v = s->Read(cat, id);
    auto type = std::get_if<int64_t>(&v[size_t(cType)]);
    auto oid = std::get_if<int64_t>(&v[size_t(cId)]);
    auto name = std::get_if<std::u16string>(&v[size_t(cName)]);
    auto flags = std::get_if<int64_t>(&v[size_t(cFlags)]);
    // Only type 1 is a table; the mask ignores bit 7 and up, so 0x81 passes too. Create's
    // container rows, types 3 and 2, are skipped, as are rows without a usable type, Id or name.
    if (!type || !oid || !name || (*type & 0x7F) != 1) continue;
    // The low 24 bits of the Id are the definition's page. The catalog lists itself too, and is
    // already loaded by now.
    uint32_t pg = uint32_t(*oid) & 0xFFFFFF;
    if (pg == kCatalogPage) continue;
    f.CheckPage(pg);
    s->tables.push_back(s->LoadTable(*name, flags ? uint32_t(*flags) : 0, pg));
  }
  Register(s);
  return s;
}

}  // namespace zy::jet
