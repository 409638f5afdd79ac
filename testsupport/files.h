// For tests: a file's whole contents, as the tests compare them byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zy::testsupport {

// The file's bytes; empty when it cannot be opened (a file a test expects is then an empty one).
inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zy::testsupport
