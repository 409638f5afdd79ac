// make-server: makes a machine root holding the simulated voice-messaging server.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "testbed/make_server.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make-server --root DIR [--users N] [--seed S] [--clean | --awkward]\n"
               "  --root DIR   machine root to make (must not hold a server yet)\n"
               "  --users N    number of subscribers; the rest of the directory scales with it (default 20)\n"
               "  --seed S     seed of the sample data; the same seed gives the same server (default 1)\n"
               "  --clean      a server without broken records: its backup ends without an error\n"
               "  --awkward    (the default) a server that also holds the deliberately broken records the\n"
               "               tests need (NULL rows, missing and too short audio files, odd names); its\n"
               "               backup logs them as errors and warnings and ends with exit code 1\n");
}

bool ParseNumber(const char* text, unsigned long long max, unsigned long long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && text[0] != '-' && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  zy::testbed::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--root" && value) {
      root = value;
      ++i;
    } else if (a == "--users" && ParseNumber(value, 1000000, n) && n > 0) {
      options.users = static_cast<int>(n);
      ++i;
    } else if (a == "--clean" || a == "--awkward") {
      options.awkward = a == "--awkward";
    } else if (a == "--seed" && ParseNumber(value, ~0ULL, n)) {
      options.seed = n;
      ++i;
    } else {
      std::fprintf(stderr, "make-server: bad argument: %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (root.empty()) {
    Usage(stderr);
    return 2;
  }
  try {
    auto start = std::chrono::steady_clock::now();
    auto s = zy::testbed::MakeServer(root, options);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s server made in %.1f s: %lld rows, %lld stream files\n  database  %s\n  streams   %s\n",
                options.awkward ? "awkward" : "clean", secs, static_cast<long long>(s.rows),
                static_cast<long long>(s.streamFiles), s.layout.directoryDb.c_str(), s.layout.streamFolder.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-server: %s\n", e.what());
    return 1;
  }
}
