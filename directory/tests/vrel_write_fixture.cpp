/*
 * Reads and edits the testbed's database directly through SQLite, so a check does not pass through
 * the layer it checks. A test calls ClearCalls, performs a write, then reads the logged parameters
 * with Calls and single values with Scalar. ProcedureSwap keeps the old text of a procedure in
 * memory and writes it back in its destructor.
 */
#include "directory/tests/vrel_write_fixture.h"

#include "testsupport/spawn.h"

namespace zy::vreltest {

std::vector<std::string> Calls(const std::string& procedure) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Db(), "select parameters from zy_procedure_calls where name = ? collate nocase order by rowid", -1,
                     &st, nullptr);
  sqlite3_bind_text(st, 1, procedure.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    // A NULL list still adds an entry, so the size of the result equals the number of logged
    // calls.
    out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(st);
  return out;
}

void ClearCalls() {
  // The provider keeps its call log only in a database that has the table.
  Exec("create table if not exists zy_procedure_calls (name nvarchar(128), parameters nvarchar(4000))");
  // An existing table keeps its rows through the create above, so they are deleted separately.
  Exec("delete from zy_procedure_calls");
}

std::string Scalar(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  // The message comes back as the value, so a failed comparison shows the statement that did not
  // compile.
  if (sqlite3_prepare_v2(Db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "prepare failed: " + sql;
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

int RunChild(const std::string& filter, const std::vector<std::string>& env) {
  zy::testsupport::SpawnOptions options;
  options.set = env;
  return zy::testsupport::Run({zy::testsupport::SelfProgram(), "--gtest_filter=" + filter}, options);
}

namespace {

void SetDefinition(const std::string& name, const std::string& definition) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Db(), "update zy_procedures set definition = ? where name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, definition.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

}  // namespace

ProcedureSwap::ProcedureSwap(const std::string& name, const std::string& definition)
    : name_(name), old_(Scalar("select definition from zy_procedures where name = '" + name + "'")) {
  // old_ was read in the initializer list, before this overwrites the row.
  SetDefinition(name_, definition);
}

ProcedureSwap::~ProcedureSwap() { SetDefinition(name_, old_); }

}  // namespace zy::vreltest
