// Linked whole into every test program (zy_add_test), with the listener: the program and every process
// it starts are held to a memory bound, so that a time bound that regressed (a read that never ends, a
// peer that never stops answering) ends in a failed allocation or a killed program, not in a machine out
// of memory.
//
// Under AddressSanitizer its own resident-size check does it: its shadow reserves terabytes of address
// space, which a data or address-space limit would refuse at start. The programs this one starts that
// are built the same way read the bound from the environment. ThreadSanitizer has no such check and
// reserves the same way: its processes run unbounded. Every other build sets the data-segment limit
// (heap and private writable mappings), which each child inherits through fork and exec.
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZY_BOUND_BY_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define ZY_BOUND_BY_NOTHING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_BOUND_BY_ASAN 1
#elif __has_feature(thread_sanitizer)
#define ZY_BOUND_BY_NOTHING 1
#endif
#endif

// Far above what any test needs (a sanitized one included), far below the machine.
#define ZY_MEMORY_BOUND_MB 4096
#define ZY_TEXT(x) ZY_TEXT_OF(x)
#define ZY_TEXT_OF(x) #x

#if defined(ZY_BOUND_BY_ASAN)
// This program's own bound: the runtime reads it before any constructor runs.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=" ZY_TEXT(ZY_MEMORY_BOUND_MB); }
#endif

namespace zy::testsupport {
namespace {

bool BoundChildren() {
#if defined(ZY_BOUND_BY_ASAN)
  // An option given already (by whoever runs the tests) stays as given.
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  if (options.find("hard_rss_limit_mb") != std::string::npos) return true;
  options += (options.empty() ? "" : ":") + std::string("hard_rss_limit_mb=" ZY_TEXT(ZY_MEMORY_BOUND_MB));
  return ::setenv("ASAN_OPTIONS", options.c_str(), 1) == 0;
#elif defined(ZY_BOUND_BY_NOTHING)
  return true;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_DATA, &limit) != 0) return false;
  const rlim_t bound = rlim_t{ZY_MEMORY_BOUND_MB} << 20;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bound) return true;  // a lower one stays
  limit.rlim_cur = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bound ? limit.rlim_max : bound;
  return ::setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

[[maybe_unused]] const bool kBound = BoundChildren();

}  // namespace
}  // namespace zy::testsupport
