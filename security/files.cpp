// The file queries of the signed and encrypted audio format, and the time rule of its "expi" chunk.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/oleauto.h"
#include "security/format.h"
#include "security/riff.h"
#include "security/util.h"

namespace zy::sealtone {

// On failure `seconds` is left untouched, so callers must test the result before using it.
bool SecondsSince1970(const SYSTEMTIME* time, LONG& seconds) {
  constexpr int64_t kEpoch = 116444736000000000;  // 1970-01-01 in FILETIME ticks
  SYSTEMTIME now;
  if (time == nullptr) {
    GetSystemTime(&now);
    time = &now;
  }
  FILETIME ft;
  if (!SystemTimeToFileTime(time, &ft)) {
    TracePrintf(nullptr, 2, "SystemTimeToFileTime error (%08X)\n", 87u);
    return false;
  }
  const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  if (ticks < kEpoch) {
    ST_POS();
    return false;
  }
  // A tick is 100 ns, so 10000000 of them make a second: 25000000 ticks past the epoch give 2,
  // with the fraction dropped.
  seconds = static_cast<LONG>((ticks - kEpoch) / 10000000);
  return true;
}

std::string RecipientName(DWORD i) {
  char name[8];
  // The modulo holds the text to four digits, so it fits the buffer whatever the index: 7 gives
  // "0007".
  std::snprintf(name, sizeof(name), "%04u", static_cast<unsigned>(i % 10000));
  return name;
}

bool ReadLong(const FileRef& file, std::string_view path, std::string_view code, uint32_t& value) {
  BYTE b[4];
  DWORD size = sizeof(b);
  if (!ChunkIO(file, path, code, b, &size, kChunkRead) || size != 4) return false;
  // Little-endian, built byte by byte so that the host's order does not matter: 01 01 00 00 gives
  // 0x101.
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool HasChunk(const FileRef& file, std::string_view path, std::string_view code) {
  DWORD size = 0;
  return ChunkIO(file, path, code, nullptr, &size, kChunkRead);
}

}  // namespace zy::sealtone

using namespace zy::sealtone;

int SealtoneoFileIsEncrypted(const WCHAR* path, LPMMIOPROC proc, const DWORD* info) {
  return HasChunk(FileRef{path, proc, info}, kCrypPath, "edat") ? 1 : 0;
}

int SealtoneoFileIsSigned(const WCHAR* path, LPMMIOPROC proc, const DWORD* info) {
  return HasChunk(FileRef{path, proc, info}, kSignPath, "sign") ? 1 : 0;
}

// A file without a readable "expi" chunk counts as not expired. The comparison is strict: an
// expiry of 100 still holds at second 100 and has passed at 101.
int SealtoneoFileHasExpired(const WCHAR* path, LPMMIOPROC proc, const DWORD* info, const SYSTEMTIME* now) {
  uint32_t expiry = 0;
  LONG seconds = 0;
  if (!ReadLong(FileRef{path, proc, info}, kCrypPath, "expi", expiry) || !SecondsSince1970(now, seconds)) return 0;
  return static_cast<LONG>(expiry) < seconds ? 1 : 0;
}

// Returns the matching index, -1 when no id matches, and -2 when the arguments or the "nrec" chunk
// do not allow a search.
int SealtoneoFileFindRecipient(const WCHAR* path, LPMMIOPROC proc, const DWORD* info, const BYTE* id, UINT idLength) {
  const FileRef file{path, proc, info};
  uint32_t count = 0;
  if (!file.Given() || id == nullptr || !ReadLong(file, kCrypPath, "nrec", count)) {
    ST_POS();
    return -2;
  }
  // The count comes from the file, so it is capped to bound the loop.
  if (count > kMaxRecipients) count = kMaxRecipients;
  std::vector<uint8_t> chunk;
  for (uint32_t i = 0; i < count; ++i) {
    DWORD size = 0;
    // A recipient stored without an id leaves a gap in the numbering, so a missing chunk does not
    // end the search.
    if (!ChunkIO(file, kIdPath, RecipientName(i), nullptr, &size, kChunkRead)) continue;
    if (size != idLength) continue;
    // An empty vector may have a null data(), hence no memcmp for length 0.
    if (ReadChunk(file, kIdPath, RecipientName(i), chunk) && chunk.size() == idLength &&
        (idLength == 0 || std::memcmp(chunk.data(), id, idLength) == 0))
      return static_cast<int>(i);
  }
  return -1;
}
