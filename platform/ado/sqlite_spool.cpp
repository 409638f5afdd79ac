/*
 * Keeps the rows of an SQLite statement aside so they can be replayed later in the same order, in
 * memory at first and in a temporary file once the buffer reaches its limit. Add serializes the
 * statement's current row, and Spill moves the buffer to the end of the file. Finish must come
 * after the last Add and before the first Next, since it writes out the tail and leaves the same
 * buffer empty for reading. Next then decodes one row at a time, while Need refills the buffer
 * from the file.
 */
#include "platform/ado/internal/sqlite_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "platform/ado/comerror.h"

namespace zy::ado::sqlite {

namespace {

// Each value: its storage class in one byte (kNoPointer added for a blob SQLite gave as a null
// pointer), then 8 bytes for a number, or a 4-byte length and the bytes for text and blobs.
constexpr unsigned char kNoPointer = 0x80;

int OpenTemporary(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, gone from the folder at once.
  std::string name = folder + "/zy-rows-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

CellSpool::CellSpool(size_t columns, std::string folder, size_t memoryBytes)
    : columns_(columns), folder_(std::move(folder)), memoryBytes_(memoryBytes) {}

CellSpool::~CellSpool() {
  if (fd_ >= 0) ::close(fd_);
}

bool CellSpool::Spill() {
  if (fd_ < 0 && (fd_ = OpenTemporary(folder_)) < 0) return false;
  size_t done = 0;
  while (done < buf_.size()) {
    // fileBytes_ moves only after the whole buffer is written. A short write goes on from done,
    // and a failed spill leaves both the count and the buffer as they were.
    const ssize_t w = ::pwrite(fd_, buf_.data() + done, buf_.size() - done, off_t(fileBytes_ + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  fileBytes_ += buf_.size();
  buf_.clear();
  return true;
}

bool CellSpool::Add(sqlite3_stmt* stmt) {
  for (size_t k = 0; k < columns_; ++k) {
    const Cell c = CellOf(stmt, int(k));
    unsigned char tag = static_cast<unsigned char>(c.type);
    switch (c.type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        char at[9];
        at[0] = char(tag);
        if (c.type == SQLITE_INTEGER) std::memcpy(at + 1, &c.i, 8);
        else std::memcpy(at + 1, &c.d, 8);
        buf_.insert(buf_.end(), at, at + 9);
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        if (c.p == nullptr) tag |= kNoPointer;
        char at[5];
        at[0] = char(tag);
        const uint32_t n = uint32_t(c.n);
        std::memcpy(at + 1, &n, 4);
        buf_.insert(buf_.end(), at, at + 5);
        if (n > 0) buf_.insert(buf_.end(), c.p, c.p + n);
        break;
      }
      default: buf_.push_back(char(SQLITE_NULL)); break;
    }
  }
  ++rows_;
  // The limit is tested after a whole row, so the buffer can pass it by as much as one row. False
  // means that the spill failed.
  return buf_.size() < memoryBytes_ || Spill();
}

bool CellSpool::Finish() {
  if (fd_ < 0) return true;  // everything stayed in memory
  if (!buf_.empty() && !Spill()) return false;
  buf_.clear();
  return true;
}

void CellSpool::Need(size_t n) {
  if (buf_.size() - pos_ >= n) return;
  if (fd_ < 0) throw ComError(E_FAIL, u"The rows read ahead are damaged");
  buf_.erase(buf_.begin(), buf_.begin() + long(pos_));
  pos_ = 0;
  size_t end = buf_.size();
  // Fewer than n unread bytes are left here, so this never cuts them off. A row larger than
  // memoryBytes_ makes the buffer grow to hold it.
  buf_.resize(std::max(n, memoryBytes_));
  while (end < buf_.size() && fileRead_ < fileBytes_) {
    const size_t room = size_t(std::min<uint64_t>(buf_.size() - end, fileBytes_ - fileRead_));
    const ssize_t r = ::pread(fd_, buf_.data() + end, room, off_t(fileRead_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    end += size_t(r);
    fileRead_ += uint64_t(r);
  }
  buf_.resize(end);
  if (end < n) throw ComError(E_FAIL, u"The rows read ahead cannot be read back from their temporary file");
}

// The text and blob pointers handed out lead into buf_, so they hold only until the next call,
// which may move its contents.
bool CellSpool::Next(std::vector<Cell>& cells) {
  if (read_ >= rows_) return false;
  cells.resize(columns_);
  // Offsets from the row's start first: reading more of the file may move the buffer.
  size_t at = 0;
  for (size_t k = 0; k < columns_; ++k) {
    Need(at + 1);
    const unsigned char tag = static_cast<unsigned char>(buf_[pos_ + at]);
    Cell& c = cells[k];
    c = Cell();
    c.type = tag & ~kNoPointer;
    switch (c.type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        Need(at + 9);
        if (c.type == SQLITE_INTEGER) std::memcpy(&c.i, &buf_[pos_ + at + 1], 8);
        else std::memcpy(&c.d, &buf_[pos_ + at + 1], 8);
        at += 9;
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        Need(at + 5);
        uint32_t n;
        std::memcpy(&n, &buf_[pos_ + at + 1], 4);
        c.n = int(n);
        at += 5;
        // Until the row is complete, c.i holds the offset of the bytes, or -1 for no pointer. For
        // an integer followed by the text "abc", at goes 0, 9, 14, 17 and c.i is 14.
        c.i = (tag & kNoPointer) ? -1 : int64_t(at);
        at += n;
        Need(at);
        break;
      }
      default: c.type = SQLITE_NULL; ++at; break;
    }
  }
  for (Cell& c : cells) {
    if (c.type != SQLITE_TEXT && c.type != SQLITE_BLOB) continue;
    c.p = c.i < 0 ? nullptr : buf_.data() + pos_ + size_t(c.i);
    c.i = 0;
  }
  pos_ += at;
  ++read_;
  return true;
}

}  // namespace zy::ado::sqlite
