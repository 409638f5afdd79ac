#include "main/run/steps/step_support.h"

#include <filesystem>

#include "main/run/form_main.h"
#include "main/run/logging.h"

namespace zy::mainrun::steps {

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> StreamFilePath(const std::string& folder, std::string_view name) {
  const std::string trimmed = TrimBlanks(name);
  if (!trimmed.empty() && (trimmed[0] == '/' || trimmed[0] == '\\')) return std::nullopt;
  if (trimmed.size() >= 2 && trimmed[1] == ':') return std::nullopt;
  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t end = trimmed.find_first_of("/\\", start);
    if (end == std::string::npos) end = trimmed.size();
    if (std::string_view(trimmed).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return folder + trimmed;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void LogNameOutsideFolder(frmMain& form, std::string_view what, std::string_view name) {
  modLogging::LogMessage(form, "(warning) " + std::string(what) +
                                   " file name leaves the stream files folder, not exported: " + std::string(name));
}

std::string FatalMessage(const frmMain& form, EmptyReaction reaction, const std::string& message) {
  const bool logged = reaction == EmptyReaction::FatalLogged || form.bSilentMode;
  return logged ? "(error) " + message : message;
}

}  // namespace zy::mainrun::steps
