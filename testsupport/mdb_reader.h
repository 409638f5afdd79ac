// For tests: a Jet file read back by mdbtools, the independent reader our files are checked with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zy::testsupport {

using Cell = std::optional<std::string>;  // nullopt is NULL
using Row = std::vector<Cell>;

struct MdbTable {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// mdb-export of one table: NULL as nullopt, long binary as hex, dates as "YYYY-MM-DD HH:MM:SS",
// Yes/No as 1 or 0. Throws std::runtime_error when mdb-export fails.
MdbTable MdbExport(const std::string& mdb, const std::string& table);

// The user tables mdb-tables lists. Throws std::runtime_error when it fails.
std::vector<std::string> MdbTables(const std::string& mdb);

}  // namespace zy::testsupport
