#include "platform/jet/tests/jet_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testsupport/mdb_reader.h"

namespace zy::jet::testing {

std::vector<std::vector<std::string>> ExportTable(const std::string& file, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  testsupport::MdbTable t;
  try {
    t = testsupport::MdbExport(file, table);
  } catch (const std::exception& e) {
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

std::string TemplatePath(const char* name) {
  const char* build = std::getenv("ZY_BUILD_DIR");
  return std::string(build ? build : ".") + "/stage/bin/" + name;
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
  for (uint8_t b : bytes) { s += d[b >> 4]; s += d[b & 15]; }
  return s;
}

}  // namespace zy::jet::testing
