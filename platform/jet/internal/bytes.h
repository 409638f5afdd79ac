// Little-endian field access on page buffers.
#pragma once
#include <cstdint>
#include <cstring>

namespace zy::jet {

// Builds integers from single bytes, lowest first, so the result depends on neither the host's
// byte order nor the pointer's alignment. The wider and floating-point forms go through the 32-
// and 64-bit ones. Nothing checks bounds, so the caller must own the full width at the pointer.
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
inline uint32_t Get32(const uint8_t* p) {
  // Widening comes before the shift, since a top byte of 0x80 or more would overflow a signed int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v)); Put32(p + 4, uint32_t(v >> 32)); }
inline double GetDouble(const uint8_t* p) { uint64_t u = Get64(p); double d; std::memcpy(&d, &u, 8); return d; }
inline void PutDouble(uint8_t* p, double d) { uint64_t u; std::memcpy(&u, &d, 8); Put64(p, u); }
inline float GetFloat(const uint8_t* p) { uint32_t u = Get32(p); float f; std::memcpy(&f, &u, 4); return f; }
inline void PutFloat(uint8_t* p, float f) { uint32_t u; std::memcpy(&u, &f, 4); Put32(p, u); }

}  // namespace zy::jet
