// The benchmarks' main: the console report, then one line per registered ratio, from the mean
// time per iteration of every repetition of each side (wall, and processor where the benchmark's
// own thread does all the work).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratio.h"

namespace zy::bench {

std::vector<RatioSpec>& Ratios() {
  static std::vector<RatioSpec> ratios;
  return ratios;
}

namespace {

struct Sums {
  double real = 0, cpu = 0;
  int repetitions = 0;
  // Timed by the wall clock (threads, child processes): its processor time is one thread's only.
  bool wallOnly = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      Sums& s = sums_[name];
      s.real += r.real_accumulated_time / static_cast<double>(r.iterations);
      s.cpu += r.cpu_accumulated_time / static_cast<double>(r.iterations);
      ++s.repetitions;
      s.wallOnly = s.wallOnly || !r.run_name.time_type.empty() || r.threads > 1;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (Ratios().empty()) return;
    std::FILE* out = stdout;
    std::fprintf(out, "\n%-36s %-28s %9s %9s %6s %5s\n", "path", "peer", "wall_x", "cpu_x", "goal", "reps");
    for (const RatioSpec& r : Ratios()) {
      auto p = sums_.find(r.path), q = sums_.find(r.peer);
      if (p == sums_.end() || q == sums_.end()) continue;  // filtered out, or failed
      const Sums& a = p->second;
      const Sums& b = q->second;
      const double wall = (a.real / a.repetitions) / (b.real / b.repetitions);
      char cpu[16] = "-";
      if (!a.wallOnly && !b.wallOnly && b.cpu > 0)
        std::snprintf(cpu, sizeof cpu, "%.2f", (a.cpu / a.repetitions) / (b.cpu / b.repetitions));
      char goal[16] = "-";
      if (r.goal > 0) std::snprintf(goal, sizeof goal, "%.1f", r.goal);
      std::fprintf(out, "%-36s %-28s %9.2f %9s %6s %5d\n", r.path.c_str(), r.peer.c_str(), wall, cpu, goal,
                   a.repetitions);
    }
    std::fflush(out);
  }

 private:
  std::map<std::string, Sums> sums_;
};

}  // namespace
}  // namespace zy::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zy::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
