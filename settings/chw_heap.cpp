#include "settings/chw_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace chw {
namespace {

// The heap's bookkeeping: made once, kept for the life of the process. Blocks are the C library's,
// counted here so that the heap is one place the library's memory goes through.
struct Heap {
  std::atomic<long> live{0};
  std::atomic<std::size_t> bytes{0};
};

std::atomic<Heap*> g_heap{nullptr};

Heap* TheHeap() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Heap heap;
    g_heap.store(&heap, std::memory_order_release);
  });
  return g_heap.load(std::memory_order_acquire);
}

}  // namespace

void* HeapAllocate(std::size_t size) noexcept {
  Heap* heap = TheHeap();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    heap->live.fetch_add(1, std::memory_order_relaxed);
    heap->bytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  }
  return block;
}

void HeapRelease(void* block) noexcept {
  Heap* heap = g_heap.load(std::memory_order_acquire);
  if (heap == nullptr || block == nullptr) return;
  heap->live.fetch_sub(1, std::memory_order_relaxed);
  heap->bytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

std::size_t HeapBytesInUse() noexcept {
  Heap* heap = g_heap.load(std::memory_order_acquire);
  return heap != nullptr ? heap->bytes.load(std::memory_order_relaxed) : 0;
}

}  // namespace chw
