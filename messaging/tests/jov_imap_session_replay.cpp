// Runs inputs of jov_imap_session_fuzz (files, or every file of the folders given) through its target
// once each, without the fuzzer: for a tree without the sanitizers, whose strict heap sees what the
// IMAP toolkit, which is not instrumented, writes past its blocks (MALLOC_CHECK_=3,
// MALLOC_PERTURB_=165, GLIBC_TUNABLES=glibc.malloc.tcache_count=0):
//   jov_imap_session_replay <corpus folder or file>...
// Each input's name is printed before it runs, so that the one a crash ends in is the last one named;
// a folder's inputs run in the order of their names. With MALLOC_CHECK_ set, the program first checks
// that the heap's check is in force (glibc 2.34 and later keep it in libc_malloc_debug.so, which must
// be preloaded; the variable alone is taken silently and checks nothing), and fails when it is not.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Whether a block written one byte past its end is caught when it is freed, in a child of its own.
bool StrictHeapInForce() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);  // the heap's own line about the fault
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    // The overrun is a store through a pointer to volatile: an optimiser may remove a plain store into
    // a block that is freed next (g++ does from -O1), and the check would then find nothing to catch.
    volatile size_t size = 24;
    void* block = std::malloc(size);
    static_cast<volatile char*>(block)[size] = 'x';
    std::free(block);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("MALLOC_CHECK_") != nullptr) {
    if (!StrictHeapInForce()) {
      std::fprintf(stderr,
                   "MALLOC_CHECK_ is set, but a block overrun by one byte went unseen: the strict heap is not in "
                   "force (preload libc_malloc_debug.so.0 where glibc keeps the check apart; no sanitizer's "
                   "allocator)\n");
      return 1;
    }
    std::fprintf(stderr, "strict heap in force: a block overrun by one byte is caught\n");
  }
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      const size_t first = inputs.size();
      for (const auto& entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      std::sort(inputs.begin() + static_cast<std::ptrdiff_t>(first), inputs.end());  // the same order each time
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::fprintf(stderr, "input %s\n", input.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs run\n", inputs.size());
  return 0;
}
