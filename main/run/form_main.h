// The main window's state and logic without the window: the program's module-level state, the
// start-up (Form_Load) and the export run (RunExport). A window sits on top of it through RunObserver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/run/logging.h"
#include "main/run/observer.h"
#include "main/run/orvane_version.h"
#include "main/run/program_version.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "platform/os/os_owners.h"

namespace zy::mainrun {

class BackupDatabase;
class EventLogWriter;
class WorkStationInfo;

// Where the program runs from and what it calls itself.
struct ProgramInfo {
  std::string folder;    // the program's folder, without a trailing separator
  std::string baseName;  // the program's file name without its extension
  int16_t major = kProgramVersionMajor, minor = kProgramVersionMinor, rev = kProgramVersionRev;
  static ProgramInfo OfThisProcess();  // from /proc/self/exe
  std::string VersionText() const { return mainrun::VersionText(major, minor, rev); }
};

// How the program ended; the process's exit code.
enum ExitCode : int {
  kExitOk = 0,
  kExitCompletedWithErrors = 1,  // the run reached its end, but logged errors or could not pack its log
  kExitNoWindows = 2,            // started without "Silent" in a build without windows
  kExitUsage = 2,                // an argument the program does not take
  kExitServerRefused = 3,        // the server is not the kind or version this tool supports
  kExitLoadFailed = 4,           // the start-up failed
  kExitBackupFolderFailed = 5,
  kExitBackupDatabaseFailed = 6,
  kExitVersionInfoFailed = 7,
  kExitEndedByStep = 8,  // a step found a view empty that must not be
  kExitUserExit = 9,
  kExitBackupFolderInUse = 10,  // another run is using the same backup folder
  kExitStopped = 11,            // SIGTERM, SIGHUP or SIGINT ended a silent run
  kExitDiskFull = 12,           // a write to the backup failed for lack of space
};

// Thrown by Module1::ExitApplication: the program ends. Nothing may catch it but the program's
// entry point (the guards of the procedures rethrow it).
struct ProgramEnd {
  int exitCode;
};

class frmMain {
 public:
  explicit frmMain(ProgramInfo app, RunObserver* observer = nullptr);
  ~frmMain();
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Start-up up to the run: priority, languages, event source, "Silent", the default backup path,
  // the server checks, the source connection text, the settings; a silent start then runs the export
  // (which ends the program). An interactive start reads the counts and returns.
  void Form_Load(const std::vector<std::string>& commandLine);
  // One complete backup. Ends the program (throws ProgramEnd) once the backup folder exists.
  void RunExport();
  // Interactive start: the four counts, shown through the observer.
  void ReadCounts();

  RunObserver& observer() { return *observer_; }

  // Module-level state of the program.
  ProgramInfo app;
  bool bSilentMode = false;
  bool mnuIncludeDebugInfo = false;
  MainOptions options;
  frmSettings settingsForm;
  LogState log;
  OrvaneVersion::State version;
  std::string strDirectoryConnectionString;
  std::string strRunFolder;  // this run's backup folder, with its trailing separator
  std::string strBackupDBPath;
  std::string strMessageDBPath;
  std::string strBackupDBConnectionString;
  std::string lblCurrentStage;
  std::string lblCurrentObject;
  int32_t lRowPauseMs = 10;
  std::unique_ptr<BackupDatabase> dbBackup;
  ServerCounts counts;
  // The steps RunExport calls; the program's table unless a test puts its own.
  std::vector<ExportStep> steps;
  // The warnings about stored settings, by value name, logged at the run's start; and for each
  // stored value that could not be used, the control's value that stands in for it.
  std::map<std::string, std::string> settingWarnings;
  std::map<std::string, std::string> settingStandIns;
  // Why the settings could not be read at all (a corrupt or unreadable registry store).
  std::string strSettingsFailure;

  WorkStationInfo& objWorkStationInfo();
  EventLogWriter& objEventLog();

  void SetCurrentStage(const std::string& text);
  void SetCurrentObject(const std::string& text);

 private:
  RunObserver defaultObserver_;
  RunObserver* observer_;
  std::unique_ptr<WorkStationInfo> workstation_;
  std::unique_ptr<EventLogWriter> eventLog_;
  void* backupFolderLock_ = nullptr;  // the named mutex held for this run's backup folder
  UniqueFd backupFolderFileLock_;     // the lock file held in the backup folder itself
  bool TakeBackupFolder(const std::string& backupPath);
  void LockBackupFolderFile(const std::string& backupPath);
  void ReportUnfinishedRuns();
  bool CloseAndSyncBackup();
};

namespace Module1 {
// Closes the log file and ends the program with the exit code.
[[noreturn]] void ExitApplication(frmMain& form, int exitCode);
// A failure that ends a silent run: logs the text (counted) and writes event 6 with it, so the run
// never ends without a trace; then ends the program.
[[noreturn]] void EndRunOnFailure(frmMain& form, const std::string& text, int exitCode);
// The user confirmed the exit while a run works: the run log ends with a line that says so, then the
// program ends with kExitUserExit.
[[noreturn]] void EndRunByUser(frmMain& form);
// A step found a source empty that must not be: in a silent run the message is logged when the step
// did not log it, and event 6 carries it; then the program ends.
[[noreturn]] void EndRunByStep(frmMain& form, const std::string& message, bool alreadyLogged);
// The real cause behind a fixed message text: logged as an "(error)" line and written to standard
// error, so that an unattended run leaves it where an administrator looks.
void LogCause(frmMain& form, const std::string& cause);
// The name of the named mutex a run holds for a backup path: one per folder, however it is spelled.
std::string BackupFolderMutexName(const std::string& backupPath);
// The file in the backup folder that every run on it holds locked (flock) for its whole life, so
// that runs of two servers sharing one backup path take turns.
constexpr const char* kBackupFolderLockFile = "PELVAST_Backup.lock";
}  // namespace Module1

}  // namespace zy::mainrun
