// A stream in memory for the audio jobs and file queries: hand Proc() and Info() where a file is asked for.
// The three information words carry the stream's address (low and high half); the stream must outlive
// every call it is given to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "security/sealtone.h"

namespace zy::sealtone {

// Reads and writes a byte vector through the same messages that a file procedure answers.
class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  LPMMIOPROC Proc() const { return &MemoryStream::IoProc; }
  // The address is written again on every call, so a copied or moved stream hands out its own
  // address and not the one it was copied from.
  const DWORD* Info() {
    const auto self = reinterpret_cast<uintptr_t>(this);
    info_[0] = static_cast<DWORD>(self);
    // Widened to 64 bits first, since shifting a 32-bit uintptr_t by 32 is undefined.
    // 0x00007F1234567890 gives the words 0x34567890 and 0x00007F12.
    info_[1] = static_cast<DWORD>(static_cast<uint64_t>(self) >> 32);
    info_[2] = 0;
    return info_;
  }

 private:
  static MemoryStream* From(const MMIOINFO* mi) {
    const uint64_t p = static_cast<uint64_t>(mi->adwInfo[1]) << 32 | mi->adwInfo[0];
    return reinterpret_cast<MemoryStream*>(static_cast<uintptr_t>(p));
  }

  static LRESULT IoProc(LPSTR info, UINT msg, LPARAM p1, LPARAM p2) {
    auto* mi = reinterpret_cast<MMIOINFO*>(info);
    MemoryStream* s = From(mi);
    // Two zero address words give a null stream: any non-zero result fails an open, and -1 fails
    // the other messages.
    if (s == nullptr) return msg == MMIOM_OPEN ? 1 : -1;
    const size_t pos = static_cast<size_t>(mi->lDiskOffset);
    switch (msg) {
      case MMIOM_OPEN:
        if (mi->dwFlags & MMIO_CREATE) s->bytes_.clear();
        mi->lDiskOffset = 0;
        return 0;
      case MMIOM_CLOSE:
        // Nothing to release: the bytes stay available through bytes() after the close.
        return 0;
      case MMIOM_READ: {
        if (p2 < 0) return -1;
        // At or past the end the count is 0, which also keeps the subtraction from wrapping. With
        // 10 bytes and position 8, a request for 4 gives 2.
        const size_t n = pos >= s->bytes_.size() ? 0 : std::min<size_t>(static_cast<size_t>(p2), s->bytes_.size() - pos);
        if (n) std::memcpy(reinterpret_cast<void*>(p1), s->bytes_.data() + pos, n);
        mi->lDiskOffset = static_cast<LONG>(pos + n);
        return static_cast<LRESULT>(n);
      }
      case MMIOM_WRITE: {
        if (p2 < 0 || !(mi->dwFlags & (MMIO_READWRITE | MMIO_CREATE))) return -1;
        const size_t n = static_cast<size_t>(p2);
        if (pos + n > 0x7FFFFFFF) return -1;
        // A seek may have gone past the end; resize fills the gap with zeros. With 4 bytes and
        // position 6, writing 2 makes 8 bytes, of which bytes 4 and 5 are zero.
        if (s->bytes_.size() < pos + n) s->bytes_.resize(pos + n);
        if (n) std::memcpy(s->bytes_.data() + pos, reinterpret_cast<const void*>(p1), n);
        mi->lDiskOffset = static_cast<LONG>(pos + n);
        return static_cast<LRESULT>(n);
      }
      case MMIOM_SEEK: {
        // An origin other than SEEK_SET and SEEK_CUR counts from the end.
        int64_t base = p2 == SEEK_SET ? 0 : p2 == SEEK_CUR ? static_cast<int64_t>(pos)
                                                            : static_cast<int64_t>(s->bytes_.size());
        const int64_t to = base + p1;
        if (to < 0 || to > 0x7FFFFFFF) return -1;
        mi->lDiskOffset = static_cast<LONG>(to);
        return static_cast<LRESULT>(to);
      }
      default:
        return -1;
    }
  }

  std::vector<uint8_t> bytes_;
  DWORD info_[3] = {0, 0, 0};
};

}  // namespace zy::sealtone
