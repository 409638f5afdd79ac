// PelvastExportZem12: "Silent" anywhere on the command line runs the unattended backup without
// windows; a start without arguments opens the main window, or, in a build without windows, says
// that the windowed program comes with the windows build. "--help" or "-h" prints the usage; any
// other argument is a usage error.
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/localize.h"
#include "main/run/orvane_messages.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"
#ifdef ZY_WITH_WINDOWS
#include "main/ui/program_windows.h"
#endif

namespace {

using namespace zy::mainrun;
namespace fs = std::filesystem;

void PrintUsage(const ProgramInfo& app) {
  const std::string& p = app.baseName;
  std::cout
      << "usage: " << p << " [Silent]\n"
      << "       " << p << " --help | -h\n"
      << "\n"
      << "Backs up the voice-messaging server of the machine root into a backup folder: the server's\n"
      << "configuration into a Jet database (.MDB), and, when the option is set, the users' messages.\n"
      << "\n"
      << "  Silent      in any case, alone or inside an argument (/Silent, -SILENT): run the backup at once,\n"
      << "              unattended and without windows. Without it the program opens its window, which needs\n"
      << "              a display. Any other argument is a usage error (exit code 2).\n"
      << "\n"
      << "Environment:\n"
      << "  ZY_MACHINE_ROOT  the machine root: the folder that holds the server (its registry, event log\n"
      << "                   and databases). The program reads and writes nothing of the machine outside it\n"
      << "                   but its own folder.\n"
      << "\n"
      << "Where things go (the program's folder is " << app.folder << "):\n"
      << "  backups   <backup path>PELVAST_Backup_<yymmdd_hh_mm_ss>/, the backup path being the saved setting\n"
      << "            \"BackupPath\", which the first run on a machine root saves as the program's folder +\n"
      << "            /Backups/ (every later run, of any copy of the program, keeps to the saved one)\n"
      << "  run log   the program's folder + /logs/" << p << "_Log_<yymmdd_hh_mm_ss>.TXT\n"
      << "  events    the machine root's event log, source \"" << kEventSource << "\": zymachine events\n"
      << "  needs     libzyplatform.so and emptydb.mdb beside the program; EmptyMessages.mdb and JovExport/\n"
      << "            for messages\n"
      << "\n"
      << "Exit codes:\n"
      << "  " << kExitOk << "  the backup ended without errors\n"
      << "  " << kExitCompletedWithErrors << "  the backup ended, but logged errors (see the run log)\n"
      << "  " << kExitNoWindows << "  no windows: no display, or a build without windows; use Silent. Or a usage error\n"
      << "  " << kExitServerRefused << "  no server of the supported kind and version in the machine root\n"
      << "  " << kExitLoadFailed << "  the start-up failed (no machine root, or a failure before the backup)\n"
      << "  " << kExitBackupFolderFailed << "  the backup folder could not be made\n"
      << "  " << kExitBackupDatabaseFailed << "  the backup database could not be made or opened\n"
      << "  " << kExitVersionInfoFailed << "  the backup database has no usable VersionInfo table\n"
      << "  " << kExitEndedByStep << "  a step found the server's data empty where it must not be\n"
      << "  " << kExitUserExit << "  the user ended the program during a backup\n"
      << "  " << kExitBackupFolderInUse << " another run is using the same backup folder\n"
      << "  " << kExitStopped << " SIGTERM, SIGHUP or SIGINT ended the unattended run\n"
      << "  " << kExitDiskFull << " the backup disk is full: a write to the backup failed for lack of space\n";
}

bool AskedForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// Every argument but the help must name the unattended run ("Silent", "/Silent", "-SILENT", in any
// case): anything else is most likely a mistyped option, which would otherwise start a whole backup.
const std::string* UnknownArgument(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (!IsSilentCommandLine({a})) return &a;
  return nullptr;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The one line that says why an unattended run did not end cleanly, and where to look.
void ReportEnd(const frmMain& form, const std::string& root, int exitCode) {
  const std::string p = zy::ShownText(form.app.baseName);
  if (exitCode == kExitServerRefused) {
    std::cerr << p << ": no server of the supported kind and version in the machine root " << zy::ShownText(root)
              << " (ZY_MACHINE_ROOT); see its events: zymachine events\n";
    return;
  }
  if (exitCode == kExitCompletedWithErrors && FileExists(form.log.strLogFilePath)) {
    std::cerr << p << ": the backup ended with errors; they are the lines marked (error) in the run log "
              << zy::ShownText(form.log.strLogFilePath) << "\n";
    return;
  }
  for (const char* name : {"emptydb.mdb", modOrvaneMessages::kTemplateName}) {
    const std::string path = form.app.folder + "/" + name;
    if (!FileExists(path)) std::cerr << p << ": the template " << zy::ShownText(path) << " is missing\n";
  }
  std::cerr << p << ": the backup did not end cleanly (exit code " << exitCode << "); see the events (zymachine events)";
  if (FileExists(form.log.strLogFilePath)) std::cerr << " and the run log " << zy::ShownText(form.log.strLogFilePath);
  std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A relative machine root (or other folder setting) names the folder it names from where the program
  // was started: the export, started in its own folder, and every later look of the run read that one.
  zy::AnchorPathSettings();
  std::vector<std::string> args(argv + 1, argv + argc);
  const ProgramInfo app = ProgramInfo::OfThisProcess();
  if (AskedForHelp(args)) {
    PrintUsage(app);
    return kExitOk;
  }
  if (const std::string* unknown = UnknownArgument(args)) {
    std::cerr << app.baseName << ": unknown argument \"" << zy::ShownText(*unknown) << "\"\n"
              << "usage: " << app.baseName << " [Silent]   (--help for more)\n";
    return kExitUsage;
  }
#ifndef ZY_WITH_WINDOWS
  if (!IsSilentCommandLine(args)) {
    std::cerr << app.baseName
              << ": this build has no windows; the windowed program comes with the windows build.\n"
                 "Run \"" << app.baseName << " Silent\" for an unattended backup.\n";
    return kExitNoWindows;
  }
#endif
  // An unattended run's output may go to a pipe that is closed early: a finished backup still ends
  // with its own exit code, never killed by the write.
  if (IsSilentCommandLine(args)) std::signal(SIGPIPE, SIG_IGN);
  // Everything the program reads and writes lives under the machine root.
  std::string root, why;
  if (!zy::TryMachineRoot(root, &why)) {
    std::cerr << app.baseName << ": " << why << "; set ZY_MACHINE_ROOT to the folder that holds the server (see --help)\n";
    return kExitLoadFailed;
  }
  if (!zy::TryMachineRootFolder(root)) {
    std::cerr << app.baseName << ": the machine root " << zy::ShownText(root) << " (ZY_MACHINE_ROOT) is not a folder\n";
    return kExitLoadFailed;
  }
#ifdef ZY_WITH_WINDOWS
  if (!IsSilentCommandLine(args)) return zy::mainui::RunWindowed(argc, argv, app);
#endif
  frmMain form(app);
  try {
    form.Form_Load(args);
  } catch (const ProgramEnd& end) {
    // No message box in a silent run: the summary goes to standard output instead.
    if (!form.strRunFolder.empty()) std::cout << "Backup folder: " << zy::ShownText(form.strRunFolder) << "\n";
    if (FileExists(form.log.strLogFilePath)) std::cout << "Run log: " << zy::ShownText(form.log.strLogFilePath) << "\n";
    if (end.exitCode == kExitOk || end.exitCode == kExitCompletedWithErrors)
      std::cout << modLocalize::myLoadResString(2006) << form.log.lWarningCount << " warnings and "
                << form.log.lErrorCount << modLocalize::myLoadResString(2007) << "\n";
    if (end.exitCode != kExitOk) ReportEnd(form, root, end.exitCode);
    return end.exitCode;
  } catch (const std::exception& e) {
    std::cerr << app.baseName << ": " << e.what() << "\n";
    return kExitLoadFailed;
  }
  // An unattended start always ends in ExitApplication.
  return kExitLoadFailed;
}
