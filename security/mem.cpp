// The library's memory manager. Every block carries a header naming the heap it came from; heaps are
// numbered and never go away, so a block stays valid after a new heap becomes the current one. The header
// is 16 bytes (not 4) so the caller's block keeps the alignment of the system allocator.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "security/sealtone.h"

namespace {

constexpr uint32_t kMagic = 0x5A484D42;  // marks a live block
constexpr int kMaxAttempts = 21;

// `size` is what the caller asked for, without the header; RawSize adds the header back.
struct Header {
  uint32_t magic;
  uint32_t heap;
  uint64_t size;
};
static_assert(sizeof(Header) == 16);

// Guards both counters below. NewHeap and RawSize do not lock, so their callers must hold it. It
// is not recursive: nothing called under it, tracing included, may come back into these functions.
std::mutex g_lock;
uint32_t g_heaps = 0;    // heaps made so far; ids 1..g_heaps are valid
uint32_t g_current = 0;  // the current heap, 0 before the first use

// The handle is the number itself cast to a pointer, so it must not be dereferenced.
HANDLE HeapHandle(uint32_t id) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id)); }

// A heap is just a number here, and the memory comes from the system allocator. Counting starts at
// 1, which leaves 0 to mean none.
uint32_t NewHeap() { return ++g_heaps; }

Header* HeaderOf(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header)); }

// The raw size of a block (header included), 0 when the header is not one of ours.
uint64_t RawSize(const Header* h) {
  if (h == nullptr || h->magic != kMagic || h->heap == 0 || h->heap > g_heaps) return 0;
  return h->size + sizeof(Header);
}

}  // namespace

// Each call makes a new heap current. Older blocks stay usable, because RawSize accepts any number
// up to g_heaps.
HANDLE MemInit(DWORD, HINSTANCE) {
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = NewHeap();
    TracePrintf(nullptr, 9, "MemInit : HeapCreate() - %08X\n", g_current);
    return HeapHandle(g_current);
  } catch (...) {
    TracePrintf(nullptr, 1, "%s(%u) : Exception caught in Method %s | Data %s", __FILE__, __LINE__, "MemInit", "");
    return nullptr;
  }
}

int MemTerm(HANDLE) { return 0; }

// Bit 0 of `flags` asks for uninitialised memory; otherwise the block is zeroed. Works without a
// prior MemInit, as the first allocation makes a heap.
void* MemAllocEx(HANDLE, DWORD size, DWORD flags, const char* file, UINT line) {
  const char* f = file ? file : "";
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_current == 0) {
      g_current = NewHeap();
      TracePrintf(nullptr, 9, "%s(%u) : MemAllocEx : HeapCreate() - %08X\n", f, line, g_current);
    }
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
      void* raw = (flags & 1) ? std::malloc(sizeof(Header) + size) : std::calloc(1, sizeof(Header) + size);
      if (raw != nullptr) {
        auto* h = static_cast<Header*>(raw);
        *h = Header{kMagic, g_current, size};
        // One Header further on, 16 bytes past the raw pointer; HeaderOf takes the same step back.
        void* block = h + 1;
        TracePrintf(nullptr, 9, "%s(%u) : MemAllocEx(%08X) : SUCCESS - %p", f, line, size, block);
        return block;
      }
      // A failed attempt moves to a new heap number and tries again, up to kMaxAttempts times.
      g_current = NewHeap();
      TracePrintf(nullptr, 9, "%s(%u) : MemAllocEx(%08X) : Iteration %u - NEW HeapCreate() - %08X\n", f, line, size,
                  attempt, g_current);
    }
    TracePrintf(nullptr, 3, "%s(%u) : MemAllocEx(%08X) : FAILURE", f, line, size);
  } catch (...) {
    TracePrintf(nullptr, 1, "%s(%u) : Exception caught in Method %s | Data size %u", __FILE__, __LINE__,
                "MemAllocEx", size);
  }
  return nullptr;
}

// Expects the address of the header, unlike the functions that resize and free, and counts the
// header too: a block of 100 bytes gives 116.
SIZE_T MemSize(HANDLE, void* rawBlock) {
  std::lock_guard<std::mutex> guard(g_lock);
  const uint64_t n = RawSize(static_cast<Header*>(rawBlock));
  if (n == 0) TracePrintf(nullptr, 3, "MemSize(%p) : FAILURE", rawBlock);
  return static_cast<SIZE_T>(n);
}

// Unlike realloc, a null block is refused and not allocated. If resizing fails, the old block
// stays valid and the caller still owns it.
void* MemReAllocEx(HANDLE, void* block, DWORD size, DWORD flags, const char* file, UINT line) {
  const char* f = file ? file : "";
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    if (block == nullptr) return nullptr;
    Header* old = HeaderOf(block);
    const uint64_t oldRaw = RawSize(old);
    if (oldRaw == 0) {
      TracePrintf(nullptr, 3, "%s(%u) : MemReAllocEx(%08X) : FAILURE - sizBlockOld %d", f, line, size, 0);
      return nullptr;
    }
    // Saved now, because `old` may no longer be read once realloc has succeeded.
    const uint64_t oldSize = old->size;
    auto* h = static_cast<Header*>(std::realloc(old, sizeof(Header) + size));
    if (h == nullptr) {
      TracePrintf(nullptr, 3, "%s(%u) : MemReAllocEx(%08X) : FAILURE - lpBlock %p | lpBlockOld %p | GetLastError %08X",
                  f, line, size, nullptr, block, 8);
      return nullptr;
    }
    h->size = size;
    // Only the added part is cleared: growing from 100 to 150 bytes zeroes 50 bytes from offset
    // 100.
    if (!(flags & 1) && size > oldSize) std::memset(reinterpret_cast<char*>(h + 1) + oldSize, 0, size - oldSize);
    TracePrintf(nullptr, 9, "%s(%u) : MemReAllocEx(%08X) : SUCCESS - lpBlock %p", f, line, size, h + 1);
    return h + 1;
  } catch (...) {
    TracePrintf(nullptr, 1, "%s(%u) : Exception caught in Method %s | Data size %u", __FILE__, __LINE__,
                "MemReAllocEx", size);
    return nullptr;
  }
}

// Returns null on success and the block itself when it was not freed, so a non-null result means
// failure.
void* MemFreeEx(HANDLE, void* block, const char* file, UINT line) {
  const char* f = file ? file : "";
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    if (block == nullptr) {
      TracePrintf(nullptr, 3, "%s(%u) : MemFreeEx(%p) : FAILURE - sizBlock %d", f, line, block, 0);
      return block;
    }
    Header* h = HeaderOf(block);
    if (RawSize(h) == 0) {
      TracePrintf(nullptr, 3, "%s(%u) : MemFreeEx(%p) : FAILURE - sizBlock %d", f, line, block, 0);
      return block;
    }
    // Takes the live mark off before the memory goes back to the allocator.
    h->magic = 0;
    std::free(h);
    TracePrintf(nullptr, 9, "%s(%u) : MemFreeEx(%p) : SUCCESS", f, line, block);
    return nullptr;
  } catch (...) {
    TracePrintf(nullptr, 1, "%s(%u) : Exception caught in Method %s | Data %p", __FILE__, __LINE__, "MemFreeEx",
                block);
    return block;
  }
}
