/*
 * Turns the results of mdb-export into plain text grids that tests can compare cell by cell,
 * builds one shared template database on first use, and moves raw bytes between files, memory and
 * hex text.
 */
#include "platform/jet/tests/jet_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/jet/database.h"
#include "platform/jet/schema_text.h"
#include "testsupport/mdb_reader.h"

namespace zy::jet::testing {

std::vector<std::vector<std::string>> ExportTable(const std::string& file, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  testsupport::MdbTable t;
  try {
    t = testsupport::MdbExport(file, table);
  } catch (const std::exception& e) {
    // ADD_FAILURE records the error but does not stop the test, so the caller gets an empty grid.
    // Callers therefore assert the size before they index into it.
    ADD_FAILURE() << e.what();
    return rows;
  }
  rows.push_back(t.columns);
  for (const testsupport::Row& row : t.rows) {
    std::vector<std::string>& out = rows.emplace_back();
    for (const testsupport::Cell& c : row) out.push_back(c.value_or(""));
  }
  return rows;
}

std::string TestTemplate() {
  // The directory is static so that it outlives this call, and it is declared first because the
  // initialiser of path creates a file in it.
  static const TempDir dir("zyjettemplate");
  static const std::string path = [] {
    std::ifstream in(ZY_JET_TEST_SCHEMA);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Throwing leaves path uninitialised, so a later call tries again.
    if (text.empty()) throw std::runtime_error("cannot read " ZY_JET_TEST_SCHEMA);
    const std::string file = dir.File("template.mdb");
    Database::Create(file, ParseSchemaText(text))->Close();
    return file;
  }();
  return path;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  // The high half of the byte comes first: 0xFE gives 'F', then 'E'.
  for (uint8_t b : bytes) { s += d[b >> 4]; s += d[b & 15]; }
  return s;
}

}  // namespace zy::jet::testing
