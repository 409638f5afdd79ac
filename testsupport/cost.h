// For tests that compare what two pieces of work cost in one run (one draft of 32n recipients against
// 32 drafts of n, a hostile input against a plain one): processor time, never wall time. A loaded
// machine stretches the wall time of whichever run it happens to preempt, by any factor; the
// processor time a thread spends is the work it did, however long it waited for a processor. Each
// side is timed over enough runs in a row to take at least kMeasurable, so that a clock tick or an
// interrupt is a small part of it, and a few times in turns with the other side, its least time
// taken, so that a first run's fresh pages and a stretch of cache contention from the load count
// against neither.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zy::testsupport {

// Whose processor time is counted: this thread's, or the whole process's where the work also runs
// on other threads (a driver's thread, a pool). A child process's time is in neither.
enum class CostOf { kThisThread, kThisProcess };

// The least processor time a side is timed over.
constexpr double kMeasurable = 0.1;  // seconds

// The processor time used so far, in seconds.
inline double ProcessorSeconds(CostOf of = CostOf::kThisThread) {
  timespec t{};
  ::clock_gettime(of == CostOf::kThisThread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The processor seconds `work()` takes.
template <class Work>
double ProcessorCost(Work&& work, CostOf of = CostOf::kThisThread) {
  const double start = ProcessorSeconds(of);
  work();
  return ProcessorSeconds(of) - start;
}

// How many runs in a row take at least kMeasurable, for work whose one run took `once` seconds; at
// most 1000.
inline int RunsToMeasure(double once) {
  if (once >= kMeasurable) return 1;
  return static_cast<int>(std::min(1000.0, std::ceil(kMeasurable / std::max(once, 1e-6))));
}

// The least processor seconds one run of `first()` and of `second()` takes, each timed `rounds` times
// in turns with the other, over as many runs in a row as take kMeasurable. A side that one run
// measures counts its first run, which tells how many it takes, as its first round; where both take
// ten times kMeasurable or more a run (under the sanitizers), two rounds are enough.
template <class First, class Second>
std::pair<double, double> LeastCosts(First&& first, Second&& second, int rounds = 3, CostOf of = CostOf::kThisThread) {
  const double firstOnce = ProcessorCost(first, of), secondOnce = ProcessorCost(second, of);
  const int firstRuns = RunsToMeasure(firstOnce), secondRuns = RunsToMeasure(secondOnce);
  if (std::min(firstOnce, secondOnce) >= 10 * kMeasurable) rounds = std::min(rounds, 2);
  auto perRun = [of](auto& work, int runs) {
    return ProcessorCost(
               [&] {
                 for (int i = 0; i < runs; ++i) work();
               },
               of) /
           runs;
  };
  std::pair<double, double> least(firstRuns == 1 ? firstOnce : 1e300, secondRuns == 1 ? secondOnce : 1e300);
  for (int round = 0; round < rounds; ++round) {
    if (round > 0 || firstRuns > 1) least.first = std::min(least.first, perRun(first, firstRuns));
    if (round > 0 || secondRuns > 1) least.second = std::min(least.second, perRun(second, secondRuns));
  }
  return least;
}

}  // namespace zy::testsupport
