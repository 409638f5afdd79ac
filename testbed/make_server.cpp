#include "testbed/make_server.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/os/machine_root.h"
#include "testbed/message_store.h"
#include "testbed/registry_facts.h"
#include "testbed/sample.h"
#include "testbed/schema_sql.h"

namespace zy::testbed {

namespace {
constexpr uint64_t kCleanDataKeySeed = 0x6461746B6579ULL;  // "datkey"
}  // namespace

Sample::Sample(const SqliteDb& db, StreamFiles& files, const ServerLayout& layout, const ServerOptions& options)
    : db_(db), files_(files), layout_(layout), options_(options), rng_(options.seed), dates_(options.seed) {}

TableWriter& Sample::T(const std::string& table) {
  auto& w = writers_[table];
  if (!w) w = std::make_unique<TableWriter>(db_, table, rng_, dates_);
  return *w;
}

int64_t Sample::rows() const {
  int64_t n = 0;
  for (const auto& [name, w] : writers_) n += w->rows();
  return n;
}

std::string Sample::DtmfName(const std::string& text) const {
  static const char* keys = "22233344455566677778889999";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalpha(c) && out.size() < 40) out += keys[std::tolower(c) - 'a'];  // the column holds 40
  }
  return out;
}

std::string Sample::VoiceFile(VoiceName mode, const std::string& kind) {
  switch (mode) {
    case VoiceName::Recorded: return files_.Record(rng_, kind);
    case VoiceName::None: return {};
    case VoiceName::Missing: return kind + "missing.wav";  // named by the row, never written
    case VoiceName::Tiny: files_.WriteTiny(kind + "tiny.wav"); return kind + "tiny.wav";
    case VoiceName::Blanks: {
      std::string name = files_.Record(rng_, kind);
      return "  " + name + " ";  // the readers trim the name before they look for the file
    }
  }
  return {};
}

void Sample::Build() {
  const int n = options_.users < 1 ? 1 : options_.users;
  regularUsers_ = static_cast<size_t>(n);
  // Ids of every subscriber (regular and awkward) and of the fixed handlers are made first.
  const size_t total = regularUsers_ + (options_.awkward ? 12 : 1);
  for (size_t i = 0; i < total; ++i) {
    w_.users.push_back(rng_.Guid());
    w_.userHandlers.push_back(rng_.Guid());
    w_.userExtensions.push_back(Extension(i));
    w_.userAliases.emplace_back();
  }
  // A clean server's data key comes first, for its users' encrypted rows; it is made from a generator
  // of its own, so that every other row stays as it was. An awkward server makes its key last.
  if (!options_.awkward) {
    Rng keys(options_.seed ^ kCleanDataKeySeed);
    DataKey(keys);
  }
  w_.openingGreeting = rng_.Guid();
  w_.operatorHandler = rng_.Guid();
  w_.goodbyeHandler = rng_.Guid();
  for (int i = 0; i < 2 + n / 200; ++i) w_.interviewHandlers.push_back(rng_.Guid());
  for (int i = 0; i < 2 + n / 500; ++i) w_.directoryHandlers.push_back(rng_.Guid());
  for (int i = 0; i < 3 + n / 50; ++i) w_.distributionLists.push_back(rng_.Guid());
  System();
  Contacts();
  Schedules();
  Users();
  if (options_.awkward) AwkwardUsers(); else SystemUser();
  DistributionLists();
  Handlers();
  InterviewHandlers();
  DirectoryHandlers();
  if (options_.awkward) {
    AwkwardHandlers();
    AwkwardListsAndDevices();
  }
  RoutingRules();
  if (options_.awkward) AwkwardConfiguration();
  Configuration();
  if (options_.awkward) NullRows();
  if (options_.awkward) MailboxKinds();
}

ServerLayout LayoutFor(const std::filesystem::path& root) {
  ServerLayout l;
  // Absolute as the kernel finds it from here: a ".." after a link is the link target's parent.
  l.root = zy::AnchoredPath(root.string()).value_or(root.string());
  l.installFolder = l.root / "Program Files" / "Quorvel Systems" / "Quorvel Orvane";
  l.streamFolder = l.installFolder / "Stream Files";
  l.instanceFolder = l.root / "sql" / kInstanceName;
  l.directoryDb = l.instanceFolder / (std::string(kDirectoryDbName) + ".sqlite");
  return l;
}

bool IsComputerName(const std::string& name) {
  if (name.empty() || name.size() > 15) return false;
  bool letter = false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-') return false;
    letter = letter || !std::isdigit(c);
  }
  return letter;
}

std::string ComputerNameFor(const std::filesystem::path& root) {
  std::filesystem::path path = LayoutFor(root).root;
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();  // "DIR/" is DIR
  std::string name;
  for (unsigned char c : path.filename().string()) {
    if (name.size() == 10) break;
    if (std::isalnum(c)) name += static_cast<char>(std::toupper(c));
    else if (!name.empty() && name.back() != '-') name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "ZY";
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : path.string()) hash = (hash ^ c) * 1099511628211ull;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(hash & 0xFFFF));
  return name + "-" + digits;
}

namespace {
constexpr const char* kKeysMarker = "-- Keys and indexes:";

// The procedures of testbed/procedures/ into the database's procedure store.
void WriteStoredProcedures(SqliteDb& db) {
  SqliteStmt insert(db, "INSERT INTO zy_procedures (name, definition) VALUES (?1, ?2)");
  for (const StoredProcedureText* p = kStoredProcedures; p->name != nullptr; ++p) {
    insert.Reset();
    sqlite3_bind_text(insert.get(), 1, p->name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, p->definition, -1, SQLITE_STATIC);
    insert.Step();
  }
}
}  // namespace

ServerSummary MakeServer(const std::filesystem::path& root, const ServerOptions& options) {
  if (!options.computerName.empty() && !IsComputerName(options.computerName))
    throw std::invalid_argument("not a computer name: \"" + options.computerName + "\"");
  ServerSummary summary;
  summary.layout = LayoutFor(root);
  const ServerLayout& l = summary.layout;
  std::filesystem::create_directories(l.instanceFolder);
  StreamFiles files(l.streamFolder);

  {
    SqliteDb db = SqliteDb::Create(l.directoryDb);
    // Built in one go: no journal, and nothing in the file depends on the time or the machine.
    db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA encoding='UTF-8'; PRAGMA cache_size=-262144;");
    // Keys and indexes are made once the rows are in.
    const std::string schema = kDirectorySchemaSql;
    const auto keys = schema.find(kKeysMarker);
    if (keys == std::string::npos) throw std::runtime_error("schema without its keys section");
    db.Exec("BEGIN");
    db.Exec(schema.substr(0, keys));
    Sample sample(db, files, l, options);
    sample.Build();
    db.Exec(schema.substr(keys));
    WriteStoredProcedures(db);
    db.Exec("COMMIT");
    // Served with a write-ahead log, as the message stores are.
    db.Exec("PRAGMA journal_mode=WAL");
    summary.rows = sample.rows();
  }
  summary.streamFiles = files.files();
  MakeMessageStores(l, options);

  auto facts = ServerRegistryFacts(l.installFolder);
  if (!options.computerName.empty()) {
    std::string name = options.computerName;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    facts.push_back({kComputerNameKey, "ComputerName", RegFact::Type::Sz, name, 0});
  }
  // The message-store layer's event source, with its texts where they are: beside this program (the
  // build's stage) or in the library folder beside its own (an installed tree's lib/, or the folder
  // the install names).
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path catalogue;
  for (const auto& at : {self.parent_path(), (self.parent_path() / ZY_LIB_FROM_BIN).lexically_normal()})
    if (catalogue.empty() && std::filesystem::exists(at / "ZyMalKelp.msg", ec)) catalogue = at / "ZyMalKelp.msg";
  if (!catalogue.empty()) {
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuorvelOrvane_ZyMalKelp";
    facts.push_back({key, "EventMessageFile", RegFact::Type::Sz, catalogue.string(), 0});
    facts.push_back({key, "CategoryMessageFile", RegFact::Type::Sz, catalogue.string(), 0});
    facts.push_back({key, "TypesSupported", RegFact::Type::Dword, "", 7});
    facts.push_back({key, "CategoryCount", RegFact::Type::Dword, "", 7});
  }
  WriteRegistryFacts(l.root, facts);

  // What the server's installation keeps for the libraries to read at start: the performance
  // counters' texts, without which every process that registers its counters writes an error event.
  const auto texts = l.installFolder / "GuiResources" / "Resources" / "ENU" / "QeLogMgrSvrRes.res";
  std::filesystem::create_directories(texts.parent_path());
  std::ofstream out(texts, std::ios::binary | std::ios::trunc);
  out << kPerfCounterTexts;
  if (!out.flush()) throw std::runtime_error("cannot write " + texts.string());
  return summary;
}

}  // namespace zy::testbed
