/*
 * Reads and changes the words of a section through byte offsets, with block positions derived from
 * the slot count in its header. Check comes first, because IsBlock and List compute the block size
 * from that count.
 */
#include "diagnostics/perf_section.h"

#include <atomic>
#include <cstring>

namespace qeperf {

SectionView::Error SectionView::Check() const {
  if (size_ < kHeaderSize) return kTooSmall;
  const uint32_t slots = SlotCount();
  // kGivenUp needs its own test: its block size wraps to 68 in 32 bits, so a section of 1376 bytes
  // would otherwise match.
  if (slots == kGivenUp || SectionSizeFor(slots) != size_) return kSizeMismatch;
  return kOk;
}

uint32_t SectionView::Word(uint32_t offset) const {
  // Relaxed access keeps each word whole but orders nothing between different words.
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset)).load(std::memory_order_relaxed);
}

void SectionView::SetWord(uint32_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset)).store(value, std::memory_order_relaxed);
}

bool SectionView::IsBlock(uint32_t offset) const {
  const uint32_t size = BlockSize();
  // With 10 slots a block has 112 bytes: 16, 128 and so on to 2144 pass, 2256 is index 20 and
  // fails.
  return offset >= kHeaderSize && (offset - kHeaderSize) % size == 0 && (offset - kHeaderSize) / size < kBlocks;
}

SectionView::Error SectionView::List(uint32_t head, std::vector<uint32_t>& blocks) const {
  blocks.clear();
  bool seen[kBlocks] = {};
  for (uint32_t at = head; at != 0; at = Word(at + kNext)) {
    if (!IsBlock(at)) return kBadOffset;
    const uint32_t index = (at - kHeaderSize) / BlockSize();
    // On an error `blocks` keeps the entries found so far.
    if (seen[index]) return kCycle;
    seen[index] = true;
    blocks.push_back(at);
  }
  return kOk;
}

std::u16string SectionView::OwnerName(uint32_t block) const {
  std::u16string name;
  for (uint32_t i = 0; i < kNameUnits; ++i) {
    char16_t c;
    std::memcpy(&c, base_ + block + kOwnerName + 2 * i, 2);
    if (c == 0) break;
    name += c;
  }
  return name;
}

void SectionView::SetOwnerName(uint32_t block, std::u16string_view name) {
  uint8_t* at = base_ + block + kOwnerName;
  std::memset(at, 0, 2 * kNameUnits);
  // At most 31 units are copied, so the last one stays zero from the memset.
  std::memcpy(at, name.data(), 2 * std::min<size_t>(name.size(), kNameUnits - 1));
}

const char* SectionErrorText(SectionView::Error e) {
  switch (e) {
    case SectionView::kOk: return "ok";
    case SectionView::kTooSmall: return "smaller than its header";
    case SectionView::kSizeMismatch: return "size does not match its slot count";
    case SectionView::kBadOffset: return "a block offset off the block grid";
    case SectionView::kCycle: return "a block list that loops";
  }
  return "?";
}

}  // namespace qeperf
