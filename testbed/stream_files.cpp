#include "testbed/stream_files.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "testbed/wav.h"

namespace zy::testbed {
namespace {

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

StreamFiles::StreamFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::string StreamFiles::Record(Rng& rng, const std::string& kind) {
  // Lengths from 200 to 800 ms in steps of 50 ms: a dozen distinct files' worth of content.
  uint32_t millis = 200 + 50 * rng.Below(13);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%07lld.wav", kind.c_str(), static_cast<long long>(++serial_));
  Write(buf, millis);
  return buf;
}

void StreamFiles::Write(const std::string& name, uint32_t millis) {
  const std::filesystem::path target = folder_ / name;
  auto it = firstOfLength_.find(millis);
  if (it != firstOfLength_.end()) {
    std::error_code ec;
    std::filesystem::create_hard_link(it->second, target, ec);
    if (ec) std::filesystem::copy_file(it->second, target, std::filesystem::copy_options::overwrite_existing);
  } else {
    // Each length has its own pitch, so files of different lengths differ throughout.
    WriteFile(target, MakeToneWav(millis, 300 + millis));
    firstOfLength_[millis] = target;
  }
  ++files_;
}

void StreamFiles::WriteTiny(const std::string& name) {
  auto bytes = MakeToneWav(2, 440);  // 16 samples: 76 bytes in all
  WriteFile(folder_ / name, bytes);
  ++files_;
}

}  // namespace zy::testbed
