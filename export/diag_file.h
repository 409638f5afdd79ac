// Which diagnostic file the export removes as it ends. The credential store opens one in every export
// process, traced or not; the process names its files with its own process id, and removes the file
// in use only when its name is one it made (diag_<program>_<its pid>_...) and it holds nothing but the
// logger's two status lines of it, "opened" then "closed". A file with any other line stays: a traced
// line, a line cut short, or another process's lines after this one's.
#pragma once

#include <string>
#include <string_view>

namespace zy::jovexport {

// `path`: the file the logger had in use; `text`: its whole text; `program`: the logger's name for
// this program; `pid`: this process's id.
bool IsOwnEmptyDiagnosticFile(std::string_view path, std::string_view text, std::string_view program, long pid);

}  // namespace zy::jovexport
