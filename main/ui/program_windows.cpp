/*
 * Starts the program with its windows and returns its exit code. A missing display is caught
 * before QApplication is made, and the number format is reset before MainWindow exists.
 */
#include "main/ui/program_windows.h"

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "main/ui/form_main_window.h"

namespace zy::mainui {

void KeepNumbersInTheSystemForm() { std::setlocale(LC_NUMERIC, "C"); }

int RunWindowed(int argc, char** argv, const mainrun::ProgramInfo& app) {
  // Without a display Qt would abort; say what to do instead.
  const auto set = [](const char* name) { return std::getenv(name) != nullptr && *std::getenv(name) != '\0'; };
  // A variable that is set but empty counts as unset. QT_QPA_PLATFORM alone is enough, since it
  // can name a platform that needs no display.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::cerr << app.baseName << ": no display for the windows (DISPLAY is not set).\n"
              << "Run \"" << app.baseName << " Silent\" for an unattended backup.\n";
    return mainrun::kExitNoWindows;
  }
  QApplication qapp(argc, argv);
  KeepNumbersInTheSystemForm();
  std::vector<std::string> args(argv + 1, argv + argc);
  MainWindow window(app);
  // When Start returns false the event loop is never entered, so the code must come from the
  // window.
  if (!window.Start(args)) return window.exitCode();
  window.show();
  const int code = QApplication::exec();
  // Once the window reports that it has ended, its own code outranks the event loop's.
  return window.ended() ? window.exitCode() : code;
}

}  // namespace zy::mainui
