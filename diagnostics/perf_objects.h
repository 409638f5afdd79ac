// The nine performance objects, their counters, and how a counter's slot words are laid out in a
// process's block and changed by a set or a clear. Constant tables and pure functions: the library,
// the dump tool and the tests share them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qeperf {

constexpr uint32_t kObjectCount = 9;

enum InstanceType : uint8_t { kNoInstances = 0, kPorts = 1, kIntegrations = 2 };

struct CounterDef {
  const char16_t* name;  // English display name
  uint16_t nameId;
  uint16_t helpId;
  uint8_t kind;  // 0 .. 11
  std::array<int8_t, 5> links;  // positions in the same object, ended by -1
  int32_t scale;  // 0, -3, 1000 or 60000
  uint8_t instanceType;
};

struct ObjectDef {
  const char16_t* service;    // "WyKELPPerf"
  const char16_t* entryWord;  // "KELP": OpenKELPPerformanceData, ...
  uint16_t nameId;
  uint16_t helpId;
  const CounterDef* counters;
  uint32_t counterCount;
};

// Index 0 .. 8; the caller checks the range.
const ObjectDef& Object(uint32_t index);

// Words a counter's instance takes beyond its first.
uint32_t ExtraWords(uint8_t kind);

struct CounterLayout {
  uint32_t instances;  // 1 without an instance type or with an empty list
  uint32_t extra;
  uint32_t offset;  // first slot word of the counter
};

struct Layout {
  std::vector<CounterLayout> counters;
  uint32_t slotCount = 0;
  uint32_t counterInstances = 0;
  uint32_t blockSize = 0;
  uint32_t mappingSize = 0;
};

// `listCounts[t]` is the number of names of instance type t (index 0 unused).
Layout ComputeLayout(const ObjectDef& object, const std::array<uint32_t, 3>& listCounts);

// The slot of (counter, instance); the instance counts only when the counter has more than one.
inline uint32_t SlotIndex(const CounterLayout& c, uint32_t instance) {
  return c.instances > 1 ? c.offset + instance * (c.extra + 1) : c.offset;
}

// The update of a set with `value` and of a clear, on the counter's words (1 + ExtraWords of them);
// `now` is the time in seconds since 1970. A kind above 11 changes nothing.
void ApplySet(uint8_t kind, uint32_t* words, uint32_t value, uint32_t now);
void ApplyClear(uint8_t kind, uint32_t* words, uint32_t now);

}  // namespace qeperf
