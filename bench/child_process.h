// What the benchmarks that run their measured work in a child of their own share: the child is this
// same program started again, and tells its figures on its standard output.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zybench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// This process's peak resident memory in MB (its own, from its start: a started child's resource
// usage would carry the parent's peak from before the program was loaded).
inline double PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Processor time (user and system) of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN): on a loaded machine a steadier figure than the elapsed time.
inline double CpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Runs this program (self) again with args and returns what it wrote on its standard output; a
// child that does not exit with 0 throws, naming what it was.
inline std::string RunSelf(const char* self, std::vector<std::string> args, const std::string& what) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  args.insert(args.begin(), self);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("spawn");
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " child failed");
  return text;
}

// The options the step benchmarks take, in Google Benchmark's spelling so that one command line runs
// every benchmark: false (after a line on standard error naming the program) for any other argument.
struct RunOptions {
  int repetitions = 1;
  bool interleave = false;
};
inline bool ParseRunOptions(int argc, char** argv, const char* program, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_repetitions=", 0) == 0) {
      options.repetitions = std::max(1, std::atoi(a.c_str() + 24));
    } else if (a.rfind("--benchmark_enable_random_interleaving=", 0) == 0) {
      const std::string v = a.substr(39);
      options.interleave = v == "true" || v == "1";
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", program, a.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace zybench
