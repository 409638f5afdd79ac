// Reading a backup database table through mdbtools, and the expected rows through SQLite: the two
// independent sides the configuration steps' tests compare.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testsupport/mdb_reader.h"
#include "testsupport/spawn.h"

namespace zy::mainrun::steps::testing {

using Cell = zy::testsupport::Cell;  // nullopt is NULL
using Row = zy::testsupport::Row;
using Table = zy::testsupport::MdbTable;
using ProgramResult = zy::testsupport::Captured;

// Runs a program with an argument array (no shell) and collects its output.
inline ProgramResult RunProgram(const std::vector<std::string>& argv) { return zy::testsupport::SpawnAndCapture(argv); }

// mdb-export of one table: NULL as nullopt, long binary as hex, dates as "YYYY-MM-DD HH:MM:SS",
// Yes/No as 1 or 0.
inline Table ExportTable(const std::string& mdb, const std::string& table) {
  return zy::testsupport::MdbExport(mdb, table);
}

// The tables mdb-tables lists.
inline std::vector<std::string> ListTables(const std::string& mdb) { return zy::testsupport::MdbTables(mdb); }

// Rows of a query on a SQLite file, each value as text (integers in decimal), NULL as nullopt.
Table QuerySqlite(const std::string& dbFile, const std::string& sql);

// Lower-case hex of a file's bytes; nullopt when the file cannot be read.
std::optional<std::string> FileHex(const std::string& path);

// Rows sorted, for comparing two tables whose row order is the database's choice.
std::vector<Row> Sorted(std::vector<Row> rows);

// A row printed for a failure message.
std::string Show(const Row& row);

}  // namespace zy::mainrun::steps::testing
