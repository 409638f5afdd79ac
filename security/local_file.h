// Ordinary files of the library: audio files, certificate files, key containers and its trace
// settings. Every one is opened without blocking and refused unless it is a regular file, so a FIFO, a
// device or a folder put where a file is expected fails at once instead of hanging or feeding the
// library endless bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zy::sealtone {

// open(2) of a regular file; -1 with errno set otherwise (EINVAL for a file of another kind, which
// is closed again before anything is read or truncated). O_TRUNC is applied only once the file is
// known to be a regular one.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0644);

// All n bytes to fd, through short writes and interrupted ones.
bool WriteAll(int fd, const void* data, size_t n);

// The whole of a regular file of at most `maxBytes` bytes; false for anything else.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace zy::sealtone
