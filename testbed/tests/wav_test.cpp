/*
 * Checks the tone maker's output byte by byte against the 44-byte WAV header layout, and its
 * length against the duration asked for.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testbed/wav.h"

namespace zy::testbed {
namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift, which could otherwise reach the sign bit of int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(ToneWav, IsACompletePcmRiffFile) {
  auto b = MakeToneWav(250, 440);
  // 250 ms is 2000 samples, so 4044 bytes.
  ASSERT_EQ(b.size(), 44u + 8000 * 250 / 1000 * 2);
  EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(0, std::memcmp(b.data() + 8, "WAVEfmt ", 8));
  EXPECT_EQ(Le32(b, 16), 16u);       // fmt chunk size
  EXPECT_EQ(b[20] | b[21] << 8, 1);  // PCM
  EXPECT_EQ(b[22] | b[23] << 8, 1);  // mono
  EXPECT_EQ(Le32(b, 24), 8000u);
  EXPECT_EQ(b[34] | b[35] << 8, 16);
  EXPECT_EQ(0, std::memcmp(b.data() + 36, "data", 4));
  EXPECT_EQ(Le32(b, 40), b.size() - 44);
}

TEST(ToneWav, ShortestFileIsUnderOneHundredBytes) {
  // 16 samples make 76 bytes.
  EXPECT_LT(MakeToneWav(2, 440).size(), 100u);
}

}  // namespace
}  // namespace zy::testbed
