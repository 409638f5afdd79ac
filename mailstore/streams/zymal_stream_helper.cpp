/*
 * Puts one COM stream behind simple read, write, seek, copy and close calls, whether it lies on a
 * file, an HTTP exchange, memory or was handed in by the caller. An opening call builds its stream
 * aside and stores it in m_spStream only once that has succeeded; the calls that then work on it
 * ask CheckInit first. Append pumps one helper's stream into another's in chunks, as it is or
 * through the Base64 encoder at the top, which picks a vector routine when the processor has one.
 * Successful writes set m_fWritten, and Close commits when that mark and m_fCommitOnClose are both
 * set. The destructor does not commit, so a writer has to call Close.
 */
#include "mailstore/streams/zymal_stream_helper.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mailstore/zymal_config.h"
#include "mailstore/streams/zymal_file_stream.h"
#include "mailstore/streams/zymal_http_stream.h"
#include "mailstore/zymal_log.h"
#include "platform/base/memstream_room.h"
#include "platform/base/secret.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalStreamHelper";
constexpr ULONG kPlainChunk = 8192;
// Being a multiple of 57, and so of 3, a full chunk encodes to complete lines without padding;
// only the last chunk of a copy can yield a short line or '='.
constexpr ULONG kBase64Chunk = 28500;  // 500 lines of 57 bytes
constexpr ULONGLONG kRoomAfterPart = 64 * 1024;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// An address as a number for log lines. Where a caller narrows it to 32 bits, the log shows just
// the low half of a 64-bit address.
uintptr_t Me(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every 12-bit value's two Base64 characters: three bytes are two look-ups.
struct Base64Pairs {
  // Indexed by the upper or lower 12 bits of a 24-bit group. For the bytes "Man" (0x4D616E) the
  // upper half 0x4D6 gives indices 19 and 22, "TW", and the lower half 0x16E gives 5 and 46, "Fu".
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr Base64Pairs kPairs;

// Whole blocks of 12 bytes into 16 characters while 16 bytes can be read; the bytes consumed.
using BlockEncoder = size_t (*)(const unsigned char* in, size_t n, char* out);

// Stands in where no vector routine can run: consuming nothing leaves the whole input to the
// scalar loop in EncodeRun.
size_t NoBlocks(const unsigned char*, size_t, char*) { return 0; }

#if defined(__x86_64__)
// Each 3 bytes spread over a 32-bit lane, their four 6-bit indices moved into its four bytes by two
// multiplies, and the indices turned into characters by offsets per range (A-Z, a-z, 0-9, +, /).
__attribute__((target("ssse3"))) size_t Ssse3Blocks(const unsigned char* in, size_t n, char* out) {
  // Written from the highest byte down. Each lane gets bytes b1, b0, b2, b1 of its group, so that
  // its two little-endian 16-bit words read b0b1 and b1b2 and each holds two complete 6-bit
  // indices.
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  // Indexed by the range number computed in the loop: 0 for a-z, 1 to 10 for the digits, 11 for
  // '+', 12 for '/', 13 for A-Z. Each entry is what must be added to an index to get its
  // character.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  // A load takes 16 bytes though only 12 are used, so the loop stops while up to 15 bytes remain.
  // With n = 57 it runs four times and returns 48; the caller encodes the other 9.
  for (; done + 16 <= n; done += 12, out += 16) {
    const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)), spread);
    // Keeping the high half of a product is a right shift: by 10 in the low word and by 6 in the
    // high word. That drops the first and third indices into bytes 0 and 2 of the lane.
    const __m128i ac = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    // Here the low half is kept, a left shift by 4 and by 8, which puts the second and fourth
    // indices into bytes 1 and 3. The two results share no bits, so OR joins them.
    const __m128i bd = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(ac, bd);
    // The saturating subtraction turns 0..51 into 0, 52..61 into 1..10, 62 into 11 and 63 into 12.
    // Indices below 26 also land on 0, so the next step marks them 13. Index 30 stays in range 0
    // and becomes 'a' - 26 + 30 = 'e'; index 61 has range 10 and becomes '9'.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  }
  return done;
}
#endif

// The vector routine is compiled for SSSE3 by its own target attribute, whatever the rest is built
// for, so it may be called only after this run-time check.
BlockEncoder PickBlockEncoder() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return &Ssse3Blocks;
#endif
  return &NoBlocks;
}

}  // namespace

namespace {

// Base64 of `n` bytes (padded) at `o`; the characters written.
size_t EncodeRun(const unsigned char* in, size_t n, char* o) {
  // Chosen at the first call and kept; initialization of a local static is thread-safe.
  static const BlockEncoder blocks = PickBlockEncoder();
  char* const start = o;
  size_t i = blocks(in, n, o);
  // The blocks consume a multiple of 12 bytes, so this division is exact and the scalar loop
  // starts on a group boundary.
  o += i / 3 * 4;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(o, kPairs.pair[v >> 12], 2);
    std::memcpy(o + 2, kPairs.pair[v & 4095], 2);
  }
  // One or two bytes are left, and the missing ones count as zero bits. "M" alone gives indices 19
  // and 16, hence "TQ=="; "Ma" gives "TWE=".
  if (i < n) {
    const bool two = n - i == 2;
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | (two ? static_cast<uint32_t>(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - start);
}

}  // namespace

// Replaces what `out` held, and ends every line, the last one too, with CR LF. Since a short line
// closes the result, a caller encoding piecewise must pass multiples of 57 bytes until the final
// piece. Empty input gives an empty string. `in` must not point into `out`, which is resized
// before the input is read.
void zy::mal::Base64Lines(const unsigned char* in, size_t n, std::string& out) {
  // Lines of 57 bytes (76 characters); the last one may be shorter and end in padding.
  const size_t rest = n % 57, lines = n / 57;
  // A full line takes 76 characters and its line end. For n = 100 there is one line and a rest of
  // 43 bytes, 15 groups: 78 + 60 + 2 = 140.
  out.resize(lines * 78 + (rest != 0 ? (rest + 2) / 3 * 4 + 2 : 0));
  char* const o = out.data();
  // A line is 19 groups of three, so the whole lines are one run of Base64: encoded in one go at
  // the front, then each line moved to its place, the last first, and ended.
  EncodeRun(in, lines * 57, o);
  // Line k moves up by 2k characters. Going from the last line down, its new place starts at k *
  // 78, at or beyond the end of the lines still to be moved (k * 76), so none is overwritten.
  // Source and target of one line can overlap, as 76 and 78 do for k = 1, hence memmove.
  for (size_t k = lines; k-- > 0;) {
    std::memmove(o + k * 78, o + k * 76, 76);
    o[k * 78 + 76] = '\r';
    o[k * 78 + 77] = '\n';
  }
  if (rest != 0) {
    char* tail = o + lines * 78;
    tail += EncodeRun(in + lines * 57, rest, tail);
    tail[0] = '\r';
    tail[1] = '\n';
  }
}

CZyMalStreamHelper::CZyMalStreamHelper() : m_fCommitOnClose(0), m_fWritten(0) {}

// The copy refers to the same stream object, so a read or seek through one helper moves the
// position for the other. The flags are copied by value: a later write marks only the helper it
// went through.
CZyMalStreamHelper::CZyMalStreamHelper(const CZyMalStreamHelper& other)
    : m_spStream(other.m_spStream.Share()), m_fCommitOnClose(other.m_fCommitOnClose), m_fWritten(other.m_fWritten) {}

CZyMalStreamHelper& CZyMalStreamHelper::operator=(const CZyMalStreamHelper& other) {
  if (this != &other) {
    Hold(other.m_spStream.get());
    m_fCommitOnClose = other.m_fCommitOnClose;
    m_fWritten = other.m_fWritten;
  }
  return *this;
}

// Lets go of the stream without a Commit; that belongs to Close, which can report its failure.
CZyMalStreamHelper::~CZyMalStreamHelper() {
  zy::mal::Guarded(kSource, [&] { m_spStream.reset(); });
}

void CZyMalStreamHelper::Hold(IStream* stream) {
  m_spStream = zy::ComPtr<IStream>::Share(stream);
}

// The gate for calls that need a stream. A helper holds none when new, after a successful Close or
// Detach, and after AppendOnce has taken its stream.
HRESULT CZyMalStreamHelper::CheckInit() {
  if (m_spStream) return S_OK;
  ZYMAL_ERROR(zy::mal::kFlagStream, E_ZYMAL_STM_NOT_INIT, u"Stream %08x is not initialized",
              static_cast<uint32_t>(Me(this)));
  return E_ZYMAL_STM_NOT_INIT;
}

// A successful read that brought nothing returns S_FALSE, so a caller may stop on the code or on
// the zero count. Asking for 0 bytes looks the same as the end. The count is cleared before
// CheckInit, so it is defined even when no stream is held.
HRESULT CZyMalStreamHelper::Read(void* buffer, ULONG size, ULONG* bytesRead) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::Read", u"(%d)", size);
    if (buffer == nullptr || bytesRead == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Read() failed");
      return E_INVALIDARG;
    }
    *bytesRead = 0;
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    hr = m_spStream->Read(buffer, size, bytesRead);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Read(%08x,%d) failed", static_cast<uint32_t>(Me(buffer)), size);
      return hr;
    }
    return *bytesRead == 0 ? S_FALSE : hr;
  });
}

// A write that succeeds but stores fewer bytes is not turned into an error here: the caller has to
// compare *bytesWritten with `size`. Append makes that comparison itself.
HRESULT CZyMalStreamHelper::Write(const void* buffer, ULONG size, ULONG* bytesWritten) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::Write", u"(%d)", size);
    if (buffer == nullptr || bytesWritten == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Write() failed");
      return E_INVALIDARG;
    }
    *bytesWritten = 0;
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    hr = m_spStream->Write(buffer, size, bytesWritten);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Write(%08x,%d) failed", static_cast<uint32_t>(Me(buffer)), size);
      return hr;
    }
    // Set only on success; together with m_fCommitOnClose it decides whether Close commits.
    m_fWritten = 1;
    return hr;
  });
}

// The position counts from the start of the stream, not from the current place.
HRESULT CZyMalStreamHelper::Seek(LONG position) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::Seek", u"(%d)", position);
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    hr = m_spStream->Seek(MakeLargeInteger(position), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Seek(%d) failed", position);
    return hr;
  });
}

HRESULT CZyMalStreamHelper::Size(LONG* size) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Size");
    if (size == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Size() failed");
      return E_INVALIDARG;
    }
    *size = 0;
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    STATSTG st{};
    // STATFLAG_NONAME keeps Stat from allocating a name string that would have to be freed here.
    hr = m_spStream->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Stat() failed");
      return hr;
    }
    if (st.cbSize.u.HighPart != 0) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_ZYMAL_STREAM_TOO_LARGE, u"size of stream bigger than supported: %x:%x",
                  st.cbSize.u.HighPart, st.cbSize.u.LowPart);
      return E_ZYMAL_STREAM_TOO_LARGE;
    }
    *size = static_cast<LONG>(st.cbSize.u.LowPart);
    return S_OK;
  });
}

HRESULT CZyMalStreamHelper::Attach(IStream* stream) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Attach");
    if (stream == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Attach() failed");
      return E_INVALIDARG;
    }
    // Only the stream is replaced. Both flags stay as they were, so on a new helper Close will not
    // commit an attached stream.
    Hold(stream);
    return S_OK;
  });
}

// Hands the helper's own reference to the caller, who must release it. The helper is empty
// afterwards, and calls that need a stream fail until it is given another.
HRESULT CZyMalStreamHelper::Detach(IStream** stream) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Detach");
    if (stream == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Detach() failed");
      return E_INVALIDARG;
    }
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    *stream = m_spStream.release();
    return S_OK;
  });
}

// Unlike Detach, the helper keeps its stream; the caller gets a further reference to release, and
// shares the stream's position with the helper. An empty helper is not refused here.
HRESULT CZyMalStreamHelper::Reference(IStream** stream) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Reference");
    if (stream == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Reference() failed");
      return E_INVALIDARG;
    }
    *stream = m_spStream.Share().release();
    return S_OK;
  });
}

// Commits only what was opened read-write and written through this helper. If the Commit fails,
// the stream and both flags are kept, so the caller can try Close again. After a success the
// helper is empty, and a second Close returns E_ZYMAL_STM_NOT_INIT.
HRESULT CZyMalStreamHelper::Close() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Close()");
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    if (m_fCommitOnClose && m_fWritten) {
      hr = m_spStream->Commit(STGC_DEFAULT);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Commit(STGC_DEFAULT) failed");
        return hr;
      }
      m_fWritten = 0;
    }
    m_spStream.reset();
    m_fCommitOnClose = 0;
    return S_OK;
  });
}

HRESULT CZyMalStreamHelper::Clear() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::Clear()");
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    // SetSize does not move the stream's position, so it goes to 0 first; otherwise the next write
    // would start at the old offset, beyond the new end.
    hr = m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Seek(0) failed");
      return hr;
    }
    hr = m_spStream->SetSize(MakeULargeInteger(0));
    if (FAILED(hr)) ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"SetSize(0) failed");
    return hr;
  });
}

// Copies from the source's current position to its end; the source is not rewound. `fromStart`
// concerns only the target: zero writes at its current position, anything else overwrites it from
// the beginning and cuts the remainder. On failure, chunks already written stay in the target.
HRESULT CZyMalStreamHelper::Append(CZyMalStreamHelper& source, unsigned char fromStart, short encoding) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::Append", u"(%d,%d)",
                          static_cast<int>(fromStart), static_cast<int>(encoding));
    HRESULT hr = CheckInit();
    if (FAILED(hr)) return hr;
    if (!zy::mal::IsValidEncoding(encoding)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Append passed bad encoding: %d", static_cast<int>(encoding));
      return E_INVALIDARG;
    }
    hr = source.CheckInit();
    if (FAILED(hr)) return hr;
    if (fromStart) {
      hr = m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, nullptr);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Seek(0) failed");
        return hr;
      }
    }
    // Of the encodings that pass the check, only 1 changes the data; the others are copied byte
    // for byte.
    const bool base64 = encoding == 1;
    // A memory target takes room for what an HTTP part announced at once, rather than doubling its
    // way there (each step a copy of all it holds into fresh memory), and for the text a caller
    // writes after a part (its line end, the next delimiter and header), which would otherwise
    // double it once more. Without room it grows as before.
    ULONGLONG coming = 0;
    auto* const http = dynamic_cast<CZyMalHttpStream*>(source.m_spStream.get());
    if (http != nullptr && http->AnnouncedRemaining(coming)) {
      // The same sum as in Base64Lines, so the room matches the encoded text: 100 announced bytes
      // become 140.
      if (base64) coming = coming / 57 * 78 + (coming % 57 != 0 ? (coming % 57 + 2) / 3 * 4 + 2 : 0);
      coming = std::min<ULONGLONG>(coming, zy::mal::kMaxAnnouncedRoom);  // the server's word, not its bytes
      ULARGE_INTEGER at{};
      // Moving by 0 from the current position only asks where it is. The room must count what lies
      // before it: at 1000 with 140 to come, 1000 + 140 + 65536 = 66676 bytes are asked for.
      if (SUCCEEDED(m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at)))
        ReserveMemoryStream(m_spStream.get(), static_cast<SIZE_T>(at.QuadPart + coming + kRoomAfterPart));
    }
    const ULONG chunk = base64 ? kBase64Chunk : kPlainChunk;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);  // filled by the reads, not zeroed
    unsigned char* const in = buffer.get();
    std::string encoded;
    // 500 lines of 78 characters, the text of one full Base64 chunk, so the string need not grow
    // inside the loop.
    encoded.reserve(39000);
    hr = S_OK;
    for (;;) {
      // Fill a whole chunk unless the source ends: a short read is not yet the end, and a Base64
      // chunk must stay a whole number of lines.
      ULONG got = 0;
      while (got < chunk) {
        ULONG n = 0;
        HRESULT rr = source.m_spStream->Read(in + got, chunk - got, &n);
        if (FAILED(rr)) {
          // The read's own code: a time-out, a cut connection or a refused part each tell the
          // caller something that E_UNEXPECTED would hide.
          ZYMAL_ERROR(zy::mal::kFlagDelivery, rr, u"Timeout Occurred reading message data");
          return rr;
        }
        // Success with no bytes is the end of the source; the inner loop then leaves `got` short
        // of a chunk, which also ends the outer one.
        if (n == 0) break;
        got += n;
      }
      const void* out = in;
      ULONG outSize = got;
      if (base64) {
        zy::mal::Base64Lines(in, got, encoded);
        out = encoded.data();
        outSize = static_cast<ULONG>(encoded.size());
      }
      // A source whose length is an exact multiple of the chunk needs one more round that reads
      // nothing. 28500 bytes give one write of 39000 characters, then an empty round that writes
      // nothing and stops.
      if (outSize > 0) {
        ULONG put = 0;
        hr = m_spStream->Write(out, outSize, &put);
        if (FAILED(hr)) return hr;
        // A stream may report success for a partial write; going on would leave a gap in the copy,
        // so it ends as a full medium.
        if (put < outSize) return STG_E_MEDIUMFULL;
      }
      if (got < chunk) break;
    }
    if (fromStart) {
      // A copy from the start replaces the whole content: cut what the old data had beyond it.
      ULARGE_INTEGER at{};
      // The position after the last write is the length of the new content: 40 bytes copied over
      // an old 100 leave a size of 40.
      HRESULT sr = m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at);
      if (SUCCEEDED(sr)) sr = m_spStream->SetSize(at);
      if (FAILED(sr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, sr, u"SetSize() failed");
        return sr;
      }
    }
    m_fWritten = 1;
    return hr;
  });
}

HRESULT CZyMalStreamHelper::InitializeOnFile(const WCHAR* path, unsigned char readWrite, unsigned char create,
                                             unsigned char deleteOnClose) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    bool nameless = path == nullptr || *path == 0;
    // Without a path, only a file that is new, writable and deleted on closing is accepted, as
    // nobody could name it to open it again.
    if (nameless && !(readWrite && create && deleteOnClose)) return E_INVALIDARG;
    m_fCommitOnClose = readWrite ? 1 : 0;
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::InitializeOnFile", u"(%s,%s,%s,%s)",
                          path != nullptr ? path : u"<NULL>", readWrite ? u"RW" : u"RO",
                          create ? u"CREATE" : u"OPEN", deleteOnClose ? u"DELETEONCLOSE" : u"NORMAL");
    zy::ComPtr<CZyMalFileStream> file(new (std::nothrow) CZyMalFileStream());
    if (!file) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_UNEXPECTED, u"new CZyMalFileStream failed");
      return E_UNEXPECTED;
    }
    file->AddRef();
    HRESULT hr = file->Initialize(path, readWrite != 0, create != 0, deleteOnClose != 0);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CZyMalFileStream->Initialize() failed");
      return hr;
    }
    // Until here `file` owns the new stream, so a failed Initialize drops it and leaves the stream
    // held before in place.
    m_spStream.reset(file.release());
    return S_OK;
  });
}

HRESULT CZyMalStreamHelper::InitializeOnHttp(const WCHAR* credentials, const WCHAR* url, unsigned char readWrite,
                                             const WCHAR* extraHeaders) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    // Masked first, because the entry line below writes its arguments to the log.
    std::u16string masked = MaskCredentials(credentials);
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::InitializeOnHttp", u"(%s,%s,%s)",
                          masked.c_str(), url != nullptr ? url : u"<NULL>", readWrite ? u"RW" : u"RO");
    if (url == nullptr || *url == 0) return E_INVALIDARG;
    m_fCommitOnClose = readWrite ? 1 : 0;
    return OpenHttp(credentials, url, readWrite != 0, false, extraHeaders);
  });
}

HRESULT CZyMalStreamHelper::InitializeOnHttpDeferredFetch(const WCHAR* credentials, const WCHAR* url) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    std::u16string masked = MaskCredentials(credentials);
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalStreamHelper::InitializeOnHttpDeferredFetch",
                          u"(%s,%s)", masked.c_str(), url != nullptr ? url : u"<NULL>");
    if (url == nullptr || *url == 0) return E_INVALIDARG;
    // This way of opening is always read-only, so Close has nothing to commit.
    m_fCommitOnClose = 0;
    return OpenHttp(credentials, url, false, true, nullptr);
  });
}

HRESULT CZyMalStreamHelper::OpenHttp(const WCHAR* credentials, const WCHAR* url, bool readWrite, bool deferred,
                                     const WCHAR* extraHeaders) {
  // One place more than the longest value, for the terminating zero; parseCredentials is told this
  // size for both buffers.
  constexpr LONG kField = CZyMalCredentials::kValueChars + 1;
  zy::SecretBuffer<WCHAR> account(kField), password(kField);
  HRESULT hr = CZyMalCredentials::parseCredentials(credentials, kField, account.data(), kField,
                                                   password.data());
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CZyMalStreamHelper::parseCredentials()%s failed",
                MaskCredentials(credentials).c_str());
    return hr;
  }
  zy::ComPtr<CZyMalHttpStream> http(new (std::nothrow) CZyMalHttpStream());
  if (!http) return E_OUTOFMEMORY;
  http->AddRef();
  hr = http->Open(url, account.data(), password.data(), readWrite, deferred, extraHeaders);
  if (FAILED(hr)) {
    if (deferred) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CZyMalStreamHelper::Open(%s,%s) failed", url, account.data());
    } else {
      // The password's place is filled with a fixed mark: these messages reach the log and must
      // not carry it.
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CZyMalStreamHelper::Open(%s,%s,%s, %s) failed", url, account.data(),
                  u"<***>", readWrite ? u"TRUE" : u"FALSE");
    }
    return hr;
  }
  m_spStream.reset(http.release());
  return S_OK;
}

HRESULT CZyMalStreamHelper::InitializeOnMemory() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalStreamHelper::InitializeOnMemory()");
    zy::ComPtr<IStream> memory;
    // A null handle makes the stream allocate its own memory, and TRUE has it freed with the last
    // release of the stream.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.put());
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CreateStreamOnHGlobal() failed");
      return hr;
    }
    m_fCommitOnClose = 0;
    m_spStream = std::move(memory);
    return S_OK;
  });
}

// Like Append at the target's current position, but it uses up the source: its stream is moved out
// and released on return, whether the copy succeeds or not. `target` and `source` must be
// different helpers, or the target would lose its own stream before the copy.
HRESULT zy::mal::AppendOnce(CZyMalStreamHelper& target, CZyMalStreamHelper& source, short encoding) {
  if (!source.m_spStream) return target.Append(source, 0, encoding);  // its failure, as Append gives it
  CZyMalStreamHelper once;
  once.m_spStream = std::move(source.m_spStream);
  // Held by nothing else, an HTTP part need not keep what it hands over.
  if (auto* http = dynamic_cast<CZyMalHttpStream*>(once.m_spStream.get())) http->ReadOnceInOrder();
  return target.Append(once, 0, encoding);
}
