// Rows of a statement read ahead of the caller, so that they can be counted without running the
// query a second time: each value as SQLite gives it, in memory up to kMemoryBytes and past that
// in an unnamed temporary file, so memory stays flat however many rows wait.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ado/internal/sqlite_values.h"

namespace zy::ado::sqlite {

class CellSpool {
 public:
  static constexpr size_t kMemoryBytes = size_t(1) << 20;

  // `folder` holds the temporary file; `memoryBytes` is what stays in memory (tests pass less).
  CellSpool(size_t columns, std::string folder, size_t memoryBytes = kMemoryBytes);
  ~CellSpool();
  CellSpool(const CellSpool&) = delete;
  CellSpool& operator=(const CellSpool&) = delete;

  // Keeps the statement's current row; false when the temporary file cannot be made or written.
  bool Add(sqlite3_stmt* stmt);
  // Ends the writing; false when the last bytes cannot be written.
  bool Finish();
  size_t Rows() const { return rows_; }
  size_t Left() const { return rows_ - read_; }
  // The next row's cells, valid until the next call; false once every row was handed out. Throws
  // ComError when the temporary file cannot be read back.
  bool Next(std::vector<Cell>& cells);

 private:
  bool Spill();
  void Need(size_t n);

  size_t columns_;
  std::string folder_;
  size_t memoryBytes_;
  int fd_ = -1;
  uint64_t fileBytes_ = 0;  // written to the file
  uint64_t fileRead_ = 0;   // read back from it
  std::vector<char> buf_;   // writing: bytes not yet in the file; reading: bytes read in
  size_t pos_ = 0;          // reading: next byte in buf_
  size_t rows_ = 0, read_ = 0;
};

}  // namespace zy::ado::sqlite
