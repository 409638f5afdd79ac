// The run log, the names of the run's log file, backup folder and backup databases, and the clean-up
// of old logs and old backups.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "main/run/observer.h"

namespace zy::mainrun {

class frmMain;

// The log's part of the program's state.
struct LogState {
  std::string strLogFilePath;
  std::FILE* iLogFileNumber = nullptr;
  // Whole lines not yet handed to the file: one write for many lines (see FlushLog).
  std::string pending;
  std::chrono::steady_clock::time_point pendingSince;
  // The time stamp of the second the last stamped line was logged in: many lines share one.
  std::time_t stampSecond = -1;
  std::string stampText;
  int32_t lErrorCount = 0;
  int32_t lWarningCount = 0;
};

namespace modLogging {

constexpr const char* kHeaderRule = "================================================================";

// The kind of a line is the marker the program puts at its very start, "(error)" or "(warning)" (in
// any case); a marker further on is part of a value the line shows (a name, a path) and counts for
// nothing.
LineKind KindOf(std::string_view text);

// Writes one line; never fails outward. Lines of the kinds Error and Warning are counted. The run and the steps pass (True, True, False, False).
void LogMessage(frmMain& form, const std::string& text, bool bTimestamp = true, bool bShowOnScreen = true,
                bool bNoCount = false, bool bDebugOnly = false);
// Starts the log file at path (an older file of that name is replaced), writes the header, zeroes
// the counters.
void OpenLogFile(frmMain& form, const std::string& path);
void CloseLogFile(frmMain& form);
// Hands the lines kept back to the file. Lines wait at most a moment (or a few kilobytes) and are
// written whole, so a killed run loses at most its last moment of lines and never half a line;
// the run flushes before it sleeps or waits, so a watcher of the file sees the lines before a pause.
void FlushLog(frmMain& form);
// Opens the run's log file again for appending (no header): the lines after the log was packed.
void ReopenLogFile(frmMain& form);

// Makes the run folder inside backupPath (which ends with a separator) and sets the database names.
// False after a failure, which has been reported.
bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath);
bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath, const std::tm& stamp);
// Keeps the newest BackupsToSave complete backups in the backup path, this run's included; older
// complete ones are deleted. Run only once this run's own backup is complete and on the disk.
// Folders without a complete backup are neither counted nor deleted.
void CleanupBackups(frmMain& form);
// The folder holds a backup database whose VersionInfo row carries the run's stored log.
bool HoldsCompleteBackup(const std::string& folder);
void CleanupLogFiles(frmMain& form);
void CleanupLogFiles(frmMain& form, const std::tm& now);

}  // namespace modLogging

namespace Module1 {

// Names this run's log file in the program's "logs" folder (made when missing), clears old log files,
// stores the path in strLogFilePath and returns it.
std::string GenerateNewLogFileName(frmMain& form);
std::string LogFileName(const std::string& programBaseName, const std::tm& stamp);

// Lets the window handle its pending events; a silent run asked to stop (SIGTERM, SIGINT) ends here
// through EndRunOnFailure. Called after every logged line and after every row's pause.
void DoEvents(frmMain& form);
// From now on SIGTERM and SIGINT ask the run to stop at its next DoEvents instead of killing it.
void CatchStopSignals();

// Logs the text when bLog, then shows it unless the run is silent.
void ReportError(frmMain& form, const std::string& text, bool bLog = false);

}  // namespace Module1

}  // namespace zy::mainrun
