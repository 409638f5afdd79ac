// The server's stream-files folder: voice names, greetings and interview questions as WAV files,
// named as the database rows say. Files of the same length share their content (hard links where the
// file system allows), so a large server is written quickly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "testbed/rng.h"

namespace zy::testbed {

class StreamFiles {
 public:
  explicit StreamFiles(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // A new recording with a length picked by the seed; returns its file name (relative to the folder).
  std::string Record(Rng& rng, const std::string& kind);
  // Writes `name` as a recording of `millis` milliseconds.
  void Write(const std::string& name, uint32_t millis);
  // Writes `name` as a WAV file shorter than 100 bytes (a header and a few samples).
  void WriteTiny(const std::string& name);
  int64_t files() const { return files_; }

 private:
  std::filesystem::path folder_;
  std::map<uint32_t, std::filesystem::path> firstOfLength_;
  int64_t files_ = 0;
  int64_t serial_ = 0;
};

}  // namespace zy::testbed
