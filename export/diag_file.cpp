/*
 * Judges a file by name first, then by text cut at its first newline, each half parsed as a
 * comma-separated record; it reads no disk itself.
 */
#include "export/diag_file.h"

#include <vector>

namespace zy::jovexport {
namespace {

// Whether a line is the logger's status line "diag file <word> ...": no source, number, contexts,
// component or flag of its own.
bool IsStatusLine(std::string_view line, std::string_view word) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    // A comma inside the message ends the ninth field there, and the rest is ignored.
    if (comma == std::string_view::npos || fields.size() == 9) break;
    at = comma + 1;
  }
  if (fields.size() != 9 || fields[1] != "**" || fields[2] != "-1" || !fields[4].empty() || !fields[5].empty() ||
      fields[6] != "-1" || fields[7] != "-1")
    return false;
  // Each prefix is checked before the substr that skips it, so no offset passes the end.
  return fields[8].starts_with("diag file ") && fields[8].substr(10).starts_with(word) &&
         fields[8].substr(10 + word.size()).starts_with(" ");
}

}  // namespace

bool IsOwnEmptyDiagnosticFile(std::string_view path, std::string_view text, std::string_view program, long pid) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The closing underscore ends the id: 4242 does not match "diag_JovExport_42420_".
  const std::string own = "diag_" + std::string(program) + "_" + std::to_string(pid) + "_";
  if (!name.starts_with(own) || !name.ends_with(".txt")) return false;
  const size_t first = text.find('\n');
  if (first == std::string_view::npos || text.back() != '\n') return false;  // a line cut short
  // With a single line, first is size - 1: the start equals size, the count wraps to npos, and the
  // empty view fails as "closed".
  const std::string_view second = text.substr(first + 1, text.size() - first - 2);
  return IsStatusLine(text.substr(0, first), "opened") && second.find('\n') == std::string_view::npos &&
         IsStatusLine(second, "closed");
}

}  // namespace zy::jovexport
