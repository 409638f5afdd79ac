#include "main/run/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/localize.h"
#include "main/run/vbrt.h"
#include "main/run/workstation.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

RunError FromSystem(const std::error_code& ec, int32_t number) { return {number, ec.message(), "modLogging"}; }

// How many later seconds' names a run tries for its log file or its backup folder when the name of
// its own second is taken.
constexpr int kMaxNamesTaken = 3600;

// The signal that asked a silent run to stop; 0 while none did. Set by the handler, which may run on
// any thread of the process.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

extern "C" void OnStopSignal(int signo) { g_stopSignal.store(signo, std::memory_order_release); }

// The first failure of a write to the backup for lack of space (see NoteDiskFull).
std::mutex g_diskFullLock;
std::string g_diskFullCause;
std::atomic<bool> g_diskFull{false};

// Says once, on standard error, why the log file is missing lines; the run goes on without them.
void LogFileFailed(frmMain& form, const std::string& why) {
  if (!form.log.failure.empty()) return;
  form.log.failure = why;
  std::cerr << form.app.baseName << ": " << why << "\n";
}

// One write per line, as the line is logged: nothing is held back, so a killed run leaves every
// line it logged, each one whole (the file is opened for appending).
void WriteLine(frmMain& form, const std::string& line) {
  LogState& log = form.log;
  const std::string record = line + "\r\n";
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(log.iLogFileNumber.get(), record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failed write loses the line, as the log writer never fails outward; the cause is said once.
      LogFileFailed(form, "the run log " + log.strLogFilePath + " could not be written (" +
                              std::strerror(n < 0 ? errno : ENOSPC) + "); the lines after this one are missing from it");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// A value inside a line cannot start a line of its own: every CR and LF becomes a blank. Only a
// closing CR LF, which the program's own texts use for an empty line after them, stays.
std::string OneLine(const std::string& text) {
  const bool closingBreak = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  std::string out = closingBreak ? text.substr(0, text.size() - 2) : text;
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (closingBreak) out += "\r\n";
  return out;
}

// Another program's text, its lines kept: the first one goes on the head's line, each further one on
// a line of its own, indented so that it can never pass for a line of the run (which starts with its
// time stamp). Line ends are the log's own (CR LF); empty lines at its end are dropped.
std::string IndentedLines(const std::string& text) {
  constexpr const char* kIndent = "          ";
  std::string out;
  size_t at = 0;
  bool first = true;
  std::string pending;  // empty lines held until a line with text follows them
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (first) {
      out += OneLine(part);
      first = false;
    } else if (part.empty()) {
      pending += "\r\n";
    } else {
      out += pending + "\r\n" + kIndent + OneLine(part);
      pending.clear();
    }
    if (end == text.size()) break;
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

void Write(frmMain& form, const std::string& text, const std::string& lines, bool bTimestamp, bool bShowOnScreen,
           bool bNoCount, bool bDebugOnly);

}  // namespace

namespace modLogging {

LineKind KindOf(std::string_view text) {
  if (StartsWithNoCase(text, "(error)")) return LineKind::Error;
  if (StartsWithNoCase(text, "(warning)")) return LineKind::Warning;
  return LineKind::Normal;
}

void LogMessage(frmMain& form, const std::string& text, bool bTimestamp, bool bShowOnScreen, bool bNoCount,
                bool bDebugOnly) {
  Write(form, text, "", bTimestamp, bShowOnScreen, bNoCount, bDebugOnly);
}

void LogMessageWithLines(frmMain& form, const std::string& head, const std::string& lines) {
  Write(form, head, lines, true, true, false, false);
}

}  // namespace modLogging

namespace {

// One logged line: `text` as one line, then, when `lines` is not empty, its own lines.
void Write(frmMain& form, const std::string& text, const std::string& lines, bool bTimestamp, bool bShowOnScreen,
           bool bNoCount, bool bDebugOnly) {
  using modLogging::KindOf;
  try {
    if (bDebugOnly && !form.mnuIncludeDebugInfo) return;
    LineKind kind = LineKind::Normal;
    if (!bNoCount) {
      kind = KindOf(text);
      if (kind == LineKind::Error && form.log.lErrorCount < INT32_MAX) ++form.log.lErrorCount;
      if (kind == LineKind::Warning && form.log.lWarningCount < INT32_MAX) ++form.log.lWarningCount;
      if (bDebugOnly) kind = LineKind::Debug;
    }
    if (bTimestamp) {
      const std::time_t now = std::time(nullptr);
      if (now != form.log.stampSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        form.log.stampText = GeneralDate(local);
        form.log.stampSecond = now;
      }
    }
    const std::string line =
        lines.empty() ? OneLine(bTimestamp ? form.log.stampText + ": " + text : text)
                      : OneLine((bTimestamp ? form.log.stampText + ": " : std::string()) + text) + IndentedLines(lines);
    if (form.log.iLogFileNumber) WriteLine(form, line);
    if (bShowOnScreen) form.observer().LogLine(line, kind);
    Module1::DoEvents(form);
  } catch (const ProgramEnd&) {
    throw;  // the user confirmed an exit while the window handled its events
  } catch (...) {
    // The log writer never fails outward.
  }
}

}  // namespace

namespace modLogging {

void OpenLogFile(frmMain& form, const std::string& path) {
  CloseLogFile(form);
  form.log.failure.clear();
  // A file of this name is another run's log (the name has one-second resolution): it is never
  // deleted or written into. Made exclusively, so two runs starting at once get a name each.
  const bool named = path == form.log.strLogFilePath;
  std::string opened = path;
  std::tm stamp = form.log.nameStamp;
  for (int taken = 0;; ++taken) {
    form.log.iLogFileNumber.reset(
        ::open(opened.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (form.log.iLogFileNumber || errno != EEXIST || !named || taken >= kMaxNamesTaken) break;
    AddOneSecond(stamp);
    opened = (fs::path(path).parent_path() / Module1::LogFileName(form.app.baseName, stamp)).string();
  }
  if (named) form.log.strLogFilePath = opened;
  if (!form.log.iLogFileNumber)
    LogFileFailed(form, "the run log " + opened + " cannot be made (" + std::strerror(errno) + "); this run has no log file");
  const ProgramInfo& app = form.app;
  LogMessage(form, kHeaderRule, false, true, false, false);
  LogMessage(form,
             "Running " + app.baseName + ", version " + app.VersionText() + "\r\n",
             false, true, false, false);
  LogMessage(form, "Local Orvane version=" + ShownText(form.version.strServerVersion), false, true, false, false);
  LogMessage(form, "Local time=" + GeneralDate(LocalNow()), false, true, false, false);
  LogMessage(form, kHeaderRule, false, true, false, false);
  // Both markers stand inside this line, so it is no problem line; the box shows it in the warning
  // colour all the same.
  const std::string search = "**Search for '(error)' or '(warning)' strings in the log for problems**\r\n";
  LogMessage(form, search, false, false, false, false);
  form.observer().LogLine(search, LineKind::Warning);
  form.log.lWarningCount = 0;
  form.log.lErrorCount = 0;
}

void ReopenLogFile(frmMain& form) {
  if (form.log.iLogFileNumber || form.log.strLogFilePath.empty() || !form.log.failure.empty()) return;
  form.log.iLogFileNumber.reset(::open(form.log.strLogFilePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
}

void CloseLogFile(frmMain& form) { form.log.iLogFileNumber.reset(); }

bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath) {
  return GenerateBackupDataFileName(form, backupPath, LocalNow());
}

bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath, const std::tm& when) {
  std::tm t = when;
  std::string folder = backupPath + "PELVAST_Backup_" + TimeStamp(t) + "/";
  try {
    // Every run gets a folder of its own. A folder of this stamp is an earlier run's (this server's in
    // the same second, or another server's on a shared backup path) and is never written into: the
    // next second's name is taken instead.
    for (int taken = 0;; ++taken) {
      std::error_code ec;
      if (fs::create_directory(folder, ec)) break;  // one level only: the backup path itself must exist
      if (ec && ec != std::errc::file_exists) {
        Module1::NoteDiskFullIf(ec.value(), ShownText(folder) + ": " + ec.message());
        throw RunFailure(FromSystem(ec, kErrPathNotFound));
      }
      if (taken >= kMaxNamesTaken)
        throw RunFailure(kErrPathNotFound, "Path not found: no free backup folder name after " + ShownText(folder));
      AddOneSecond(t);
      folder = backupPath + "PELVAST_Backup_" + TimeStamp(t) + "/";
    }
    const std::string stamp = TimeStamp(t);
    form.strBackupDBPath = folder + "OrvaneDBData_Backup_" + stamp + ".MDB";
    form.strMessageDBPath = folder + "OrvaneMessage_Backup_" + stamp + ".MDB";
    form.strRunFolder = folder;
    return true;
  } catch (const RunFailure& f) {
    Module1::ReportError(form,
                         "Error " + ErrorText(f.error()) + " in procedure GenerateBackupDataFileName of Module modLogging",
                         false);
    Module1::LogCause(form, ShownText(folder) + ": " + ErrorText(f.error()));
    return false;
  }
}

namespace {

// One folder of the backup path as the clean-ups see it.
struct FolderSeen {
  std::string path;
  bool stamped = false;   // named with the prefix and a stamp, so its name tells its age
  bool complete = false;  // holds a complete backup
  bool unknown = false;   // holds a backup database that could not be read at all
  bool ended = false;     // every step of its run ran, though its log could not be stored
  std::string server;     // the server its VersionInfo names; empty when none can be read
};

bool IsStampedName(const std::string& name) {
  static const std::string kPrefix = "PELVAST_Backup_";
  static const std::string kShape = "999999_99_99_99";
  if (name.size() != kPrefix.size() + kShape.size() || !StartsWithNoCase(name, kPrefix)) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = name[kPrefix.size() + i];
    if (kShape[i] == '9' ? (c < '0' || c > '9') : c != '_') return false;
  }
  return true;
}

// The direct subfolders of the backup path named with the prefix (in any case), oldest first by the
// case-blind order of their names. Files and deeper folders are not looked at.
std::vector<FolderSeen> SeeBackupFolders(const std::string& root) {
  std::vector<FolderSeen> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    const std::string name = it->path().filename().string();
    if (!StartsWithNoCase(name, "PELVAST_Backup_")) continue;
    FolderSeen f;
    f.path = it->path().string();
    f.stamped = IsStampedName(name);
    const modLogging::BackupFolderState state = modLogging::InspectBackupFolder(f.path);
    f.complete = state.complete;
    f.unknown = state.unknown;
    f.ended = state.ended;
    f.server = state.server;
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(),
            [](const FolderSeen& a, const FolderSeen& b) { return CompareNoCase(a.path, b.path) < 0; });
  return out;
}

bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

std::string RunFolderPath(const frmMain& form) {
  std::string current = form.strRunFolder;
  while (!current.empty() && current.back() == '/') current.pop_back();
  return current;
}

bool SameServer(const std::string& a, const std::string& b) { return !a.empty() && CompareNoCase(a, b) == 0; }

}  // namespace

void CleanupBackups(frmMain& form) {
  auto fail = [&](const RunError& e) {
    LogMessage(form, "(error) " + ErrorText(e) + " in procedure CleanupBackups of Module modLogging");
  };
  const std::string root = form.options.txtDatabasePath;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return;
  if (!form.strSettingsFailure.empty()) return;  // the keep count is not known; said at the run's start

  int16_t keep = 0;
  bool keepKnown = false;
  try {
    const std::string text = form.settingsForm.txtBackupsToSave();
    keep = CInt(Val(text));
    keepKnown = true;
  } catch (const RunFailure& f) {
    fail(f.error());
  }
  // A stored count that could not be read: the default only stands in, said at the run's start.
  if (keepKnown && Module1::SettingStandsIn(form, "BackupsToSave", std::to_string(keep))) return;
  // A keep count that is not a number, below 1 or too large would delete the running backup and every
  // other one: keep them all instead and say so.
  if (!keepKnown || keep < 1) {
    LogMessage(form, "(warning) the number of backup folders to save is not a number of 1 or more (\"" +
                         ShownText(form.settingsForm.txtBackupsToSave()) + "\"); no old backup folder was deleted");
    return;
  }

  // Only complete backups of this server count and may go: a failed, killed or running run's folder,
  // or another server's backup in a shared backup path, is never the reason a good backup is deleted.
  // This run's folder is complete by now (the clean-up runs only then) and is never a candidate,
  // whatever its name sorts as.
  const std::string server = form.objWorkStationInfo().ComputerName;
  const std::string current = RunFolderPath(form);
  std::vector<std::string> complete;
  bool currentListed = false;
  for (const FolderSeen& f : SeeBackupFolders(root)) {
    if (SameFolder(f.path, current))
      currentListed = true;
    else if (f.complete && SameServer(f.server, server))
      complete.push_back(f.path);
  }
  size_t count = complete.size() + (currentListed ? 1 : 0);
  for (size_t i = 0; i < complete.size() && count > static_cast<size_t>(keep); ++i) {
    std::error_code rm;
    // Read-only files go too: removal looks at the folder's rights, not the file's.
    fs::remove_all(complete[i], rm);
    if (rm) fail(FromSystem(rm, kErrPermissionDenied));
    --count;  // a folder that could not be deleted counts as removed
  }
}

void CleanupIncompleteBackups(frmMain& form) {
  const std::string root = form.options.txtDatabasePath;
  const std::string current = RunFolderPath(form);
  std::error_code ec;
  if (root.empty() || current.empty() || !fs::is_directory(root, ec)) return;
  const std::string server = form.objWorkStationInfo().ComputerName;
  for (const FolderSeen& f : SeeBackupFolders(root)) {
    if (SameFolder(f.path, current)) break;  // only folders older than this run's complete backup
    // Another server's folder is its own runs' to clear.
    if (!f.stamped || f.complete || f.ended || f.unknown || !(f.server.empty() || SameServer(f.server, server)))
      continue;
    std::error_code rm;
    fs::remove_all(f.path, rm);
    if (rm)
      LogMessage(form, "(error) " + ErrorText(FromSystem(rm, kErrPermissionDenied)) +
                           " in procedure CleanupBackups of Module modLogging");
    else
      LogMessage(form,
                 "      Deleted the incomplete backup folder " + ShownText(f.path) + " of a run that did not complete");
  }
}

std::vector<std::string> IncompleteBackupsSinceLastComplete(frmMain& form) {
  std::vector<std::string> out;
  const std::string root = form.options.txtDatabasePath;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return out;
  const std::string server = form.objWorkStationInfo().ComputerName;
  for (const FolderSeen& f : SeeBackupFolders(root)) {
    if (f.complete && SameServer(f.server, server)) {
      out.clear();  // only what came after this server's newest complete backup
    } else if (f.stamped && !f.complete && !f.ended && !f.unknown &&
               (f.server.empty() || SameServer(f.server, server))) {
      out.push_back(f.path);
    }
  }
  return out;
}

bool HoldsCompleteBackup(const std::string& folder) { return InspectBackupFolder(folder).complete; }

void MarkRunEnded(frmMain& form) {
  const std::string folder = RunFolderPath(form);
  if (folder.empty()) return;
  const std::string path = folder + "/" + kRunEndedMark;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::fsync(fd.get()) != 0) {
    LogMessage(form, "(error) the mark " + ShownText(path) + " could not be written (" + std::strerror(errno) + ")");
    return;
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

BackupFolderState InspectBackupFolder(const std::string& folder) {
  BackupFolderState state;
  std::error_code ec;
  {
    struct stat st{};
    state.ended = ::lstat((folder + "/" + kRunEndedMark).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!StartsWithNoCase(name, "OrvaneDBData_Backup_") || name.size() < 4 ||
        CompareNoCase(name.substr(name.size() - 4), ".MDB") != 0)
      continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    try {
      // A run stores its zipped log in VersionInfo only after every step; the folder's file is
      // complete when that log is there. The row names the server it was made of.
      auto db = BackupDatabase::Open(it->path().string());
      auto rs = db->OpenRecordset("VersionInfo");
      bool stored = false;
      std::string server;
      if (rs->RecordCount() > 0) {
        rs->MoveFirst();
        const Var log = rs->Value("LogFileZIP");
        const VARIANT* v = log.get();
        stored = v->vt == (VT_ARRAY | VT_UI1) && v->parray != nullptr && v->parray->rgsabound[0].cElements > 0;
        for (const char* column : {"BackedUpServerName", "OrvaneServerName"}) {
          try {
            const Var name = rs->Value(column);
            if (!name.IsNull()) server = name.ToText();
          } catch (const RunFailure&) {
          }
          if (!server.empty()) break;
        }
      }
      rs->Close();
      db->Close();
      if (state.server.empty()) state.server = server;
      if (stored) {
        state.complete = true;
        state.server = server;
        return state;
      }
    } catch (const RunFailure& f) {
      // A file cut short or damaged, or one without a VersionInfo table (its run wrote none: the
      // first thing a run stores), is not a complete backup; one that cannot be read at all may be.
      const int32_t n = f.error().number;
      if (n != kErrDaoUnrecognizedFormat && n != kErrDaoDamaged && n != kErrDaoTableNotFound) state.unknown = true;
    }
  }
  return state;
}

void CleanupLogFiles(frmMain& form) { CleanupLogFiles(form, LocalNow()); }

void CleanupLogFiles(frmMain& form, const std::tm& now) {
  const fs::path folder = fs::path(form.app.folder) / "logs";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  int16_t days = 0;
  try {
    days = CInt(Val(form.settingsForm.txtLogFileDays()));
  } catch (const RunFailure&) {
    return;  // a number outside 16 bits: keep every file
  }
  if (days < 1) return;  // not a number, or below 1: keep every file rather than clear the folder
  if (Module1::SettingStandsIn(form, "LogFileDays", std::to_string(days))) return;  // said at the run's start
  // Only the program's own log files: the folder may be a link to one that holds other files.
  const std::string prefix = form.app.baseName + "_Log_";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || !StartsWithNoCase(name, prefix) ||
        CompareNoCase(name.substr(name.size() - 4), ".TXT") != 0)
      continue;
    std::error_code e2;
    if (!fs::is_regular_file(it->symlink_status(e2))) continue;
    auto ftime = fs::last_write_time(it->path(), e2);
    if (e2) continue;
    // The file clock and the system clock differ by a fixed offset: measure it now.
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        ftime - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm modified{};
    localtime_r(&tt, &modified);
    if (CalendarDaysBetween(modified, now) > days) fs::remove(it->path(), e2);
  }
}

}  // namespace modLogging

namespace Module1 {

std::string LogFileName(const std::string& programBaseName, const std::tm& stamp) {
  return programBaseName + "_Log_" + TimeStamp(stamp) + ".TXT";
}

std::string GenerateNewLogFileName(frmMain& form) {
  form.log.nameStamp = LocalNow();
  const std::string name = LogFileName(form.app.baseName, form.log.nameStamp);
  const std::string folder = form.app.folder + "/logs";
  try {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      fs::create_directory(folder, ec);
      if (ec) throw RunFailure(FromSystem(ec, kErrPathNotFound));
    }
  } catch (const RunFailure& f) {
    ReportError(form, "(error):" + ErrorText(f.error()) + " in procedure GenerateNewLogFileName of Module Module1",
                false);
  }
  modLogging::CleanupLogFiles(form);
  form.log.strLogFilePath = folder + "/" + name;
  return form.log.strLogFilePath;
}

void DoEvents(frmMain& form) {
  form.observer().ProcessEvents();
  const int signo = g_stopSignal.exchange(0, std::memory_order_acquire);
  if (signo != 0) {
    const char* name = signo == SIGTERM ? "SIGTERM" : signo == SIGHUP ? "SIGHUP" : signo == SIGINT ? "SIGINT" : strsignal(signo);
    EndRunOnFailure(form, std::string("(error) the run was stopped by ") + name + " before its end", kExitStopped);
  }
  if (g_diskFull.exchange(false)) {
    std::string cause;
    {
      std::lock_guard<std::mutex> hold(g_diskFullLock);
      cause = g_diskFullCause;
    }
    std::cerr << form.app.baseName << ": the backup disk is full: " << cause << "\n";
    EndRunOnFailure(form, "(error) the backup disk is full, the run ends here: " + cause, kExitDiskFull);
  }
}

void NoteDiskFull(const std::string& cause) {
  std::lock_guard<std::mutex> hold(g_diskFullLock);
  if (g_diskFull) return;
  g_diskFullCause = cause;
  g_diskFull = true;
}

void NoteDiskFullIf(int systemError, const std::string& cause) {
  if (systemError == ENOSPC || systemError == EDQUOT) NoteDiskFull(cause);
}

bool IsDiskFullError(int errorNumber) { return errorNumber == kErrDaoDiskFull; }

void ForgetDiskFull() {
  std::lock_guard<std::mutex> hold(g_diskFullLock);
  g_diskFull = false;
  g_diskFullCause.clear();
}

bool StopAsked() { return g_stopSignal.load(std::memory_order_acquire) != 0; }

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void ReportError(frmMain& form, const std::string& text, bool bLog) {
  try {
    if (bLog) modLogging::LogMessage(form, text, true, true, false, false);
    if (!form.bSilentMode) form.observer().ShowMessage(text);
  } catch (const ProgramEnd&) {
    throw;
  } catch (...) {
  }
}

}  // namespace Module1
}  // namespace zy::mainrun
