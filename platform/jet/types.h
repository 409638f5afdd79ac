// Column types, schemas, values and errors of the Jet 4 engine.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/api.h"

namespace zy::jet {

// Column type codes as stored in the table definition.
enum class ColumnType : uint8_t {
  Boolean = 0x01,
  Byte = 0x02,
  Integer = 0x03,   // 16-bit
  Long = 0x04,      // 32-bit
  Currency = 0x05,  // 64-bit, 1/10000 units
  Single = 0x06,
  Double = 0x07,
  DateTime = 0x08,  // double, days since 1899-12-30
  Text = 0x0A,      // up to 255 UTF-16 units
  Ole = 0x0B,       // long binary
  Memo = 0x0C,      // long text
};

ZY_PLATFORM_API bool IsFixedType(ColumnType t);
ZY_PLATFORM_API bool IsLongValueType(ColumnType t);
// Bytes a fixed column takes in a row (0 for Yes/No, whose value lives in the null mask).
ZY_PLATFORM_API uint16_t FixedSize(ColumnType t);
ZY_PLATFORM_API const char* TypeName(ColumnType t);

struct ZY_PLATFORM_API ColumnSpec {
  std::u16string name;
  ColumnType type = ColumnType::Long;
  uint16_t size = 0;  // Text: characters (1..255); otherwise ignored
};

struct ZY_PLATFORM_API TableSpec {
  std::u16string name;
  std::vector<ColumnSpec> columns;
};

struct ZY_PLATFORM_API Currency {
  int64_t raw = 0;  // value * 10000
  bool operator==(const Currency&) const = default;
};
struct ZY_PLATFORM_API DateTime {
  double days = 0;  // days since 1899-12-30, fraction = time of day
  bool operator==(const DateTime&) const = default;
};
using Bytes = std::vector<uint8_t>;

// Limits of the file format, for callers that check a value's size before they hand it over.
// A memo or long binary value holds at most this many bytes (its length field has 30 bits).
constexpr uint64_t kMaxLongValueBytes = 0x3FFFFFFF;
// A database file never grows past this size (2 GB).
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

// Dates a column holds: from the year 100 to the year 9999, in days since 1899-12-30.
constexpr double kMinDateDays = -657434.0;
constexpr double kMaxDateDaysExclusive = 2958466.0;

// A column value. monostate is NULL. Integer columns take int64_t (range-checked), Single and
// Double take double, Text and Memo take u16string, OLE takes Bytes.
using Value = std::variant<std::monostate, bool, int64_t, double, Currency, DateTime, std::u16string, Bytes>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

enum class ErrorCode {
  Io,            // the operating system refused a read or write
  NotJet,        // not a Jet 4 database file
  Corrupt,       // a structure in the file is damaged (pointer out of range, cycle, bad length)
  Exists,        // the file to create is already there
  NotFound,      // no such table or column
  TypeMismatch,  // the column cannot hold a value of this kind
  Overflow,      // a number outside the column's range
  TooLong,       // a text longer than the column's size, a long value past kMaxLongValueBytes
  RecordTooLarge,
  DatabaseFull,  // the write would take the file past kMaxFileBytes
  DiskFull,      // the operating system refused a write for lack of space (ENOSPC, EDQUOT)
  InvalidSchema,
  NoCurrentRow,  // the row was deleted or never existed
};

class ZY_PLATFORM_API JetError : public std::runtime_error {
 public:
  JetError(ErrorCode code, const std::string& what) : std::runtime_error(what), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// Where a row lives: its data page and its slot on that page.
struct ZY_PLATFORM_API RowId {
  uint32_t page = 0;
  uint16_t slot = 0;
  bool operator==(const RowId&) const = default;
};

// A column as the table definition stores it.
struct ZY_PLATFORM_API ColumnDef {
  std::u16string name;
  uint8_t rawType = 0;  // a ColumnType code, or a type this engine only reads as bytes
  uint16_t colNum = 0;
  uint16_t varIndex = 0;
  uint16_t fixedOffset = 0;
  uint16_t sizeBytes = 0;  // Text: 2 bytes per character
  uint8_t flags = 0;       // 0x01 fixed length

  ColumnType type() const { return ColumnType(rawType); }
  bool fixed() const { return flags & 0x01; }
  bool known() const;
  // Characters a Text column holds.
  uint16_t textChars() const { return uint16_t(sizeBytes / 2); }
};

}  // namespace zy::jet
