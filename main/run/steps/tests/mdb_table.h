// Reading a backup database table through mdbtools, and the expected rows through SQLite: the two
// independent sides the configuration steps' tests compare.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zy::mainrun::steps::testing {

using Cell = std::optional<std::string>;  // nullopt is NULL
using Row = std::vector<Cell>;

struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

struct ProgramResult {
  int status = -1;  // exit code, -1 when it did not exit normally
  std::string out, err;
};

// Runs a program with an argument array (no shell) and collects its output.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// mdb-export of one table: NULL as nullopt, long binary as lower-case hex, dates as
// "YYYY-MM-DD HH:MM:SS", Yes/No as 1 or 0.
Table ExportTable(const std::string& mdb, const std::string& table);

// The tables mdb-tables lists.
std::vector<std::string> ListTables(const std::string& mdb);

// Rows of a query on a SQLite file, each value as text (integers in decimal), NULL as nullopt.
Table QuerySqlite(const std::string& dbFile, const std::string& sql);

// Lower-case hex of a file's bytes; nullopt when the file cannot be read.
std::optional<std::string> FileHex(const std::string& path);

// Rows sorted, for comparing two tables whose row order is the database's choice.
std::vector<Row> Sorted(std::vector<Row> rows);

// A row printed for a failure message.
std::string Show(const Row& row);

}  // namespace zy::mainrun::steps::testing
