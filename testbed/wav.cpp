/*
 * Builds a WAV file in memory: a 44-byte header, then a sine tone as 16-bit mono samples at 8000
 * Hz. The Put helpers append low byte first, as RIFF requires, so the order of the calls is the
 * file's layout.
 */
#include "testbed/wav.h"

#include <cmath>
#include <numbers>

namespace zy::testbed {
namespace {

constexpr uint32_t kRate = 8000;
constexpr uint16_t kBits = 16;
constexpr uint16_t kChannels = 1;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

}  // namespace

std::vector<uint8_t> MakeToneWav(uint32_t millis, uint32_t hz) {
  // Whole samples only: 2 ms gives 16.
  const uint32_t samples = kRate * millis / 1000;
  const uint32_t dataBytes = samples * kChannels * (kBits / 8);
  std::vector<uint8_t> b;
  b.reserve(44 + dataBytes);
  PutTag(b, "RIFF");
  // The size leaves out the first 8 bytes, hence 36 and not 44.
  Put32(b, 36 + dataBytes);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, kChannels);
  Put32(b, kRate);
  Put32(b, kRate * kChannels * (kBits / 8));
  Put16(b, kChannels * (kBits / 8));
  Put16(b, kBits);
  PutTag(b, "data");
  Put32(b, dataBytes);
  for (uint32_t i = 0; i < samples; ++i) {
    // The peak of 8000 stays well within int16_t.
    double s = std::sin(2.0 * std::numbers::pi * hz * i / kRate) * 8000.0;
    Put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s))));
  }
  return b;
}

}  // namespace zy::testbed
