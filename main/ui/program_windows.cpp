#include "main/ui/program_windows.h"

#include <QApplication>
#include <string>
#include <vector>

#include "main/ui/form_main_window.h"

namespace zy::mainui {

int RunWindowed(int argc, char** argv, const mainrun::ProgramInfo& app) {
  QApplication qapp(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  MainWindow window(app);
  if (!window.Start(args)) return window.exitCode();
  window.show();
  const int code = QApplication::exec();
  return window.ended() ? window.exitCode() : code;
}

}  // namespace zy::mainui
