// The bytes the process's heap holds: the sanitizers' allocator's count when one runs (it replaces
// the C library's), the C library's otherwise.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZY_TESTSUPPORT_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZY_TESTSUPPORT_SANITIZER_HEAP 1
#endif
#endif
#ifdef ZY_TESTSUPPORT_SANITIZER_HEAP
// The sanitizers' runtime (clang's and g++'s alike) has it; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace zy::testsupport {

inline size_t HeapInUse() {
#ifdef ZY_TESTSUPPORT_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace zy::testsupport
