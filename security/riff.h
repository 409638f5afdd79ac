// RIFF chunk access through I/O procedures. A file is a path (our file procedure) or a caller's
// procedure with its three information words. Reading walks a path of RIFF and LIST levels written as
// "RIFF:WAVE\LIST:CRYP" and reads one chunk; every chunk size is checked against its parent and the file
// before it is followed. Writing appends: the chunk, and any missing level, is created at the end of
// the file and every level above it is closed again so that its size includes it. A level that does not
// end at the end of the file cannot take a new chunk and the write fails, leaving the file as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "security/sealtone.h"

namespace zy::sealtone {

struct FileRef {
  const WCHAR* path = nullptr;
  LPMMIOPROC proc = nullptr;
  const DWORD* info = nullptr;
  bool Given() const { return path != nullptr || proc != nullptr; }
};

constexpr int kChunkRead = 1;
constexpr int kChunkWrite = 2;
constexpr int kChunkCreate = 4;

// One chunk: read (buffer NULL gives the size only; a buffer smaller than the chunk fails), write
// (append), or write | create (on a new empty file). `size` is the buffer's size in and the chunk's out.
bool ChunkIO(const FileRef& file, std::string_view path, std::string_view code, BYTE* buffer, DWORD* size,
             int mode);

// The whole chunk; `spare` bytes of capacity are kept beyond it, for a caller that grows it in place.
bool ReadChunk(const FileRef& file, std::string_view path, std::string_view code, std::vector<uint8_t>& out,
               size_t spare = 0);
bool WriteChunk(const FileRef& file, std::string_view path, std::string_view code, const void* data, size_t n,
                bool create = false);

// Our procedure for ordinary files: the descriptor lives in the first information word.
LRESULT FileIoProc(LPSTR info, UINT msg, LPARAM p1, LPARAM p2);

}  // namespace zy::sealtone
