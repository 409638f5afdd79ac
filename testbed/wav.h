// RIFF WAVE files as the server records them: 8 kHz, 16-bit, mono PCM.
#pragma once

#include <cstdint>
#include <vector>

namespace zy::testbed {

// A complete file holding a tone of `hz` for `millis` milliseconds (a 44-byte header and the samples).
std::vector<uint8_t> MakeToneWav(uint32_t millis, uint32_t hz);

}  // namespace zy::testbed
