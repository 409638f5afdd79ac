// What the configuration steps must have stored, computed from the directory views with SQL of the
// test's own, table by table, in the backup tables' column order.
#pragma once

#include <string>
#include <vector>

namespace zy::mainrun::steps::testing {

struct ExpectedTable {
  std::string table;
  std::string sql;  // against the directory database file
};

// Values are normalised as mdb-export prints them: a directory bit as -1, 0 or Null (the backup's
// flag columns are 16-bit integers, which hold Null), dates "YYYY-MM-DD HH:MM:SS".
// An audio column yields "FILE:<trimmed name>" (or NULL), which the test replaces with the file's hex.
// CallHandlers' AdministratorObjectID yields "ADMINOF:<handler id>": any greeting administrator of
// the handler will do, since the step takes the first row of a query without an order.
std::vector<ExpectedTable> ExpectedConfigurationTables();
// The one of them for `table`.
ExpectedTable ExpectedConfigurationTable(const std::string& table);

// The three-letter language code of a Windows language id, as SQL over `expr`.
std::string LanguageCodeSql(const std::string& expr);

}  // namespace zy::mainrun::steps::testing
