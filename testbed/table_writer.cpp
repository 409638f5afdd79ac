/*
 * Fills tables of an SQLite database with rows that fit the column types the tables declare. A
 * writer reads a table's columns once, prepares one INSERT over all of them and keeps one value
 * slot per column. Setters fill slots by column name and can be chained; Insert or InsertSparse
 * then settles the slots left unset, binds the whole row, runs the statement and empties the slots
 * for the next row. Unknown columns, unknown declared types and text that doesn't fit are reported
 * as SqliteError.
 */
#include "testbed/table_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/calendar.h"

namespace zy::testbed {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

ColumnInfo Describe(std::string name, std::string decl, bool notNull) {
  ColumnInfo c{std::move(name), decl, ColKind::Text, 0, notNull};
  std::string t = Lower(decl);
  // Reads the number after the parenthesis: "nvarchar(64)" gives 64. Both "image" and
  // "nvarchar(max)" give 0, which the length checks take as no limit.
  auto len = [&]() {
    auto p = t.find('(');
    return p == std::string::npos ? 0 : std::atoi(t.c_str() + p + 1);
  };
  if (t == "bit") c.kind = ColKind::Bit;
  else if (t == "int") c.kind = ColKind::Int;
  else if (t == "smallint") c.kind = ColKind::SmallInt;
  else if (t == "uniqueidentifier") c.kind = ColKind::Guid;
  else if (t == "datetime") c.kind = ColKind::DateTime;
  else if (t.rfind("varbinary", 0) == 0 || t == "image") { c.kind = ColKind::Binary; c.maxLen = len(); }
  else if (t.rfind("nvarchar", 0) == 0 || t.rfind("varchar", 0) == 0) { c.kind = ColKind::Text; c.maxLen = len(); }
  else throw SqliteError("column " + c.name + " has a type the testbed does not know: " + decl);
  return c;
}

// The stored form of a uniqueidentifier: braced, upper-case hexadecimal digits.
bool IsGuidText(std::string_view s) {
  // 38 is 32 digits, 4 hyphens and 2 braces. With the opening brace at index 0, the hyphens of the
  // 8-4-4-4-12 grouping fall at 9, 14, 19 and 24.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != '-') return false;
    } else if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'A' || s[i] > 'F')) {
      return false;
    }
  }
  return true;
}

}  // namespace

Dates::Dates(uint64_t seed) {
  // 2020-01-01 is day 18262; the seed moves the base within about three years.
  baseDay_ = 18262 + static_cast<int64_t>(seed % 1000);
}

// With a seed of 0, At(31, 3661, 5) gives "2020-02-01 01:01:01.005". secondOfDay must stay below
// 86400, as nothing carries over into the next day.
std::string Dates::At(int days, int secondOfDay, int millis) const {
  int64_t y;
  unsigned m, d;
  zy::CivilFromDays(baseDay_ + days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(y), m, d, secondOfDay / 3600,
                secondOfDay / 60 % 60, secondOfDay % 60, millis);
  return buf;
}

std::string Dates::Random(Rng& rng) const {
  return At(static_cast<int>(rng.Below(700)), static_cast<int>(rng.Below(86400)),
            static_cast<int>(rng.Below(1000)));
}

std::vector<ColumnInfo> TableColumns(const SqliteDb& db, const std::string& table) {
  SqliteStmt info(db, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1)");
  sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<ColumnInfo> cols;
  while (info.Step()) {
    cols.push_back(Describe(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0)),
                            reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)),
                            sqlite3_column_int(info.get(), 2) != 0));
  }
  if (cols.empty()) throw SqliteError("no such table: " + table);
  return cols;
}

// Counts without decoding, so the input must be valid UTF-8. "aé" is three bytes and gives 2; a
// four-byte emoji gives 2 by itself, since its lead byte passes both tests.
size_t Utf16Units(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;      // a lead byte starts a code point
    if ((c & 0xF8) == 0xF0) ++n;      // four-byte sequences need a surrogate pair
  }
  return n;
}

namespace {
// Names go in unquoted, so they must be plain identifiers. Columns A and B of T give "INSERT INTO
// T (A, B) VALUES (?, ?)"; column i is therefore parameter i + 1, which Store relies on.
std::string InsertSql(const std::string& table, const std::vector<ColumnInfo>& cols) {
  std::string sql = "INSERT INTO " + table + " (";
  std::string marks;
  for (size_t i = 0; i < cols.size(); ++i) {
    sql += (i ? ", " : "") + cols[i].name;
    marks += i ? ", ?" : "?";
  }
  return sql + ") VALUES (" + marks + ")";
}
}  // namespace

// The initializers depend on the member order in the class: columns_ must exist before values_ is
// sized and the INSERT text is built. rng and dates are held by reference and must outlive the
// writer.
TableWriter::TableWriter(const SqliteDb& db, const std::string& table, Rng& rng, const Dates& dates)
    : table_(table),
      rng_(rng),
      dates_(dates),
      columns_(TableColumns(db, table)),
      values_(columns_.size()),
      insert_(db, InsertSql(table, columns_)) {
  for (size_t i = 0; i < columns_.size(); ++i) index_[columns_[i].name] = i;
}

// Setting bit 0x20 makes "Id" and "ID" hash alike, as NoCaseEqual needs. It also merges some
// non-letters, such as '@' and '`', which costs only a collision because NoCaseEqual tells them
// apart.
size_t TableWriter::NoCaseHash::operator()(std::string_view s) const {
  size_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ static_cast<size_t>(c | 0x20)) * 1099511628211ULL;
  return h;
}

bool TableWriter::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Bytes that differ only in bit 0x20 match only if they are letters.
    if (x != y && ((x | 0x20) != (y | 0x20) || !std::isalpha(x))) return false;
  }
  return true;
}

size_t TableWriter::Index(std::string_view col) const {
  auto it = index_.find(col);
  if (it == index_.end()) throw SqliteError(table_ + " has no column " + std::string(col));
  return it->second;
}

TableWriter& TableWriter::Text(std::string_view col, std::string_view value) {
  size_t i = Index(col);
  const ColumnInfo& c = columns_[i];
  if (c.kind == ColKind::Text && c.maxLen > 0 && Utf16Units(value) > static_cast<size_t>(c.maxLen))
    throw SqliteError(table_ + "." + c.name + " is too long for its column: " + std::string(value));
  if (c.kind == ColKind::Guid && !IsGuidText(value))
    throw SqliteError(table_ + "." + c.name + " is not an id in its text form: " + std::string(value));
  values_[i] = std::string(value);
  return *this;
}

TableWriter& TableWriter::Int(std::string_view col, int64_t value) {
  values_[Index(col)] = value;
  return *this;
}

TableWriter& TableWriter::Blob(std::string_view col, std::vector<uint8_t> value) {
  values_[Index(col)] = std::move(value);
  return *this;
}

TableWriter& TableWriter::Null(std::string_view col) {
  // IsNull is distinct from Unset: Insert won't replace it with a generated value.
  values_[Index(col)] = IsNull{};
  return *this;
}

// Draws come from the shared generator, so which columns a row leaves unset affects the values
// generated after it.
TableWriter::Value TableWriter::Generate(const ColumnInfo& c) {
  switch (c.kind) {
    case ColKind::Bit: return static_cast<int64_t>(rng_.Below(2));
    case ColKind::Int: return static_cast<int64_t>(rng_.Below(100));
    case ColKind::SmallInt: return static_cast<int64_t>(rng_.Below(10));
    case ColKind::Guid: return rng_.Guid();
    case ColKind::DateTime: return dates_.Random(rng_);
    case ColKind::Binary: {
      std::vector<uint8_t> b(20);
      for (auto& x : b) x = static_cast<uint8_t>(rng_.Below(256));
      return b;
    }
    case ColKind::Text: {
      std::string s = c.name + " " + std::to_string(rows_ + 1);
      // Cutting by bytes is enough for the limit, as UTF-8 text never has more UTF-16 units than
      // bytes.
      if (c.maxLen > 0 && s.size() > static_cast<size_t>(c.maxLen)) s.resize(c.maxLen);
      return s;
    }
  }
  return IsNull{};
}

void TableWriter::Insert() { Store(true); }
void TableWriter::InsertSparse() { Store(false); }

void TableWriter::Store(bool fill) {
  sqlite3_stmt* st = insert_.get();
  for (size_t i = 0; i < columns_.size(); ++i) {
    Value& v = values_[i];
    if (std::holds_alternative<Unset>(v)) {
      if (fill) v = Generate(columns_[i]);
      else if (columns_[i].notNull) throw SqliteError(table_ + "." + columns_[i].name + " must be set");
    }
    int p = static_cast<int>(i + 1);
    if (auto* n = std::get_if<int64_t>(&v)) sqlite3_bind_int64(st, p, *n);
    else if (auto* s = std::get_if<std::string>(&v))
      sqlite3_bind_text(st, p, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else if (auto* b = std::get_if<std::vector<uint8_t>>(&v))
      sqlite3_bind_blob(st, p, b->data(), static_cast<int>(b->size()), SQLITE_STATIC);
    else sqlite3_bind_null(st, p);
  }
  insert_.Step();
  // SQLite refuses new bindings on a statement that has been stepped and not reset. Only after
  // this are the slots emptied; the next row binds every parameter again.
  insert_.Reset();
  for (auto& v : values_) v = Unset{};
  ++rows_;
}

}  // namespace zy::testbed
