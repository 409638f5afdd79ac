// Ratios between benchmarks of one run: a benchmark file names each benchmark beside its peer, and
// the benchmarks' main prints, after the run, the path's mean time over its peer's with the goal.
#pragma once

#include <string>
#include <vector>

namespace zy::bench {

struct RatioSpec {
  std::string path;  // benchmark name with its arguments, as "BM_Read/1000"
  std::string peer;
  double goal;       // the ratio the path must stay within; 0 when the pair is shown for scale
  std::string per;   // when set, each side's time is divided by its counter of that name first
};

std::vector<RatioSpec>& Ratios();

// Registers at static initialisation: ZY_BENCH_RATIO("BM_Library", "BM_UnorderedMap", 1.0);
struct RatioRegistration {
  RatioRegistration(std::string path, std::string peer, double goal, std::string per = {}) {
    Ratios().push_back({std::move(path), std::move(peer), goal, std::move(per)});
  }
};

}  // namespace zy::bench

#define ZY_BENCH_CONCAT2(a, b) a##b
#define ZY_BENCH_CONCAT(a, b) ZY_BENCH_CONCAT2(a, b)
#define ZY_BENCH_RATIO(path, peer, goal) \
  static const ::zy::bench::RatioRegistration ZY_BENCH_CONCAT(zyBenchRatio, __LINE__)(path, peer, goal)
// The ratio of the times per unit of a counter both sides set (as "commands/msg"): each side's
// time over its own count.
#define ZY_BENCH_RATIO_PER(path, peer, counter, goal) \
  static const ::zy::bench::RatioRegistration ZY_BENCH_CONCAT(zyBenchRatio, __LINE__)(path, peer, goal, counter)
