#include "main/run/logging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/localize.h"
#include "main/run/vbrt.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

// Removes a file whether or not it is read-only (unlinking does not look at the file's own mode).
void DeleteFileForce(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) throw RunFailure(kErrPermissionDenied, "Permission denied: " + p.string());
}

RunError FromSystem(const std::error_code& ec, int32_t number) { return {number, ec.message(), "modLogging"}; }

// Lines are kept back at most this long, or this much text, before they go to the file in one write.
constexpr size_t kPendingBytes = 16 * 1024;
constexpr auto kPendingTime = std::chrono::milliseconds(50);

// The signal that asked a silent run to stop; 0 while none did.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signo) { g_stopSignal = signo; }

// A value inside a line cannot start a line of its own: every CR and LF becomes a blank. Only a
// closing CR LF, which the program's own texts use for an empty line after them, stays.
std::string OneLine(const std::string& text) {
  const bool closingBreak = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  std::string out = closingBreak ? text.substr(0, text.size() - 2) : text;
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (closingBreak) out += "\r\n";
  return out;
}

}  // namespace

namespace modLogging {

LineKind KindOf(std::string_view text) {
  if (StartsWithNoCase(text, "(error)")) return LineKind::Error;
  if (StartsWithNoCase(text, "(warning)")) return LineKind::Warning;
  return LineKind::Normal;
}

void LogMessage(frmMain& form, const std::string& text, bool bTimestamp, bool bShowOnScreen, bool bNoCount,
                bool bDebugOnly) {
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
    const std::string line = OneLine(bTimestamp ? form.log.stampText + ": " + text : text);
    if (form.log.iLogFileNumber != nullptr) {
      LogState& log = form.log;
      const auto now = std::chrono::steady_clock::now();
      if (log.pending.empty()) log.pendingSince = now;
      log.pending += line;
      log.pending += "\r\n";
      if (log.pending.size() >= kPendingBytes || now - log.pendingSince >= kPendingTime) FlushLog(form);
    }
    if (bShowOnScreen) form.observer().LogLine(line, kind);
    Module1::DoEvents(form);
  } catch (const ProgramEnd&) {
    throw;  // the user confirmed an exit while the window handled its events
  } catch (...) {
    // The log writer never fails outward.
  }
}

void OpenLogFile(frmMain& form, const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    try {
      DeleteFileForce(path);
    } catch (const RunFailure&) {
    }
  }
  if (form.log.iLogFileNumber != nullptr) CloseLogFile(form);
  form.log.iLogFileNumber = std::fopen(path.c_str(), "ab");
  const ProgramInfo& app = form.app;
  LogMessage(form, kHeaderRule, false, true, false, false);
  LogMessage(form,
             "Running " + app.baseName + ", version " + app.VersionText() + "\r\n",
             false, true, false, false);
  LogMessage(form, "Local Orvane version=" + form.version.strServerVersion, false, true, false, false);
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
  if (form.log.iLogFileNumber != nullptr || form.log.strLogFilePath.empty()) return;
  form.log.iLogFileNumber = std::fopen(form.log.strLogFilePath.c_str(), "ab");
}

void FlushLog(frmMain& form) {
  LogState& log = form.log;
  if (log.pending.empty()) return;
  if (log.iLogFileNumber != nullptr) {
    // The file is only ever written here, past its stdio buffer, which stays empty.
    const int fd = ::fileno(log.iLogFileNumber);
    size_t done = 0;
    while (fd >= 0 && done < log.pending.size()) {
      const ssize_t n = ::write(fd, log.pending.data() + done, log.pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed write loses the lines silently, as a failed line write does
      done += static_cast<size_t>(n);
    }
  }
  log.pending.clear();
}

void CloseLogFile(frmMain& form) {
  FlushLog(form);
  if (form.log.iLogFileNumber != nullptr) {
    std::fclose(form.log.iLogFileNumber);
    form.log.iLogFileNumber = nullptr;
  }
}

bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath) {
  return GenerateBackupDataFileName(form, backupPath, LocalNow());
}

bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath, const std::tm& when) {
  const std::string stamp = TimeStamp(when);
  const std::string folder = backupPath + "PELVAST_Backup_" + stamp + "/";
  try {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      // One level only: the backup path itself must exist.
      if (!fs::create_directory(folder, ec) && ec) throw RunFailure(FromSystem(ec, kErrPathNotFound));
    }
    form.strBackupDBPath = folder + "OrvaneDBData_Backup_" + stamp + ".MDB";
    form.strMessageDBPath = folder + "OrvaneMessage_Backup_" + stamp + ".MDB";
    form.strRunFolder = folder;
    return true;
  } catch (const RunFailure& f) {
    Module1::ReportError(form,
                         "Error " + ErrorText(f.error()) + " in procedure GenerateBackupDataFileName of Module modLogging",
                         false);
    Module1::LogCause(form, folder + ": " + ErrorText(f.error()));
    return false;
  }
}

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
                         form.settingsForm.txtBackupsToSave() + "\"); no old backup folder was deleted");
    return;
  }

  std::vector<std::string> listSorted;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    const std::string name = it->path().filename().string();
    if (StartsWithNoCase(name, "PELVAST_Backup_")) listSorted.push_back(it->path().string());
  }
  std::sort(listSorted.begin(), listSorted.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  // Only folders that hold a complete backup count and may go: a failed, killed or running run's
  // folder is never the reason a good backup is deleted. This run's folder is complete by now (the
  // clean-up runs only then) and is never a candidate, whatever its name sorts as.
  std::string current = form.strRunFolder;
  while (!current.empty() && current.back() == '/') current.pop_back();
  std::vector<std::string> complete;
  bool currentListed = false;
  for (const std::string& folder : listSorted) {
    std::error_code same;
    if (!current.empty() && fs::equivalent(folder, current, same)) {
      currentListed = true;
    } else if (HoldsCompleteBackup(folder)) {
      complete.push_back(folder);
    }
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

bool HoldsCompleteBackup(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!StartsWithNoCase(name, "OrvaneDBData_Backup_") || name.size() < 4 ||
        CompareNoCase(name.substr(name.size() - 4), ".MDB") != 0)
      continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    try {
      // A run stores its zipped log in VersionInfo only after every step; the folder's file is
      // complete when that log is there.
      auto db = BackupDatabase::Open(it->path().string());
      auto rs = db->OpenRecordset("VersionInfo");
      bool stored = false;
      if (rs->RecordCount() > 0) {
        rs->MoveFirst();
        const Var log = rs->Value("LogFileZIP");
        const VARIANT* v = log.get();
        stored = v->vt == (VT_ARRAY | VT_UI1) && v->parray != nullptr && v->parray->rgsabound[0].cElements > 0;
      }
      rs->Close();
      db->Close();
      if (stored) return true;
    } catch (const RunFailure&) {
      // Unreadable: not a complete backup.
    }
  }
  return false;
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
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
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
  const std::string name = LogFileName(form.app.baseName, LocalNow());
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
  const int signo = g_stopSignal;
  if (signo == 0) return;
  g_stopSignal = 0;
  const char* name = signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : strsignal(signo);
  EndRunOnFailure(form, std::string("(error) the run was stopped by ") + name + " before its end", kExitStopped);
}

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void ReportError(frmMain& form, const std::string& text, bool bLog) {
  try {
    if (bLog) modLogging::LogMessage(form, text, true, true, false, false);
    if (!form.bSilentMode) {
      modLogging::FlushLog(form);  // the box waits for the user
      form.observer().ShowMessage(text);
    }
  } catch (const ProgramEnd&) {
    throw;
  } catch (...) {
  }
}

}  // namespace Module1
}  // namespace zy::mainrun
