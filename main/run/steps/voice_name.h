// Voice names of users and lists: the audio file a row names, found in the server's stream-files
// folder and packed into the pending row's binary column.
#pragma once

#include <string>

namespace zy::mainrun {

class frmMain;
class TargetTable;

namespace steps {

// The runtime's Trim: blanks (not tabs or line breaks) removed at both ends.
std::string Trim(const std::string& text);

// The stream-files folder (ending in a separator, or empty) joined with a voice name taken from a
// row. `contained` is false when the joined path would leave the folder: no folder known, an
// absolute name, a ".." that climbs out, or a link that points outside.
struct StreamFilePath {
  std::string path;
  bool contained = false;
};
StreamFilePath JoinStreamFilePath(const std::string& folder, const std::string& name);

// The stream-files folder, asked of the server once per step on first use rather than once per row:
// it does not change during a run, and each asking is a query of the directory database on a
// connection of its own.
class StreamFolder {
 public:
  const std::string& Get(frmMain& form);

 private:
  bool asked_ = false;
  std::string folder_;
};

// The line logged in place of any use of a path that leaves the folder; counted as a warning.
std::string OutsideStreamFolderLine(const std::string& what, const std::string& path);

// The file exists as a regular file (links followed).
bool StreamFileExists(const std::string& path);

// Packs the file into the column of the pending row and tells whether it was stored: the packer
// logs its own refusals and failures as "(error)" lines, so a line counted during the call means
// the column did not receive the whole file.
bool PackVoiceName(frmMain& form, const std::string& path, TargetTable& target, const std::string& column);

}  // namespace steps
}  // namespace zy::mainrun
