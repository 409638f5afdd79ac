// The shared-memory section of a performance object, as every process and the collector see it:
//
//   0  in-use block count      4  offset of the first block in use (0: none)
//   8  offset of the first free block (0: none)
//   12 slot count of the layout that made the section (0xFFFFFFFF: given up for another layout)
//   16 twenty blocks of 72 + 4 * slot count bytes: next offset, owner pid, owner name (32 UTF-16
//      units, NUL-terminated), then the slot words.
//
// Everything in a section was written by another process: every offset read from it is checked
// against the block grid before it is followed, and every walk stops after 20 blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qeperf {

constexpr uint32_t kBlocks = 20;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kBlockHeadSize = 72;
constexpr uint32_t kNameUnits = 32;  // 31 characters and the NUL
constexpr uint32_t kGivenUp = 0xFFFFFFFFu;

enum HeaderField : uint32_t { kInUseCount = 0, kFirstInUse = 4, kFirstFree = 8, kSlotCountField = 12 };
enum BlockField : uint32_t { kNext = 0, kOwnerPid = 4, kOwnerName = 8, kSlots = 72 };

inline uint32_t BlockSizeFor(uint32_t slotCount) { return kBlockHeadSize + 4 * slotCount; }
inline uint64_t SectionSizeFor(uint32_t slotCount) { return kHeaderSize + uint64_t{kBlocks} * BlockSizeFor(slotCount); }

// A checked view of a section's bytes.
class SectionView {
 public:
  enum Error { kOk, kTooSmall, kSizeMismatch, kBadOffset, kCycle };

  SectionView(uint8_t* base, size_t size) : base_(base), size_(size) {}

  // kTooSmall without a whole header; kSizeMismatch when the size is not the one of the header's
  // slot count (a given-up header too). The other calls need kOk.
  Error Check() const;

  uint32_t Word(uint32_t offset) const;  // offset + 4 <= size
  void SetWord(uint32_t offset, uint32_t value);
  uint32_t SlotCount() const { return Word(kSlotCountField); }
  uint32_t BlockSize() const { return BlockSizeFor(SlotCount()); }

  // True when `offset` is the start of one of the 20 blocks.
  bool IsBlock(uint32_t offset) const;
  // The blocks of the list that starts at `head` (kFirstInUse's or kFirstFree's value), in order.
  // kBadOffset for a link off the grid, kCycle for a list that comes back or runs past 20 blocks.
  Error List(uint32_t head, std::vector<uint32_t>& blocks) const;

  std::u16string OwnerName(uint32_t block) const;
  void SetOwnerName(uint32_t block, std::u16string_view name);
  uint8_t* Bytes() const { return base_; }

 private:
  uint8_t* base_;
  size_t size_;
};

const char* SectionErrorText(SectionView::Error e);

}  // namespace qeperf
