/*
 * Turns mmio messages into calls on an IStream. StreamIoContext splits the stream's address into
 * two words, StreamOf joins them again for each message, and Serve acts on the result. The
 * position that counts is lDiskOffset in the caller's MMIOINFO, not the stream's own pointer, so
 * each transfer seeks there first and stores the new offset afterwards.
 */
#include "messaging/drafts/zyjovstreamio.h"

#include <cstdint>
#include <cstdio>

#include "messaging/zyjovframe.h"

namespace zy::jov {
namespace {

IStream* StreamOf(const MMIOINFO* mi) {
  // The high word is widened before the shift, as a 32-bit value cannot be shifted by 32. Words
  // 0x1000 and 0x2 give 0x200001000.
  const uint64_t p = static_cast<uint64_t>(mi->adwInfo[1]) << 32 | mi->adwInfo[0];
  return reinterpret_cast<IStream*>(static_cast<uintptr_t>(p));
}

bool SeekTo(IStream* stream, int64_t offset, DWORD origin, int64_t& position) {
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  ULARGE_INTEGER at{};
  // The limit is the largest value lDiskOffset, a 32-bit LONG, can hold.
  if (FAILED(stream->Seek(move, origin, &at)) || at.QuadPart > 0x7FFFFFFF) return false;
  position = static_cast<int64_t>(at.QuadPart);
  return true;
}

}  // namespace

StreamIoContext::StreamIoContext(IStream* stream) {
  const auto p = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream));
  words[0] = static_cast<DWORD>(p);
  words[1] = static_cast<DWORD>(p >> 32);
  words[2] = 0;
}

namespace {

LRESULT Serve(LPSTR info, UINT message, LPARAM param1, LPARAM param2) {
  auto* mi = reinterpret_cast<MMIOINFO*>(info);
  IStream* stream = mi != nullptr ? StreamOf(mi) : nullptr;
  // Open reports failure as nonzero, the other messages as -1.
  if (stream == nullptr) return message == MMIOM_OPEN ? 1 : -1;
  int64_t position = 0;
  switch (message) {
    case MMIOM_OPEN: {
      // A stream opened to be made anew starts empty.
      if (mi->dwFlags & MMIO_CREATE) {
        ULARGE_INTEGER zero{};
        if (FAILED(stream->SetSize(zero))) return 1;
      }
      if (!SeekTo(stream, 0, STREAM_SEEK_SET, position)) return 1;
      mi->lDiskOffset = 0;
      return 0;
    }
    case MMIOM_CLOSE:
      return 0;
    case MMIOM_READ:
    case MMIOM_WRITE: {
      if (param2 < 0 || param2 > 0x7FFFFFFF || !SeekTo(stream, mi->lDiskOffset, STREAM_SEEK_SET, position)) return -1;
      ULONG done = 0;
      const ULONG count = static_cast<ULONG>(param2);
      const HRESULT hr = message == MMIOM_READ ? stream->Read(reinterpret_cast<void*>(param1), count, &done)
                                               : stream->Write(reinterpret_cast<const void*>(param1), count, &done);
      // On failure lDiskOffset keeps its old value; a short transfer succeeds and advances it by
      // the bytes done.
      if (FAILED(hr) || position + done > 0x7FFFFFFF) return -1;
      mi->lDiskOffset = static_cast<LONG>(position + done);
      return static_cast<LRESULT>(done);
    }
    case MMIOM_SEEK: {
      DWORD origin = STREAM_SEEK_SET;
      int64_t offset = param1;
      // A relative move becomes absolute: at offset 100, a move of -20 seeks to 80.
      if (param2 == SEEK_CUR) offset += mi->lDiskOffset;
      else if (param2 == SEEK_END) origin = STREAM_SEEK_END;
      else if (param2 != SEEK_SET) return -1;
      // IStream reads an offset from the start as unsigned, so a negative one would become huge.
      if (origin == STREAM_SEEK_SET && offset < 0) return -1;
      if (!SeekTo(stream, offset, origin, position)) return -1;
      mi->lDiskOffset = static_cast<LONG>(position);
      return static_cast<LRESULT>(position);
    }
    default:
      return -1;
  }
}

}  // namespace

// Called from the encryption library's C frames: nothing thrown goes back through them.
LRESULT StreamIoProc(LPSTR info, UINT message, LPARAM param1, LPARAM param2) {
  return Export(Silent(), [&] { return Serve(info, message, param1, param2); },
                [&]() -> LRESULT { return message == MMIOM_OPEN ? 1 : -1; });
}

}  // namespace zy::jov
