// One open log file of the engine. Every Write hands its bytes to the system at once (a line is never
// held in a buffer of ours), so a line is in the file when Write returns, and lines of several
// threads, written under the engine lock, never mix. A failed write leaves the error state set until
// the next write begins; nothing is retried.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace qelog {

class LogFile {
 public:
  // truncate: create or empty the file. Otherwise open it at its end, creating it when missing.
  // NULL (errno kept) when it cannot be opened.
  static std::unique_ptr<LogFile> Open(const std::string& path, bool truncate);
  // A new file that no one else has: NULL with errno EEXIST when the name is taken.
  static std::unique_ptr<LogFile> Create(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  bool Write(std::string_view bytes);
  // Back to the start of the file without truncating it.
  bool Rewind();
  ULONGLONG Position() const { return position_; }
  // 0 while good; else the stream-style state (bad 1, fail 4) of the last write.
  int State() const { return state_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  explicit LogFile(int fd, ULONGLONG position) : fd_(fd), position_(position) {}
  int fd_;
  ULONGLONG position_;
  int state_ = 0;
};

}  // namespace qelog
