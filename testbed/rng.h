// A small seeded generator: the same seed gives the same server on every machine and build.
#pragma once

#include <cstdint>
#include <string>

namespace zy::testbed {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform enough for sample data: [0, n).
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  bool Percent(uint32_t p) { return Below(100) < p; }

  // A new object id in the server's text form: braced, upper case.
  std::string Guid() {
    uint64_t a = Next(), b = Next();
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    auto put = [&](uint64_t v, int from, int count) {
      for (int i = 0; i < count; ++i) s += hex[(v >> (4 * (from - i))) & 0xF];
    };
    put(a, 15, 8); s += '-';
    put(a, 7, 4); s += '-';
    put(a, 3, 4); s += '-';
    put(b, 15, 4); s += '-';
    put(b, 11, 12);
    s += '}';
    return s;
  }

 private:
  uint64_t state_;
};

}  // namespace zy::testbed
