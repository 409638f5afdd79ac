// The benchmarks' main: the console report, then one line per registered ratio, from the mean
// time per iteration of every repetition of each side (wall, and processor where the benchmark's
// own thread does all the work). Exits 1 when a benchmark failed or a ratio missed its goal: the
// processor ratio where it is shown (the steadier on a loaded machine), the wall ratio otherwise.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "ratio.h"

namespace zy::bench {

std::vector<RatioSpec>& Ratios() {
  static std::vector<RatioSpec> ratios;
  return ratios;
}

std::vector<CounterGoal>& CounterGoals() {
  static std::vector<CounterGoal> goals;
  return goals;
}

namespace {

struct Sums {
  double real = 0, cpu = 0;
  int repetitions = 0;
  std::map<std::string, double> counters;  // summed over the repetitions
  // Timed by the wall clock (threads, child processes): its processor time is one thread's only.
  bool wallOnly = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      failed_ = failed_ || r.error_occurred;
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      Sums& s = sums_[name];
      s.real += r.real_accumulated_time / static_cast<double>(r.iterations);
      s.cpu += r.cpu_accumulated_time / static_cast<double>(r.iterations);
      ++s.repetitions;
      for (const auto& [key, counter] : r.counters) s.counters[key] += counter.value;
      s.wallOnly = s.wallOnly || !r.run_name.time_type.empty() || r.threads > 1;
    }
  }

  // Whether a benchmark ended with an error (its line in the report says which).
  bool Failed() const { return failed_; }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const CounterGoal& g : CounterGoals()) {
      const auto it = sums_.find(g.benchmark);
      if (it == sums_.end()) continue;  // filtered out, or failed
      const auto c = it->second.counters.find(g.counter);
      if (c != it->second.counters.end())
        WithinGoal(g.benchmark + " " + g.counter, c->second / it->second.repetitions, g.goal);
    }
    if (Ratios().empty()) return;
    std::FILE* out = stdout;
    std::fprintf(out, "\n%-36s %-28s %9s %9s %6s %5s\n", "path", "peer", "wall_x", "cpu_x", "goal", "reps");
    for (const RatioSpec& r : Ratios()) {
      auto p = sums_.find(r.path);
      if (p == sums_.end()) continue;  // filtered out, or failed
      const Sums& a = p->second;
      Sums b;
      if (!PeerSums(r.peer, b)) continue;
      // Per unit of a counter: the counter's mean on each side divides its time.
      double units = 1;
      std::string path = r.path;
      if (!r.per.empty()) {
        const auto ca = a.counters.find(r.per);
        const auto cb = std::as_const(b).counters.find(r.per);
        if (ca == a.counters.end() || cb == b.counters.end() || ca->second <= 0 || cb->second <= 0) continue;
        units = (ca->second / a.repetitions) / (cb->second / b.repetitions);
        path += " per " + r.per.substr(0, r.per.find('/'));
      }
      const double wall = (a.real / a.repetitions) / (b.real / b.repetitions) / units;
      char cpu[16] = "-";
      double judged = wall;
      if (!a.wallOnly && !b.wallOnly && b.cpu > 0) {
        judged = (a.cpu / a.repetitions) / (b.cpu / b.repetitions) / units;
        std::snprintf(cpu, sizeof cpu, "%.2f", judged);
      }
      char goal[16] = "-";
      if (r.goal > 0) std::snprintf(goal, sizeof goal, "%.1f", r.goal);
      std::fprintf(out, "%-36s %-28s %9.2f %9s %6s %5d\n", path.c_str(), r.peer.c_str(), wall, cpu, goal,
                   a.repetitions);
      std::fflush(out);  // before a miss's line on stderr
      WithinGoal(path + " over " + r.peer, judged, r.goal);
    }
    std::fflush(out);
  }

 private:
  // A peer named "BM_A+BM_B" is the sum of the parts' mean times (each part's own mean over its
  // repetitions), with one repetition.
  bool PeerSums(const std::string& peer, Sums& out) const {
    size_t begin = 0;
    out = Sums{};
    out.repetitions = 1;
    const bool several = peer.find('+') != std::string::npos;
    for (;;) {
      const size_t end = peer.find('+', begin);
      auto it = sums_.find(peer.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      if (it == sums_.end()) return false;
      const Sums& s = it->second;
      if (!several) {
        out = s;
        return true;
      }
      out.real += s.real / s.repetitions;
      out.cpu += s.cpu / s.repetitions;
      out.wallOnly = out.wallOnly || s.wallOnly;
      for (const auto& [key, value] : s.counters) out.counters[key] += value / s.repetitions;
      if (end == std::string::npos) return true;
      begin = end + 1;
    }
  }

  std::map<std::string, Sums> sums_;
  bool failed_ = false;
};

}  // namespace
}  // namespace zy::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zy::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.Failed()) std::fprintf(stderr, "a benchmark failed (its error is in its line above)\n");
  return zy::bench::ExitCode(reporter.Failed() ? 1 : 0);
}
