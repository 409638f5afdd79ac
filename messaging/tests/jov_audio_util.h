// What the messaging tests of recordings share: whole files, a RIFF chunk of a WAVE file, a statement
// on a testbed database, and a module handle for the audio encryption library's calls.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace jovtest {

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  const std::string bytes = zy::testsupport::ReadWholeFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a top-level chunk of a RIFF file ("data", "fmt ", ...); empty when it has none.
inline std::vector<uint8_t> ChunkOf(const std::vector<uint8_t>& wav, const char* code) {
  auto le32 = [](const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; };
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const uint32_t n = le32(&wav[pos + 4]);
    if (std::equal(code, code + 4, wav.begin() + static_cast<long>(pos)) && pos + 8 + n <= wav.size())
      return std::vector<uint8_t>(wav.begin() + static_cast<long>(pos + 8), wav.begin() + static_cast<long>(pos + 8 + n));
    pos += 8 + n + (n & 1);
  }
  return {};
}

// Runs a statement on a database file of the testbed, waiting for its lock.
inline void Sql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_busy_timeout(h, 10000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  sqlite3_free(error);
  sqlite3_close(h);
}

// The module handle the tests pass to the audio encryption library.
inline void* TestModule() {
  static int self;
  return &self;
}

}  // namespace jovtest
