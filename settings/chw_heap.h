// The library's own heap. Objects this library creates (subscribers, connection managers,
// connections, heartbeats) and the nodes of its queues, maps and sets come from it and go back to
// it, so nothing the library allocates is freed by another module, whatever heap that module uses.
//
// The heap is made on the first allocation and never destroyed; freeing before it exists does
// nothing. An allocation the heap refuses gives NULL (a new-expression of a heap object then gives
// NULL too: its operator new does not throw).
#pragma once

#include <cstddef>
#include <new>

namespace chw {

void* HeapAllocate(std::size_t size) noexcept;
void HeapRelease(void* block) noexcept;
// Bytes of the heap's live blocks: what the library holds, a queue of images included.
std::size_t HeapBytesInUse() noexcept;

// Base of the library's own objects.
struct HeapObject {
  static void* operator new(std::size_t size) noexcept { return HeapAllocate(size); }
  static void operator delete(void* block) noexcept { HeapRelease(block); }
};

// Standard-container allocator over the heap.
template <class T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() noexcept = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = HeapAllocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { HeapRelease(p); }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const noexcept { return true; }
};

}  // namespace chw
