// Runs inputs of jov_imap_session_fuzz (files, or every file of the folders given) through its target
// once each, without the fuzzer: for a tree without the sanitizers, whose strict heap sees what the
// IMAP toolkit, which is not instrumented, writes past its blocks (MALLOC_CHECK_=3,
// MALLOC_PERTURB_=165, GLIBC_TUNABLES=glibc.malloc.tcache_count=0):
//   jov_imap_session_replay <corpus folder or file>...
// Each input's name is printed before it runs, so that the one a crash ends in is the last one named;
// a folder's inputs run in the order of their names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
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
