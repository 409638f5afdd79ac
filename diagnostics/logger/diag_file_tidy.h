// For a program whose libraries open the process's diagnostic file whether anything is traced or not:
// the credential store does, in every process that asks it for the database login, so a program run
// often (the message export, once a user every night) would leave a file a run that tells nothing.
//
// RemoveEmptyDiagnosticFile, called once the program's work is done, closes the logger's files and
// removes each diagnostic file that is this process's own and tells nothing: its name carries this
// process's id (the program turns the logger's process-id names on before its first line, as
// EmptyDiagnosticFileRemover does) and it holds nothing but the logger's two status lines of it,
// "opened" then "closed"; the one in use, and those the logger closed before (each start of the
// logger opens a new one); then the folder "Logs" of the current folder, when it was the files'
// and holds nothing else. A file with any other line stays: a traced line, a line cut short, or
// another process's lines after this one's. RemoveQuietDiagnosticFiles does the same without
// allocating, from a signal handler, in the folder noted as the program started
// (NoteOwnDiagnosticFiles). Header-only: a program that includes it links the logger (QeLoggerDLL).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "diagnostics/logger/logger_program_name.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"

namespace qelog {

// Whether a line of a diagnostic file is the logger's status line "diag file <word> ...": no source,
// number, contexts, component or flag of its own. Allocates nothing (a signal handler asks it too).
inline bool IsStatusLine(std::string_view line, std::string_view word) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view fields[9];
  size_t count = 0;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    fields[count++] = line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (comma == std::string_view::npos || count == 9) break;
    at = comma + 1;
  }
  if (count != 9 || fields[1] != "**" || fields[2] != "-1" || !fields[4].empty() || !fields[5].empty() ||
      fields[6] != "-1" || fields[7] != "-1")
    return false;
  return fields[8].starts_with("diag file ") && fields[8].substr(10).starts_with(word) &&
         fields[8].substr(10 + word.size()).starts_with(" ");
}

// Whether `text` is a diagnostic file's whole text that tells nothing: the logger's "opened" status
// line, then its "closed" one (or, for a process ended before the logger closed it, none).
inline bool HoldsOnlyStatusLines(std::string_view text, bool closed) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos || text.back() != '\n') return false;  // a line cut short
  if (!IsStatusLine(text.substr(0, first), "opened")) return false;
  const std::string_view rest = text.substr(first + 1);
  if (rest.empty()) return !closed;
  const std::string_view second = rest.substr(0, rest.size() - 1);
  return second.find('\n') == std::string_view::npos && IsStatusLine(second, "closed");
}

// Whether `path` is named as this process's own diagnostic file: diag_<program>_<pid>_....txt.
inline bool IsOwnDiagnosticFileName(std::string_view path, std::string_view program, long pid) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string own = "diag_" + std::string(program) + "_" + std::to_string(pid) + "_";
  return name.starts_with(own) && name.ends_with(".txt");
}

// Whether `path` (the file the logger had in use, whose whole text is `text`) is this process's own
// and tells nothing: named diag_<program>_<pid>_... by the logger and holding just its two status lines.
inline bool IsOwnEmptyDiagnosticFile(std::string_view path, std::string_view text, std::string_view program,
                                     long pid) {
  return IsOwnDiagnosticFileName(path, program, pid) && HoldsOnlyStatusLines(text, true);
}

// Two status lines are short: a longer file is kept unread.
constexpr size_t kLongestStatusLines = 512;

// Removes the file at `path` when its text tells nothing (HoldsOnlyStatusLines), then the folder
// "Logs" of the current folder when it was the file's and holds nothing else. Only system calls into
// a buffer of its own: safe in a signal handler. `closed`: the logger has closed the file.
inline void RemoveFileOfStatusLines(const char* path, bool closed) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char text[kLongestStatusLines + 1];
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
    if (size == sizeof text) break;
  }
  ::close(fd);
  if (size == 0 || size > kLongestStatusLines || !HoldsOnlyStatusLines(std::string_view(text, size), closed)) return;
  ::unlink(path);
  // The logger's own folder in the current folder (made with the first file in it) goes too when
  // nothing else is in it; a process about to write there makes it again.
  const std::string_view named(path);
  if (named.starts_with("Logs/") && named.find('/', 5) == std::string_view::npos) ::rmdir("Logs");
}

// Where this process's diagnostic files go: the logger's folder (ending in "/") and the beginning of
// every name the logger makes for this process, "diag_<program>_<pid>_".
struct OwnDiagnosticFiles {
  char folder[PATH_MAX] = {};
  char prefix[NAME_MAX + 1] = {};
};

// Notes them as the logger has them now (its folder is read with its settings as it loads). False
// when the logger gives no folder or the texts do not fit.
inline bool NoteOwnDiagnosticFiles(OwnDiagnosticFiles& own) {
  zy::UniqueBstr folder;
  if (FAILED(CQeLoggerDLL().GetOutputPath(folder.put())) || !folder) return false;
  std::string path = zy::ToU8(std::u16string_view(folder.get(), SysStringLen(folder.get())));
  if (path.empty()) path = "./";
  if (path.back() != '/') path += '/';
  const std::string prefix = "diag_" + LoggerProgramName() + "_" + std::to_string(::getpid()) + "_";
  if (path.size() >= sizeof own.folder || prefix.size() >= sizeof own.prefix) return false;
  std::memcpy(own.folder, path.c_str(), path.size() + 1);
  std::memcpy(own.prefix, prefix.c_str(), prefix.size() + 1);
  return true;
}

// Removes each file of the noted folder named as this process's own that tells nothing: one still
// open (its "opened" line alone) or one closed (its two status lines). Only system calls into
// buffers of its own: safe in a signal handler.
inline void RemoveQuietDiagnosticFiles(const OwnDiagnosticFiles& own) noexcept {
  const zy::UniqueFd folder(::open(own.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  const size_t folderLength = std::strlen(own.folder);
  const std::string_view prefix(own.prefix);
  alignas(dirent64) char entries[4096];
  char path[PATH_MAX];
  for (ssize_t n; (n = ::getdents64(folder.get(), entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (prefix.empty() || !name.starts_with(prefix) || !name.ends_with(".txt") ||
          folderLength + name.size() >= sizeof path)
        continue;
      std::memcpy(path, own.folder, folderLength);
      std::memcpy(path + folderLength, name.data(), name.size());
      path[folderLength + name.size()] = '\0';
      RemoveFileOfStatusLines(path, false);
      RemoveFileOfStatusLines(path, true);
    }
  }
}

inline void RemoveEmptyDiagnosticFile() {
  CQeLoggerDLL logger;
  OwnDiagnosticFiles own;
  const bool noted = NoteOwnDiagnosticFiles(own);
  zy::UniqueBstr name;
  std::string path;
  if (SUCCEEDED(logger.GetDiagnosticFile(name.put())) && name)
    path = zy::ToU8(std::u16string_view(name.get(), SysStringLen(name.get())));
  logger.CloseAll();
  // The file in use, wherever it is; then every other one of this process's in the logger's folder.
  if (!path.empty() && IsOwnDiagnosticFileName(path, LoggerProgramName(), static_cast<long>(::getpid())))
    RemoveFileOfStatusLines(path.c_str(), true);
  if (noted) RemoveQuietDiagnosticFiles(own);
}

// For a program that has no end of its own to call it at, made before its first line: the logger's
// thread is stopped and the file removed as the scope (main's) ends, whichever way it returns.
class EmptyDiagnosticFileRemover {
 public:
  // Every file the logger makes for this process carries its id, so the file is known as its own.
  EmptyDiagnosticFileRemover() { CQeLoggerDLL().SetFileNamesWithProcessID(TRUE); }
  EmptyDiagnosticFileRemover(const EmptyDiagnosticFileRemover&) = delete;
  EmptyDiagnosticFileRemover& operator=(const EmptyDiagnosticFileRemover&) = delete;
  ~EmptyDiagnosticFileRemover() {
    CQeLoggerDLL().StopBackgroundThread();
    RemoveEmptyDiagnosticFile();
  }
};

}  // namespace qelog
