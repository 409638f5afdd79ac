// Stream files: the audio files that directory rows name (voice names, greetings, interview
// questions), found in the server's stream-files folder and packed into a pending backup row.
//
// What it promises: a file is read only when the file actually opened lies inside the stream-files
// folder, both resolved (links and ".." parts followed); the check is made on the open descriptor and
// the bytes are packed from that same descriptor, so a name changed or a link swapped after the check
// cannot bring in another file. With no stream-files folder nothing is read. The run resolves the
// folder once and checks every file against that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/text.h"

namespace zy::mainrun {

class StepGuard;
class TargetTable;

namespace steps {

// Blanks removed at both ends (the runtime's Trim: not tabs or line breaks).
std::string TrimBlanks(std::string_view text);

// The stream-files folder as the run resolved it: the text the server gave, that folder with its
// links followed, and a handle on it that names are opened beneath.
class StreamFolder {
 public:
  // Nothing when the folder cannot be resolved.
  static std::shared_ptr<const StreamFolder> Resolve(const std::string& folder);
  ~StreamFolder();
  StreamFolder(const StreamFolder&) = delete;
  StreamFolder& operator=(const StreamFolder&) = delete;
  const std::string& text() const { return text_; }
  const std::string& real() const { return real_; }

 private:
  StreamFolder() = default;
  friend class StreamFile;
  std::string text_, real_;
  int fd_ = -1;  // -1 when it could not be opened: every name takes the long way
};

// A stream file opened for reading, or the reason it was not.
class StreamFile {
 public:
  enum class Where {
    Inside,   // open, a regular file inside the folder
    Missing,  // no folder, no such file, or not a regular file
    Outside,  // it resolves to a place outside the folder
  };
  // `folder` ends in a separator, or is empty when the server names none; blanks around `name` are
  // removed before it is joined to the folder.
  static StreamFile Open(const std::string& folder, std::string_view name);
  // The same with the folder already resolved (links followed); nullopt when it could not be.
  static StreamFile Open(const std::string& folder, const std::optional<std::string>& resolvedFolder,
                         std::string_view name);
  // The same, opening the name beneath the folder's handle in one call where it stays beneath.
  static StreamFile Open(const StreamFolder& folder, std::string_view name);

  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&& other) noexcept;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile();

  // The folder followed by the trimmed name: the path the log lines show.
  const std::string& path() const { return path_; }
  Where where() const { return where_; }
  int fd() const { return fd_; }
  // The size the open file had when it was checked (Inside only).
  uint64_t size() const { return size_; }

 private:
  StreamFile() = default;
  std::string path_;
  Where where_ = Where::Missing;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A step's lines about its audio column.
struct StreamFileText {
  const char* what;      // "voice name for subscriber"
  const char* notFound;  // "(error) voice name for subscriber not found at path="
  const char* exported;  // "      voice name exported to blob:"
};

struct StreamPack {
  enum class Outcome { Packed, Refused, NotFound, Outside };
  Outcome outcome = Outcome::NotFound;
  std::string path;  // as the lines show it

  // The step's success line, written only once the row is stored.
  std::optional<std::string> SuccessLine(const StreamFileText& text) const {
    if (outcome != Outcome::Packed) return std::nullopt;
    return text.exported + ShownText(path);
  }
};

// Looks the named file up in the run's stream-files folder and packs it into `column` of the pending
// row. Logs the not-found line (for a missing file, or when the server names no folder) or the
// refusal of a file outside the folder; the packer logs its own refusals and failures.
StreamPack PackStreamFile(StepGuard& g, std::string_view name, TargetTable* row, const std::string& column,
                          const StreamFileText& text);

// The warning for a file that resolves outside the folder; counted as a warning by the run.
std::string OutsideStreamFolderLine(const StreamFileText& text, const std::string& path);

}  // namespace steps
}  // namespace zy::mainrun
