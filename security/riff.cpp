/*
 * Finds, reads and appends chunks in RIFF files, with the file reached through an I/O procedure.
 * ChunkIO, ReadChunk and WriteChunk check their arguments, turn the path text into levels and hand
 * over to Read or Write. Both open a Stream, ask its size and let Walk narrow a byte range level
 * by level, with FindChunk scanning the headers in that range. Read then copies the chunk out or
 * reports its size. Write adds the missing level headers and the chunk at the end, and only then
 * corrects the sizes of the levels around it.
 */
#include "security/riff.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/text.h"
#include "security/local_file.h"
#include "security/util.h"

namespace zy::sealtone {
namespace {

// The largest signed 32-bit value, so that every position fits lDiskOffset; it also bounds what
// Write may grow a file to.
constexpr int64_t kMaxFile = 0x7FFFFFFF;
constexpr UINT MMIOERR_CANNOTOPEN = 259;
// The one code treated apart from the others: Write takes it as levels still to be created, and
// TraceDescend keeps quiet about it.
constexpr UINT MMIOERR_CHUNKNOTFOUND = 265;
constexpr UINT MMIOERR_CANNOTREAD = 260;
constexpr UINT MMIOERR_CANNOTWRITE = 261;
constexpr UINT MMIOERR_CANNOTSEEK = 262;

using Fourcc = std::array<char, 4>;

Fourcc Code(std::string_view s) {
  // Shorter codes are padded with spaces, as RIFF wants: "fmt" becomes "fmt ".
  Fourcc c{' ', ' ', ' ', ' '};
  for (size_t i = 0; i < s.size() && i < 4; ++i) c[i] = s[i];
  return c;
}

struct Level {
  Fourcc id;
  Fourcc type;
};

// Splits at the backslashes, then at the first colon of each part: RIFF:WAVE\LIST:CRYP gives two
// levels. An empty path is valid and gives none, so the chunk is looked for at the top of the
// file. On false, levels may already hold the parts before the bad one.
bool ParsePath(std::string_view path, std::vector<Level>& levels) {
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    const size_t colon = part.find(':');
    if (colon == std::string_view::npos || colon > 4 || part.size() - colon - 1 > 4) return false;
    levels.push_back(Level{Code(part.substr(0, colon)), Code(part.substr(colon + 1))});
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return true;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One open stream through an I/O procedure.
class Stream {
 public:
  // Covers the early returns in Read and Write. A close error is lost here, which is why Write
  // calls Close itself.
  ~Stream() { Close(); }

  UINT Open(const FileRef& file, DWORD flags) {
    proc_ = file.proc ? file.proc : &FileIoProc;
    mi_.dwFlags = flags;
    mi_.pIOProc = proc_;
    // The words count only together with the caller's procedure, since FileIoProc keeps its own
    // descriptor in the first one. They must be in place before the open message.
    if (file.info && file.proc) std::memcpy(mi_.adwInfo, file.info, sizeof(mi_.adwInfo));
    const std::string name = file.path ? ToU8(std::u16string_view(file.path)) : std::string();
    const LRESULT r = proc_(Info(), MMIOM_OPEN, file.path ? reinterpret_cast<LPARAM>(name.c_str()) : 0, 0);
    if (r != 0) return static_cast<UINT>(r);
    // Set only after success, so a failed open is not followed by a close message.
    open_ = true;
    return 0;
  }

  UINT Close() {
    if (!open_) return 0;
    // Cleared before the call, so that the destructor does not close a second time when this close
    // fails.
    open_ = false;
    return static_cast<UINT>(proc_(Info(), MMIOM_CLOSE, 0, 0));
  }

  int64_t Size() {
    // Moves the position to the end, which does not matter because ReadAt and WriteAt seek first.
    const LRESULT r = proc_(Info(), MMIOM_SEEK, 0, SEEK_END);
    return r < 0 ? -1 : static_cast<int64_t>(r);
  }

  // Gives all n bytes or false: short counts are continued, and a count of 0, the end of the
  // stream, fails. After a failure the buffer may be partly filled.
  bool ReadAt(int64_t off, void* buf, size_t n) {
    if (!Seek(off)) return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
      const LRESULT r = proc_(Info(), MMIOM_READ, reinterpret_cast<LPARAM>(p), static_cast<LPARAM>(n));
      // A count above n would make the subtraction below wrap round.
      if (r <= 0 || static_cast<size_t>(r) > n) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  bool WriteAt(int64_t off, const void* buf, size_t n) {
    if (!Seek(off)) return false;
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
      const LRESULT r = proc_(Info(), MMIOM_WRITE, reinterpret_cast<LPARAM>(p), static_cast<LPARAM>(n));
      if (r <= 0 || static_cast<size_t>(r) > n) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

 private:
  LPSTR Info() { return reinterpret_cast<LPSTR>(&mi_); }
  bool Seek(int64_t off) { return off <= kMaxFile && proc_(Info(), MMIOM_SEEK, off, SEEK_SET) == off; }

  MMIOINFO mi_{};
  LPMMIOPROC proc_ = nullptr;
  bool open_ = false;
};

struct Found {
  int64_t offset = 0;  // of the chunk header
  uint32_t size = 0;   // of its data
};

// Looks for a chunk (or, with a type, a RIFF/LIST chunk of that form type) in [begin, end).
// 0 found, MMIOERR_CHUNKNOTFOUND not there, another error for a chunk that does not fit its parent.
UINT FindChunk(Stream& s, int64_t begin, int64_t end, const Fourcc& id, const Fourcc* type, Found& out) {
  int64_t pos = begin;
  // Fewer than 8 bytes cannot hold a header, and such a remainder is ignored. The condition also
  // keeps end - pos - 8 below from going negative.
  while (pos + 8 <= end) {
    uint8_t header[12];
    if (!s.ReadAt(pos, header, 8)) return MMIOERR_CANNOTREAD;
    const uint32_t size = Le32(header + 4);
    if (static_cast<int64_t>(size) > end - pos - 8) return MMIOERR_CANNOTREAD;  // past its parent or the file
    if (std::memcmp(header, id.data(), 4) == 0) {
      if (type == nullptr) {
        out = Found{pos, size};
        return 0;
      }
      // The form type is the first part of the data, so a chunk under 4 bytes has none. A chunk
      // with the right id but another type is passed over and the search goes on.
      if (size >= 4 && s.ReadAt(pos + 8, header + 8, 4) && std::memcmp(header + 8, type->data(), 4) == 0) {
        out = Found{pos, size};
        return 0;
      }
    }
    // Odd data is followed by a pad byte that its size does not count. A chunk at 12 with size 5
    // is followed by one at 12 + 8 + 5 + 1 = 26.
    pos += 8 + static_cast<int64_t>(size) + (size & 1);
  }
  return MMIOERR_CHUNKNOTFOUND;
}

// Walks the levels; `found` gets each level found, in order. Returns 0, MMIOERR_CHUNKNOTFOUND at the
// first missing level (found then holds the levels before it), or an error.
UINT Walk(Stream& s, int64_t fileSize, const std::vector<Level>& levels, std::vector<Found>& found, int64_t& begin,
          int64_t& end) {
  begin = 0;
  end = fileSize;
  for (const Level& level : levels) {
    Found f;
    const UINT err = FindChunk(s, begin, end, level.id, &level.type, f);
    if (err) return err;
    found.push_back(f);
    // The children start after id, size and form type. A level at 0 with size 36 gives the range
    // 12 to 44.
    begin = f.offset + 12;
    end = f.offset + 8 + f.size;
  }
  return 0;
}

void TraceDescend(UINT err) {
  if (err != MMIOERR_CHUNKNOTFOUND) TracePrintf(nullptr, 2, "mmioDescend failed (%u)\n", err);
}

// Has three outcomes: `whole` is filled when given; otherwise a null buffer asks for the size
// alone; otherwise the chunk goes into the buffer. `size` is used only in the last two.
bool Read(const FileRef& file, const std::vector<Level>& levels, const Fourcc& code, BYTE* buffer, DWORD* size,
          std::vector<uint8_t>* whole, size_t spare = 0) {
  Stream s;
  if (UINT err = s.Open(file, MMIO_READ)) {
    TracePrintf(nullptr, 2, "mmioOpen failed (%u)\n", err);
    return false;
  }
  const int64_t fileSize = s.Size();
  if (fileSize < 0 || fileSize > kMaxFile) {
    TracePrintf(nullptr, 2, "mmioDescend failed (%u)\n", MMIOERR_CANNOTSEEK);
    return false;
  }
  std::vector<Found> found;
  int64_t begin = 0, end = 0;
  Found chunk;
  UINT err = Walk(s, fileSize, levels, found, begin, end);
  if (err == 0) err = FindChunk(s, begin, end, code, nullptr, chunk);
  if (err) {
    TraceDescend(err);
    return false;
  }
  if (whole != nullptr) {
    whole->clear();
    // Reserved ahead of the resize so that later growth by `spare` bytes needs no reallocation.
    // FindChunk has already held chunk.size to the size of the file.
    whole->reserve(chunk.size + spare);
    whole->resize(chunk.size);
    if (chunk.size && !s.ReadAt(chunk.offset + 8, whole->data(), chunk.size)) {
      TracePrintf(nullptr, 2, "mmioRead failed (%ld, %ld)\n", static_cast<LONG>(chunk.size), -1);
      return false;
    }
    return true;
  }
  if (buffer == nullptr) {
    *size = chunk.size;
    return true;
  }
  if (*size < chunk.size) {
    TracePrintf(nullptr, 2, "mmioRead failed (%ld, %ld)\n", static_cast<LONG>(chunk.size), static_cast<LONG>(*size));
    return false;
  }
  if (chunk.size && !s.ReadAt(chunk.offset + 8, buffer, chunk.size)) {
    TracePrintf(nullptr, 2, "mmioRead failed (%ld, %ld)\n", static_cast<LONG>(chunk.size), -1);
    return false;
  }
  *size = chunk.size;
  return true;
}

// Adds the chunk without looking for one of the same code. FindChunk returns the first match, so
// an older chunk in that level goes on being the one read.
bool Write(const FileRef& file, const std::vector<Level>& levels, const Fourcc& code, const void* data, size_t n,
           bool create) {
  Stream s;
  if (UINT err = s.Open(file, MMIO_READWRITE | (create ? MMIO_CREATE : 0))) {
    TracePrintf(nullptr, 2, "mmioOpen failed (%u)\n", err);
    return false;
  }
  int64_t fileSize = s.Size();
  if (fileSize < 0 || fileSize > kMaxFile) {
    TracePrintf(nullptr, 2, "mmioDescend failed (%u)\n", MMIOERR_CANNOTSEEK);
    return false;
  }
  std::vector<Found> found;
  int64_t begin = 0, end = 0;
  const UINT err = Walk(s, fileSize, levels, found, begin, end);
  // A missing level is no error here: `found` holds those that exist, and the rest are created
  // below.
  if (err != 0 && err != MMIOERR_CHUNKNOTFOUND) {
    TraceDescend(err);
    return false;
  }
  // New chunks land at the end of the file, so every level found must end there.
  for (const Found& f : found) {
    if (f.offset + 8 + f.size + (f.size & 1) != fileSize) {
      TracePrintf(nullptr, 2, "mmioCreateChunk failed (%u)\n", MMIOERR_CANNOTWRITE);
      return false;
    }
  }
  // Counts 12 bytes for each missing level, 8 for the chunk header, then the data and its pad
  // byte. Two levels and 5 bytes in an empty file make 24 + 8 + 5 + 1 = 38. This comes before the
  // first write, so a chunk that would not fit writes nothing.
  const int64_t total = fileSize + 12 * static_cast<int64_t>(levels.size() - found.size()) + 8 +
                        static_cast<int64_t>(n) + static_cast<int64_t>(n & 1);
  if (n > static_cast<size_t>(kMaxFile) || total > kMaxFile) {
    TracePrintf(nullptr, 2, "mmioCreateChunk failed (%u)\n", MMIOERR_CANNOTWRITE);
    return false;
  }
  std::vector<int64_t> offsets;
  for (const Found& f : found) offsets.push_back(f.offset);
  for (size_t i = found.size(); i < levels.size(); ++i) {
    uint8_t header[12];
    std::memcpy(header, levels[i].id.data(), 4);
    // For now the size covers the form type alone; the loop over offsets puts in the real one.
    PutLe32(header + 4, 4);
    std::memcpy(header + 8, levels[i].type.data(), 4);
    if (!s.WriteAt(fileSize, header, sizeof(header))) {
      TracePrintf(nullptr, 2, "mmioCreateChunk failed (%u)\n", MMIOERR_CANNOTWRITE);
      return false;
    }
    offsets.push_back(fileSize);
    fileSize += 12;
  }
  uint8_t header[8];
  std::memcpy(header, code.data(), 4);
  // The pad byte is not counted here, though the sizes of the levels above do count it.
  PutLe32(header + 4, static_cast<uint32_t>(n));
  static const uint8_t pad = 0;
  if (!s.WriteAt(fileSize, header, 8) || (n && !s.WriteAt(fileSize + 8, data, n)) ||
      ((n & 1) && !s.WriteAt(fileSize + 8 + static_cast<int64_t>(n), &pad, 1))) {
    TracePrintf(nullptr, 2, "mmioCreateChunk failed (%u)\n", MMIOERR_CANNOTWRITE);
    return false;
  }
  fileSize += 8 + static_cast<int64_t>(n) + static_cast<int64_t>(n & 1);
  // Each level reaches from its header to the end of the file. In the 38-byte example the LIST at
  // 12 gets 38 - 12 - 8 = 18 and the RIFF at 0 gets 30.
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
    uint8_t size[4];
    PutLe32(size, static_cast<uint32_t>(fileSize - *it - 8));
    if (!s.WriteAt(*it + 4, size, 4)) {
      TracePrintf(nullptr, 2, "mmioAscend failed (%u)\n", MMIOERR_CANNOTWRITE);
      return false;
    }
  }
  // Closed by hand so that an error the procedure reports only now still fails the write.
  if (UINT closeErr = s.Close()) {
    TracePrintf(nullptr, 2, "mmioClose failed (%u)\n", closeErr);
    return false;
  }
  return true;
}

}  // namespace

LRESULT FileIoProc(LPSTR info, UINT msg, LPARAM p1, LPARAM p2) {
  auto* mi = reinterpret_cast<MMIOINFO*>(info);
  // Means nothing until the open message has stored a descriptor here.
  const int fd = static_cast<int>(mi->adwInfo[0]);
  switch (msg) {
    case MMIOM_OPEN: {
      const char* name = reinterpret_cast<const char*>(p1);
      if (name == nullptr) return MMIOERR_CANNOTOPEN;
      int oflags = (mi->dwFlags & (MMIO_READWRITE | MMIO_CREATE)) ? O_RDWR : O_RDONLY;
      if (mi->dwFlags & MMIO_CREATE) oflags |= O_CREAT | O_TRUNC;
      // Never waits for a writer on a FIFO: only a regular file is opened.
      const int opened = OpenRegularFile(name, oflags);
      if (opened < 0) return MMIOERR_CANNOTOPEN;
      mi->adwInfo[0] = static_cast<DWORD>(opened);
      mi->lDiskOffset = 0;
      return 0;
    }
    case MMIOM_CLOSE:
      return ::close(fd) == 0 ? 0 : MMIOERR_CANNOTWRITE;
    case MMIOM_READ: {
      const ssize_t r = ::read(fd, reinterpret_cast<void*>(p1), static_cast<size_t>(p2));
      if (r < 0) return -1;
      mi->lDiskOffset += static_cast<LONG>(r);
      return r;
    }
    case MMIOM_WRITE: {
      const ssize_t r = ::write(fd, reinterpret_cast<const void*>(p1), static_cast<size_t>(p2));
      if (r < 0) return -1;
      mi->lDiskOffset += static_cast<LONG>(r);
      return r;
    }
    case MMIOM_SEEK: {
      // A file beyond 0x7FFFFFFF bytes fails here when Stream::Size seeks to its end.
      const off_t r = ::lseek(fd, static_cast<off_t>(p1), static_cast<int>(p2));
      if (r < 0 || r > kMaxFile) return -1;
      mi->lDiskOffset = static_cast<LONG>(r);
      return r;
    }
    default:
      return -1;
  }
}

bool ChunkIO(const FileRef& file, std::string_view path, std::string_view code, BYTE* buffer, DWORD* size,
             int mode) {
  std::vector<Level> levels;
  // `size` is needed for writing too, since it carries the length of the data.
  if (!file.Given() || size == nullptr || !ParsePath(path, levels) || code.empty() || code.size() > 4) return false;
  // kChunkRead is not tested: without the write or create bit, every mode reads. The create bit
  // alone is enough to write.
  if (mode & (kChunkWrite | kChunkCreate)) {
    // A null buffer with length 0 is allowed and appends an empty chunk.
    if (buffer == nullptr && *size != 0) return false;
    return Write(file, levels, Code(code), buffer, *size, (mode & kChunkCreate) != 0);
  }
  return Read(file, levels, Code(code), buffer, size, nullptr);
}

bool ReadChunk(const FileRef& file, std::string_view path, std::string_view code, std::vector<uint8_t>& out,
               size_t spare) {
  std::vector<Level> levels;
  if (!file.Given() || !ParsePath(path, levels) || code.empty() || code.size() > 4) return false;
  return Read(file, levels, Code(code), nullptr, nullptr, &out, spare);
}

bool WriteChunk(const FileRef& file, std::string_view path, std::string_view code, const void* data, size_t n,
                bool create) {
  std::vector<Level> levels;
  if (!file.Given() || !ParsePath(path, levels) || code.empty() || code.size() > 4) return false;
  return Write(file, levels, Code(code), data, n, create);
}

}  // namespace zy::sealtone
