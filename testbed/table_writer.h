// Appends rows to one table of the directory database through one prepared statement. Columns that a
// row does not set get a plausible value of their declared type (so every column of every view holds
// data of its type somewhere), or stay NULL in a sparse row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "testbed/rng.h"
#include "testbed/sqlite_db.h"

namespace zy::testbed {

// Fixed dates of the sample server, counted from a day chosen by the seed; never the clock.
class Dates {
 public:
  explicit Dates(uint64_t seed);
  // 'YYYY-MM-DD HH:MM:SS.fff', `days` after the base day.
  std::string At(int days, int secondOfDay = 0, int millis = 0) const;
  std::string Random(Rng& rng) const;

 private:
  int64_t baseDay_;  // days since 1970-01-01
};

enum class ColKind { Bit, Int, SmallInt, Text, Guid, DateTime, Binary };

struct ColumnInfo {
  std::string name;
  std::string declType;
  ColKind kind;
  int maxLen;  // nvarchar/varbinary length; 0 otherwise
  bool notNull;
};

// The columns of a table as declared, in order.
std::vector<ColumnInfo> TableColumns(const SqliteDb& db, const std::string& table);

// Length of UTF-8 text in UTF-16 units, as nvarchar(n) counts it.
size_t Utf16Units(std::string_view utf8);

class TableWriter {
 public:
  TableWriter(const SqliteDb& db, const std::string& table, Rng& rng, const Dates& dates);

  TableWriter& Text(std::string_view col, std::string_view value);
  TableWriter& Int(std::string_view col, int64_t value);
  TableWriter& Bool(std::string_view col, bool value) { return Int(col, value ? 1 : 0); }
  TableWriter& Blob(std::string_view col, std::vector<uint8_t> value);
  TableWriter& Null(std::string_view col);

  // Stores the row; columns not set get generated values.
  void Insert();
  // Stores the row; columns not set stay NULL.
  void InsertSparse();

  const std::string& table() const { return table_; }
  int64_t rows() const { return rows_; }

 private:
  struct Unset {};
  struct IsNull {};
  using Value = std::variant<Unset, IsNull, int64_t, std::string, std::vector<uint8_t>>;

  size_t Index(std::string_view col) const;
  void Store(bool fill);
  Value Generate(const ColumnInfo& c);

  std::string table_;
  Rng& rng_;
  const Dates& dates_;
  std::vector<ColumnInfo> columns_;
  struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::unordered_map<std::string, size_t, NoCaseHash, NoCaseEqual> index_;
  std::vector<Value> values_;
  SqliteStmt insert_;
  int64_t rows_ = 0;
};

}  // namespace zy::testbed
