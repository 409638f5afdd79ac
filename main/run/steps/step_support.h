// What the configuration steps share beyond the frame: the path of a stream file named by a directory
// row, kept inside the server's stream-files folder; the existence test made before packing; and the
// message of a required source found empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/run/frame.h"

namespace zy::mainrun {

class frmMain;

namespace steps {

// Blanks removed at both ends (blanks only, not other white space).
std::string TrimBlanks(std::string_view text);

// The folder followed by the name with blanks removed at both ends. A name that would reach outside
// the folder (an absolute path, a drive, a ".." part, with either separator) gives nullopt.
std::optional<std::string> StreamFilePath(const std::string& folder, std::string_view name);

// True only for an existing regular file (false for a folder or an empty path).
bool FileExists(const std::string& path);

// The warning for a refused name: "(warning) <what> file name leaves the stream files folder, not
// exported: <name>"; counted as a warning by the run.
void LogNameOutsideFolder(frmMain& form, std::string_view what, std::string_view name);

// The message a step ends the program with when a required source is empty. It carries the error
// marker wherever it is logged, so the end is counted: always for a logged message; for a reported one
// only in a silent run (where the run logs it in place of the message box), so that an interactive
// message box shows the text alone.
std::string FatalMessage(const frmMain& form, EmptyReaction reaction, const std::string& message);

}  // namespace steps
}  // namespace zy::mainrun
