// PelvastExportZem12: "Silent" anywhere on the command line runs the unattended backup without
// windows; any other start opens the main window, or, in a build without windows, says that the
// windowed program comes with the windows build.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "main/run/form_main.h"
#include "main/run/localize.h"
#include "platform/os/machine_root.h"
#ifdef ZY_WITH_WINDOWS
#include "main/ui/program_windows.h"
#endif

int main(int argc, char** argv) {
  using namespace zy::mainrun;
  std::vector<std::string> args(argv + 1, argv + argc);
  const ProgramInfo app = ProgramInfo::OfThisProcess();
#ifndef ZY_WITH_WINDOWS
  if (!IsSilentCommandLine(args)) {
    std::cerr << app.baseName
              << ": this build has no windows; the windowed program comes with the windows build.\n"
                 "Run \"" << app.baseName << " Silent\" for an unattended backup.\n";
    return kExitNoWindows;
  }
#endif
  // Everything the program reads and writes lives under the machine root.
  std::string root, why;
  if (!zy::TryMachineRoot(root, &why)) {
    std::cerr << app.baseName << ": " << why << "\n";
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
    if (!form.strRunFolder.empty()) std::cout << "Backup folder: " << form.strRunFolder << "\n";
    if (!form.log.strLogFilePath.empty()) std::cout << "Run log: " << form.log.strLogFilePath << "\n";
    if (end.exitCode == kExitOk || end.exitCode == kExitCompletedWithErrors)
      std::cout << modLocalize::myLoadResString(2006) << form.log.lWarningCount << " warnings and "
                << form.log.lErrorCount << modLocalize::myLoadResString(2007) << "\n";
    if (end.exitCode != kExitOk)
      std::cerr << app.baseName << ": the backup did not end cleanly (exit code " << end.exitCode
                << "); see the event log and the run log.\n";
    return end.exitCode;
  } catch (const std::exception& e) {
    std::cerr << app.baseName << ": " << e.what() << "\n";
    return kExitLoadFailed;
  }
  // An unattended start always ends in ExitApplication.
  return kExitLoadFailed;
}
