// Ratios between benchmarks of one run: a benchmark file names each benchmark beside its peer, and
// the benchmarks' main prints, after the run, the path's mean time over its peer's with the goal; a
// ratio over its goal, or a benchmark that failed, ends the program with a non-zero exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zy::bench {

inline bool& GoalMissed() {
  static bool missed = false;
  return missed;
}
// Whether `ratio` keeps within `goal` (always, for a goal of 0: a pair shown for scale). A miss prints a
// line naming `what` on stderr, and the program then exits with ExitCode()'s 1, so that a script
// running the benchmark sees it.
inline bool WithinGoal(const std::string& what, double ratio, double goal) {
  if (goal <= 0 || ratio <= goal) return true;
  std::fprintf(stderr, "goal missed: %s is %.2f, over its goal of %.2f\n", what.c_str(), ratio, goal);
  GoalMissed() = true;
  return false;
}
// The exit code of a run that ended otherwise well (`code` 0): 1 when a goal was missed.
inline int ExitCode(int code = 0) { return code != 0 ? code : GoalMissed() ? 1 : 0; }

struct RatioSpec {
  std::string path;  // benchmark name with its arguments, as "BM_Read/1000"
  std::string peer;
  double goal;       // the ratio the path must stay within; 0 when the pair is shown for scale
  std::string per;   // when set, each side's time is divided by its counter of that name first
};

std::vector<RatioSpec>& Ratios();

// A goal on a counter the benchmark computes as a ratio itself (its mean over the repetitions).
struct CounterGoal {
  std::string benchmark;  // as "BM_Steps/50000"
  std::string counter;
  double goal;
};

std::vector<CounterGoal>& CounterGoals();

// Registers at static initialisation: ZY_BENCH_RATIO("BM_Library", "BM_UnorderedMap", 1.0);
struct RatioRegistration {
  RatioRegistration(std::string path, std::string peer, double goal, std::string per = {}) {
    Ratios().push_back({std::move(path), std::move(peer), goal, std::move(per)});
  }
};

struct CounterGoalRegistration {
  CounterGoalRegistration(std::string benchmark, std::string counter, double goal) {
    CounterGoals().push_back({std::move(benchmark), std::move(counter), goal});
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
// A counter the benchmark sets to a ratio of its own, and the goal its mean must keep within:
// ZY_BENCH_COUNTER_GOAL("BM_Steps", "run_vs_direct", 3.0).
#define ZY_BENCH_COUNTER_GOAL(benchmark, counter, goal) \
  static const ::zy::bench::CounterGoalRegistration ZY_BENCH_CONCAT(zyBenchGoal, __LINE__)(benchmark, counter, goal)
