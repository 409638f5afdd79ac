#include "main/run/form_main.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "main/run/data.h"
#include "main/run/disk_sync.h"
#include "main/run/eventlog.h"
#include "main/run/field_readers.h"
#include "main/run/localize.h"
#include "main/run/logging.h"
#include "main/run/orvane_messages.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/subscriber_steps.h"
#include "main/run/vbrt.h"
#include "main/run/workstation.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/os/handle.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

constexpr const char* kRefusedInteractive = "This version of PELVAST Export only runs on Orvane Zem 1.2(1)";
constexpr const char* kRefusedNoVersion = "This utility must be run on a Orvane Zem 1.2(1) system.";

void Log(frmMain& form, const std::string& text) { modLogging::LogMessage(form, text, true, true, false, false); }

double NowAsDate() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  double d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// The run-level handler's line.
std::string RunErrorLine(const RunError& e) {
  return "(error) in export routine!  Description=" + e.description + ", Code=" + std::to_string(e.number) +
         ", Source=" + e.source;
}

// Runs one statement of the run under its handler: the failure is logged and the next one follows.
template <class F>
void RunStatement(frmMain& form, F&& f) {
  try {
    f();
  } catch (const ProgramEnd&) {
    throw;
  } catch (const RunFailure& e) {
    Log(form, RunErrorLine(e.error()));
  } catch (const std::exception& e) {
    Log(form, RunErrorLine({51, e.what(), "PelvastExportZem12"}));
  }
}

// A statement whose failure is passed over.
template <class F>
void Quiet(F&& f) {
  try {
    f();
  } catch (const ProgramEnd&) {
    throw;
  } catch (...) {
  }
}

// Event 6 in a silent run; a failure to write it leaves the message on standard error.
void SilentFailureEvent(frmMain& form, const std::string& text) {
  if (!form.bSilentMode) return;
  try {
    form.objEventLog().WriteEventText(kEventSilentRunFailed, text);
  } catch (...) {
    std::cerr << form.app.baseName << ": " << text << " (the event could not be written)\n";
  }
}

// Copies a file, the new one writable. A failure carries the system's own reason (a full disk says
// so), which the library copy does not always keep.
std::error_code CopyFileWritable(const std::string& from, const std::string& to) {
  auto fail = [] { return std::error_code(errno, std::generic_category()); };
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail();
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return fail();
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail();
      done += w;
    }
  }
  if (::close(out.release()) != 0) return fail();
  return {};
}

void WriteVersionInfo(frmMain& form) {
  if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
  auto rs = form.dbBackup->OpenRecordset("VersionInfo");
  if (rs->RecordCount() > 0) {
    rs->MoveFirst();
    while (!rs->IsEOF()) {
      rs->Delete();
      rs->MoveNext();
    }
  }
  WorkStationInfo& ws = form.objWorkStationInfo();
  const OrvaneVersion::State& v = form.version;
  rs->AddNew();
  rs->SetValue("AppVersionMajor", Var::I2(form.app.major));
  rs->SetValue("AppVersionMinor", Var::I2(form.app.minor));
  rs->SetValue("AppVersionRev", Var::I2(form.app.rev));
  rs->SetValue("OrvaneVersionMajor", Var::I2(v.iServerVersionMajor));
  rs->SetValue("OrvaneVersionMinor", Var::I2(v.iServerVersionMinor));
  rs->SetValue("OrvaneVersionRev", Var::I2(v.iServerVersionRev));
  rs->SetValue("OrvaneVersionBuild", Var::I2(v.iServerVersionBuild));
  rs->SetValue("OrvaneVersionbZEM", Var::Bool(v.bZEM));
  rs->SetValue("OrvaneServerName", Var::Text(ws.ComputerName));
  rs->SetValue("UserName", Var::Text(ws.UserName));
  rs->SetValue("DomainName", Var::Text(ws.Domain));
  rs->SetValue("BackedUpServerName", Var::Text(ws.ComputerName));
  rs->SetValue("BackupStartTime", Var::Date(NowAsDate()));
  rs->Update();
  rs->Close();
}

}  // namespace

ProgramInfo ProgramInfo::OfThisProcess() {
  ProgramInfo p;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::current_path() / "PelvastExportZem12";
  p.folder = exe.parent_path().string();
  p.baseName = exe.stem().string();
  return p;
}

frmMain::frmMain(ProgramInfo info, RunObserver* observer)
    : app(std::move(info)), settingsForm(*this), steps(StandardSteps()),
      observer_(observer != nullptr ? observer : &defaultObserver_) {
  AddConfigurationSteps(steps);
  AddMessageSteps(steps);
  AddSubscriberSteps(steps);
}

frmMain::~frmMain() {
  modLogging::CloseLogFile(*this);
  const zy::UniqueHandle lock(static_cast<HANDLE>(backupFolderLock_));
  if (lock) ReleaseMutex(lock.get());
}

bool frmMain::TakeBackupFolder(const std::string& backupPath) {
  if (backupFolderLock_ != nullptr) return true;
  const std::string name = Module1::BackupFolderMutexName(backupPath);
  zy::UniqueHandle h(CreateMutexA(nullptr, FALSE, name.c_str()));
  if (!h) throw RunFailure(HRESULT_FROM_WIN32(GetLastError()), "the run's lock " + name + " cannot be made");
  const DWORD r = WaitForSingleObject(h.get(), 0);
  // An owner that died leaves the mutex abandoned: its run is over, so this one may go on.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return false;
  backupFolderLock_ = h.release();  // held until the form goes
  return true;
}

// Runs on one backup folder exclude each other through a lock file in the folder itself, whichever
// machine root (server) they belong to: a run of this machine root is refused earlier by the named
// mutex, so what is waited for here is another server's run on a shared backup path, which ends.
// A folder that cannot hold the file (missing, read-only) is left to fail as the run goes on.
void frmMain::LockBackupFolderFile(const std::string& backupPath) {
  if (backupFolderFileLock_) return;
  const std::string path = backupPath + Module1::kBackupFolderLockFile;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    Module1::NoteDiskFullIf(errno, ShownText(path) + ": " + std::strerror(errno));
    return;
  }
  bool said = false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // a file system without locks: the run goes on as before
    if (!said && bSilentMode)
      std::cout << app.baseName << ": another run is using the backup folder " << ShownText(backupPath)
                << "; waiting for it to end\n" << std::flush;
    said = true;
    Module1::DoEvents(*this);  // a stop signal, or the user's exit, ends the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  backupFolderFileLock_ = std::move(fd);
}

// What an earlier run that did not end left: said at the start of this run, in the log and (silent)
// in the event log. The next complete run deletes such folders.
void frmMain::ReportUnfinishedRuns() {
  const std::vector<UnfinishedRun> unfinished = UnfinishedRuns();
  for (auto it = unfinished.rbegin(); it != unfinished.rend(); ++it) {  // oldest first
    const std::time_t t = it->began;
    std::tm local{};
    localtime_r(&t, &local);
    const std::string line =
        kUnfinishedRunReport + GeneralDate(local) + " never ended (it was killed, or the machine stopped)";
    Log(*this, line);
    // Its event, written by a windowed run too, is what tells the later runs that it was reported.
    RunStatement(*this, [&] { objEventLog().WriteRunReport(line, it->run); });
  }
  for (const std::string& folder : modLogging::IncompleteBackupsSinceLastComplete(*this)) {
    const std::string line = "(warning) the backup folder " + ShownText(folder) +
                             " holds no complete backup: the run that made it did not complete";
    Log(*this, line);
    if (bSilentMode) RunStatement(*this, [&] { objEventLog().WriteEventText(kEventEarlierRunUnfinished, line); });
  }
}

// Closes the message backup file and the backup database and syncs them, then the backup path, which
// names the run folder. False after a logged failure: the backup may not be on the disk.
bool frmMain::CloseAndSyncBackup() {
  try {
    modOrvaneMessages::CloseMessageFile();
    if (dbBackup) dbBackup->Close();
    DiskSync::SyncFileAndFolder(strBackupDBPath);
    std::string path = strRunFolder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    DiskSync::SyncFolder(fs::path(path).parent_path().string());
    return true;
  } catch (const RunFailure& f) {
    Module1::LogCause(*this, "the backup could not be written to the disk completely: " + ErrorText(f.error()));
    return false;
  }
}

WorkStationInfo& frmMain::objWorkStationInfo() {
  if (!workstation_) workstation_ = std::make_unique<WorkStationInfo>();
  return *workstation_;
}

EventLogWriter& frmMain::objEventLog() {
  if (!eventLog_) eventLog_ = std::make_unique<EventLogWriter>();
  return *eventLog_;
}

void frmMain::SetCurrentStage(const std::string& text) {
  lblCurrentStage = text;
  observer_->StageChanged(text);
}

void frmMain::SetCurrentObject(const std::string& text) {
  lblCurrentObject = text;
  observer_->CurrentObjectChanged(text);
}

void frmMain::Form_Load(const std::vector<std::string>& commandLine) {
  // 1 to 7: outside the load error handler; a failure here is passed over, a silent start never waits.
  if (Module1::LowersPriority()) mdlPriority::SetProcessPriority(mdlPriority::kBelowNormalPriorityClass);
  Quiet([&] { modLocalize::InitalizeLanguages(app.folder, app.baseName); });
  try {
    RegisterProgramEventSource(app.folder);
  } catch (const RunFailure& e) {
    Module1::ReportError(*this, "Error " + ErrorText(e.error()) + " registering the event source " + kEventSource,
                         false);
  }
  bSilentMode = IsSilentCommandLine(commandLine);
  options.txtDatabasePath = app.folder + "/Backups/";
  Quiet([&] {
    std::error_code ec;
    if (!fs::is_directory(app.folder + "/Backups", ec)) fs::create_directory(app.folder + "/Backups", ec);
  });

  try {
    OrvaneVersion::getVersion(*this);
    if (version.iServerVersionMajor == 0) {
      if (bSilentMode)
        objEventLog().WriteEventText(kEventServerRefused, kServerRefusedEventText);
      else
        Module1::ReportError(*this, kRefusedNoVersion, false);
      Module1::ExitApplication(*this, kExitServerRefused);
    }
    auto refuse = [&] {
      if (bSilentMode)
        objEventLog().WriteEventText(kEventServerRefused, kServerRefusedEventText);
      else
        observer_->ShowMessage(kRefusedInteractive);
      Module1::ExitApplication(*this, kExitServerRefused);
    };
    if (!version.bZEM) refuse();
    strDirectoryConnectionString =
        "Driver={SQL Server};server=" + objWorkStationInfo().ComputerName + "\\QUORVELORVANE;database=OrvaneDirDb";
    if (!OrvaneVersion::bIsVersionGreaterThanOrEqualTo(version, 1, 2, 0, 0)) refuse();
    Module1::LoadSettings(*this, false);
    if (bSilentMode) RunExport();
    ReadCounts();
  } catch (const RunFailure& f) {
    const RunError& e = f.error();
    const std::string text = modLocalize::myLoadResString(2002) + e.description + " " + std::to_string(e.number);
    Module1::ReportError(*this, text, false);
    Module1::ReportError(*this, modLocalize::myLoadResString(2003), false);
    SilentFailureEvent(*this, text);
    Module1::ExitApplication(*this, kExitLoadFailed);
  }
}

void frmMain::ReadCounts() {
  const char* queries[] = {"SELECT COUNT(*) FROM vw_Subscriber", "SELECT COUNT(*) FROM vw_RoutingRule",
                           "SELECT COUNT(*) FROM vw_CallHandlerNonPrimary", "select count(*) FROM vw_DistributionList"};
  int32_t* targets[] = {&counts.voiceMailUsers, &counts.routingRules, &counts.callHandlers, &counts.distributionLists};
  for (int i = 0; i < 4; ++i) {
    SourceRecordset rs;
    rs.Open(queries[i], strDirectoryConnectionString);
    *targets[i] = rs.ValueAt(0).ToI4();
    rs.Close();
  }
  int64_t total = int64_t{counts.voiceMailUsers} + counts.routingRules + counts.callHandlers + counts.distributionLists;
  if (total > INT32_MAX || total < INT32_MIN) throw RunFailure(kErrOverflow, "Overflow");
  counts.total = static_cast<int32_t>(total);
  observer_->CountsRead(counts);
}

void frmMain::RunExport() {
  frmMain& form = *this;
  lRowPauseMs = 10;
  Module1::ForgetDiskFull();
  if (bSilentMode) Module1::CatchStopSignals();
  // Backups land inside the folder, never beside it.
  if (!options.txtDatabasePath.empty() && options.txtDatabasePath.back() != '/') options.txtDatabasePath += '/';
  // One run per backup folder: a second one would share this run's folder and files in the same
  // second, or clear backups under it. It is refused before it writes anything, its log included.
  bool folderFree = false;
  std::string lockFailure;
  try {
    folderFree = TakeBackupFolder(options.txtDatabasePath);
  } catch (const RunFailure& f) {
    lockFailure = ErrorText(f.error());
  }
  if (!folderFree) {
    const std::string text = lockFailure.empty()
                                 ? "Another backup run is using the backup folder " +
                                       ShownText(options.txtDatabasePath) + "; this run was not started."
                                 : "The backup folder " + ShownText(options.txtDatabasePath) +
                                       " could not be reserved for this run (" + lockFailure + "); this run was not started.";
    Module1::ReportError(form, text, false);
    SilentFailureEvent(form, text);
    if (!bSilentMode) return;
    std::cerr << app.baseName << ": " << text << "\n";
    Module1::ExitApplication(form, kExitBackupFolderInUse);
  }
  LockBackupFolderFile(options.txtDatabasePath);
  modLogging::OpenLogFile(form, Module1::GenerateNewLogFileName(form));
  if (!strSettingsFailure.empty())
    Log(form, "(error) the program's settings cannot be read (" + strSettingsFailure +
                  "); this run uses the default settings and neither saves them nor deletes old backups");
  for (const auto& [name, warning] : settingWarnings) Log(form, warning);
  ReportUnfinishedRuns();
  // Without a guard of their own in the design: here a failure is logged and the run goes on.
  RunStatement(form, [&] {
    objEventLog().SetNumericSetting(1);
    objEventLog().SetSourceName(kEventSource);
  });
  if (bSilentMode) {
    Log(form, "Backing up in silent mode");
    RunStatement(form, [&] { objEventLog().WriteEvent(kEventSilentRunBegins); });
  }

  // Preparing: a failing statement is skipped.
  observer_->RunStateChanged(true);
  if (!modLogging::GenerateBackupDataFileName(form, options.txtDatabasePath)) {
    const std::string text =
        "Error creating empty backup folder for backup to store data in.  Make sure you have rights to write to that "
        "location and there is room on the partition";
    Module1::ReportError(form, text, false);
    if (!bSilentMode) return;
    Module1::EndRunOnFailure(form, "(error) " + text, kExitBackupFolderFailed);
  }
  Quiet([&] {
    std::error_code ec;
    if (fs::exists(strBackupDBPath, ec)) fs::remove(strBackupDBPath, ec);
  });
  // A copy that fails is passed over, as the open then fails; its reason is the cause said then.
  std::string templateFailure;
  Quiet([&] {
    const std::string templ = app.folder + "/emptydb.mdb";
    // The template may be installed read-only; the copy is writable.
    const std::error_code ec = CopyFileWritable(templ, strBackupDBPath);
    if (!ec) return;
    templateFailure = "the template " + ShownText(templ) + " could not be copied to " + ShownText(strBackupDBPath) +
                      ": " + ec.message();
    Module1::NoteDiskFullIf(ec.value(), templateFailure);
  });

  // Backup database, settings and first lines: a failure ends the program.
  try {
    dbBackup = BackupDatabase::Open(strBackupDBPath);
    if (strSettingsFailure.empty()) Module1::SaveSettings(form, false);
    strBackupDBConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + strBackupDBPath;
    Log(form, "Database connection OK.");
    Log(form, "Starting export process at:" + GeneralDate(LocalNow()));
  } catch (const RunFailure& f) {
    Module1::ReportError(form, modLocalize::myLoadResString(2004) + "\r\n" + modLocalize::myLoadResString(2005), false);
    Log(form, "connection to DB failed.");
    const std::string cause =
        templateFailure.empty() ? ShownText(strBackupDBPath) + ": " + ErrorText(f.error()) : templateFailure;
    Module1::LogCause(form, cause);
    SilentFailureEvent(form, "connection to DB failed. " + cause);
    Module1::ExitApplication(form, kExitBackupDatabaseFailed);
  }

  try {
    WriteVersionInfo(form);
  } catch (const RunFailure& f) {
    Module1::ReportError(form, modLocalize::myLoadResString(2021), false);
    Log(form, "(error) opening version info table... aborting");
    Module1::LogCause(form, ErrorText(f.error()));
    SilentFailureEvent(form, "(error) opening version info table... aborting " + ErrorText(f.error()));
    Module1::ExitApplication(form, kExitVersionInfoFailed);
  }

  for (const ExportStep& step : steps) {
    ForgetSourceFailure();
    RunStatement(form, [&] {
      SetCurrentStage(step.label);
      if (step.clearsCurrentObject) SetCurrentObject("");
      Log(form, step.label);
      if (!GateOpen(step.gate, options))
        Log(form, step.skipLine);
      else if (!step.proc)
        Log(form, kStepMissingLine);
      else
        step.proc(form);
    });
  }

  RunStatement(form, [&] { Log(form, "Export complete.  Closing Databases."); });
  RunStatement(form, [&] { Log(form, "Export complete.  Done at:" + GeneralDate(LocalNow()) + "\r\n"); });
  modLogging::CloseLogFile(form);
  std::string packReport;
  const bool packed = Module1::PackLogFile(form, &packReport);
  // What follows is in the log file only: the packed copy is already stored.
  modLogging::ReopenLogFile(form);
  // The log's own failure (its folder a file, or full) is what lies behind a log that was not packed.
  const std::string logFailure = log.failure;
  if (!packed) packReport = (packReport.empty() ? "the log could not be stored in VersionInfo" : packReport) +
                            (logFailure.empty() ? "" : " (" + logFailure + ")");
  if (!packed) Module1::LogCause(form, packReport);
  // Older backups go only once this one is complete (every step ran, its log is stored) and on the
  // disk; a run that failed or was stopped never gets here, so it deletes nothing.
  const bool durable = CloseAndSyncBackup();
  if (!packed && durable) modLogging::MarkRunEnded(form);
  if (packed && durable) {
    modLogging::CleanupBackups(form);
    modLogging::CleanupIncompleteBackups(form);
  } else
    Log(form, "Older backup folders were kept: this run's backup is not complete.");
  modLogging::CloseLogFile(form);
  observer_->RunStateChanged(false);

  const int code = (packed && durable && logFailure.empty() && log.lErrorCount == 0) ? kExitOk : kExitCompletedWithErrors;
  if (bSilentMode) {
    if (!packed)
      SilentFailureEvent(form, packReport);
    else if (!logFailure.empty())
      SilentFailureEvent(form, logFailure);
    RunStatement(form, [&] { objEventLog().WriteEvent(kEventSilentRunEnds); });
    Module1::ExitApplication(form, code);
  }
  Module1::ReportError(form,
                       modLocalize::myLoadResString(2006) + std::to_string(log.lWarningCount) + " warnings and " +
                           std::to_string(log.lErrorCount) + modLocalize::myLoadResString(2007),
                       false);
  if (observer_->AskOkCancel(modLocalize::myLoadResString(2008))) observer_->OpenLogViewer(log.strLogFilePath);
  Module1::ExitApplication(form, code);
}

namespace Module1 {

void ExitApplication(frmMain& form, int exitCode) {
  modLogging::CloseLogFile(form);
  throw ProgramEnd{exitCode};
}

void EndRunOnFailure(frmMain& form, const std::string& text, int exitCode) {
  Log(form, text);
  SilentFailureEvent(form, text);
  ExitApplication(form, exitCode);
}

void EndRunByUser(frmMain& form) {
  Log(form, "(error) the run was stopped by the user before its end");
  ExitApplication(form, kExitUserExit);
}

void LogCause(frmMain& form, const std::string& cause) {
  Log(form, "(error) cause: " + cause);
  std::cerr << form.app.baseName << ": " << cause << "\n";
}

std::string BackupFolderMutexName(const std::string& backupPath) {
  std::error_code ec;
  std::string key = fs::weakly_canonical(fs::absolute(backupPath, ec), ec).string();
  if (ec || key.empty()) key = backupPath;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // FNV-1a: a short, stable name for a path of any length.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string("Global\\PELVASTBackup_") + hex;
}

void EndRunByStep(frmMain& form, const std::string& message, bool alreadyLogged) {
  // A source that could not be read at all (the directory database missing or damaged) is what lies
  // behind the step's fixed message: said with it.
  const std::string failure = LastSourceFailure();
  const std::string cause = failure.empty() ? "" : "the directory database could not be read: " + failure;
  if (form.bSilentMode && !alreadyLogged) Log(form, message);
  // Standard error says why the run ended, as for the other ends of an unattended run.
  if (form.bSilentMode) std::cerr << form.app.baseName << ": " << message << "\n";
  if (!cause.empty()) LogCause(form, cause);
  if (form.bSilentMode) SilentFailureEvent(form, cause.empty() ? message : message + " (cause: " + cause + ")");
  ExitApplication(form, kExitEndedByStep);
}

}  // namespace Module1
}  // namespace zy::mainrun
