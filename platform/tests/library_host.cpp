// A host program of one library deliverable: loads it by path, as a program of the server would, and
// ends with it loaded. Exit code 0 when it loaded, 2 (the loader's reason on standard error) when not.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: library_host <library path>\n", stderr);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "library_host: %s\n", dlerror());
    return 2;
  }
  return 0;
}
