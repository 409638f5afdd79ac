/*
 * Joins a stream folder with a voice name, decides whether the result stays inside, and packs the
 * file into a column. The result starts as not contained and turns true only after both the path
 * text and the resolved links pass. StreamFileExists and PackVoiceName take a bare path, so
 * callers check `contained` first.
 */
#include "main/run/steps/voice_name.h"

#include <filesystem>
#include <system_error>

#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/orvane_version.h"

namespace fs = std::filesystem;

namespace zy::mainrun::steps {
namespace {

// A path without the empty last element a trailing separator leaves.
fs::path WithoutTrailingSeparator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// True when `inner` is `outer` itself or lies below it; both absolute and lexically normal.
bool IsWithin(const fs::path& outer, const fs::path& inner) {
  const fs::path rel = WithoutTrailingSeparator(inner).lexically_relative(WithoutTrailingSeparator(outer));
  // Whole elements are compared, not characters: from /s/a, /s/ab gives "../ab" and is outside,
  // while /s/a itself gives ".".
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  const size_t e = text.find_last_not_of(' ');
  // For "  ab ", b is 2 and e is 3, so two characters are kept.
  return text.substr(b, e - b + 1);
}

StreamFilePath JoinStreamFilePath(const std::string& folder, const std::string& name) {
  StreamFilePath r;
  r.path = folder + name;
  if (folder.empty()) return r;
  const fs::path rel(name);
  // Appending an absolute name with `/` would discard the base.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return r;

  std::error_code ec;
  const fs::path base = fs::absolute(fs::path(folder), ec).lexically_normal();
  if (ec) return r;
  const fs::path joined = (base / rel).lexically_normal();
  if (!IsWithin(base, joined)) return r;

  // Links inside the folder may point anywhere: compare where both really lead.
  const fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec) return r;
  // The weak form accepts a file that does not exist yet.
  const fs::path realJoined = fs::weakly_canonical(joined, ec);
  if (ec) return r;
  r.contained = IsWithin(realBase, realJoined);
  return r;
}

const std::string& StreamFolder::Get(frmMain& form) {
  // A flag, not an empty check, so an empty answer is also remembered.
  if (!asked_) {
    folder_ = OrvaneVersion::strGetStreamFilesPath(form);
    asked_ = true;
  }
  return folder_;
}

std::string OutsideStreamFolderLine(const std::string& what, const std::string& path) {
  return "(warning) voice name for " + what + " refused, its path leaves the stream files folder - path=" + path;
}

bool StreamFileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool PackVoiceName(frmMain& form, const std::string& path, TargetTable& target, const std::string& column) {
  // Errors counted before this call must not fail this file.
  const int32_t before = form.log.lErrorCount;
  Module1::PackWAVFile(form, path, &target, column);
  return form.log.lErrorCount == before;
}

}  // namespace zy::mainrun::steps
