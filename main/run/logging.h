// The run log, the names of the run's log file, backup folder and backup databases, and the clean-up
// of old logs and old backups.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "main/run/observer.h"
#include "platform/os/os_owners.h"

namespace zy::mainrun {

class frmMain;

// The log's part of the program's state.
struct LogState {
  std::string strLogFilePath;
  // The stamp GenerateNewLogFileName named strLogFilePath by: OpenLogFile goes on from it to the next
  // second's name when another run made that file first.
  std::tm nameStamp{};
  // The open log file, written with one write per line as each is logged.
  UniqueFd iLogFileNumber;
  // Why the log file could not be made or written, the first time it happened; empty while it could.
  std::string failure;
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
// Logs the head (with time stamp, shown, counted by the head alone) followed by another program's
// text whose lines stay lines of the log: each on a line of its own, indented.
void LogMessageWithLines(frmMain& form, const std::string& head, const std::string& lines);
// Starts the log file at path, writes the header, zeroes the counters. The file is made new, never
// taken over: when a file of that name exists (the log of another run that began in the same second,
// in this process or another), the next second's name is taken instead, as the backup folder does,
// and strLogFilePath follows. Only the name GenerateNewLogFileName gave goes on so; another path that
// exists leaves the run without a log file, said on standard error.
void OpenLogFile(frmMain& form, const std::string& path);
void CloseLogFile(frmMain& form);
// Opens the run's log file again for appending (no header): the lines after the log was packed.
void ReopenLogFile(frmMain& form);

// Makes the run folder inside backupPath (which ends with a separator) and sets the database names.
// The folder is always a new one: when the stamp's folder exists, the next second's name is taken.
// False after a failure, which has been reported.
bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath);
bool GenerateBackupDataFileName(frmMain& form, const std::string& backupPath, const std::tm& stamp);
// Keeps the newest BackupsToSave complete backups of this server in the backup path, this run's
// included; older complete ones of this server are deleted. Run only once this run's own backup is
// complete and on the disk. Folders without a complete backup, and another server's backups in a
// shared backup path, are neither counted nor deleted.
void CleanupBackups(frmMain& form);
// After a complete run: deletes the folders older than this run's that hold no complete backup (a run
// that was killed, stopped or failed; they can never be restored), unless their VersionInfo names
// another server. Each is logged.
void CleanupIncompleteBackups(frmMain& form);
// The folders of this server (or of no known server) without a complete backup that are newer than
// this server's newest complete backup: runs that did not complete since.
std::vector<std::string> IncompleteBackupsSinceLastComplete(frmMain& form);

// A run whose every step ran but whose log could not be stored leaves this mark in its folder: its
// backup is whole, so the clean-up of runs that did not complete leaves it alone.
constexpr const char* kRunEndedMark = "PELVAST_Backup.ended";
void MarkRunEnded(frmMain& form);

struct BackupFolderState {
  bool complete = false;  // a backup database whose VersionInfo row carries the run's stored log
  bool ended = false;     // the folder carries kRunEndedMark
  std::string server;     // the server its VersionInfo names; empty when none can be read
  // A backup database that could not be read for another reason than its contents (no right to
  // read it, an I/O error): whether it is complete is not known.
  bool unknown = false;
};
BackupFolderState InspectBackupFolder(const std::string& folder);
bool HoldsCompleteBackup(const std::string& folder);
void CleanupLogFiles(frmMain& form);
void CleanupLogFiles(frmMain& form, const std::tm& now);

}  // namespace modLogging

namespace Module1 {

// Names this run's log file in the program's "logs" folder (made when missing), clears old log files,
// stores the path in strLogFilePath and returns it.
std::string GenerateNewLogFileName(frmMain& form);
std::string LogFileName(const std::string& programBaseName, const std::tm& stamp);

// Lets the window handle its pending events; a silent run asked to stop (SIGTERM, SIGHUP, SIGINT)
// ends here through EndRunOnFailure, and so does a run whose backup disk is full (NoteDiskFull).
// Called after every logged line and after every row's pause.
void DoEvents(frmMain& form);
// From now on SIGTERM, SIGHUP and SIGINT ask the run to stop at its next DoEvents instead of killing it.
void CatchStopSignals();
// Whether a stop signal came that the run has not ended for yet: a wait that does not call DoEvents
// (for a program the run started) looks at it to end early.
bool StopAsked();
// A write to the backup failed for lack of space: the run ends at its next DoEvents with
// kExitDiskFull, the cause (the system's text) on standard error, in the log and in event 6. Only the
// first cause is kept. Safe to call from any layer; nothing is logged here.
void NoteDiskFull(const std::string& cause);
// NoteDiskFull when the system's error is a lack of space (ENOSPC, EDQUOT).
void NoteDiskFullIf(int systemError, const std::string& cause);
// Whether a failure's number is the database engine's full disk.
bool IsDiskFullError(int errorNumber);
// A new run starts without a full disk noted.
void ForgetDiskFull();

// Logs the text when bLog, then shows it unless the run is silent.
void ReportError(frmMain& form, const std::string& text, bool bLog = false);

}  // namespace Module1

}  // namespace zy::mainrun
