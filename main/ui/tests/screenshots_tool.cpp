// A tool, not a test: saves a picture of every window into screenshots/ of the working folder, to
// look at.
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>

#include "main/ui/form_about_window.h"
#include "main/ui/form_schedule_window.h"
#include "main/ui/form_settings_window.h"
#include "main/ui/task_properties.h"
#include "main/ui/tests/ui_test_util.h"
#include "main/ui/ui_config.h"

namespace fs = std::filesystem;

namespace zy::mainui::testing {
namespace {

// Run by hand: the fixture finds the build's templates through ZY_BUILD_DIR, as under CTest.
const bool kBuildDirSet = setenv("ZY_BUILD_DIR", ZY_TOOL_BUILD_DIR, 0) == 0;

// Uses the same fixture as the window tests, so the pictures show simulated data and never the
// machine's own settings.
class Screenshots : public WindowTest {
 protected:
  void Save(QWidget* w, const char* name) {
    // The window is shown and fitted to its content first, and the pending events are then
    // processed, so that layout and painting are done before the grab.
    w->show();
    w->adjustSize();
    QApplication::processEvents();
    const fs::path dir = fs::current_path() / "screenshots";
    fs::create_directories(dir);
    const QString file = QString::fromStdString((dir / (std::string(name) + ".png")).string());
    EXPECT_TRUE(w->grab().save(file)) << name;
    w->hide();
  }
};

TEST_F(Screenshots, EveryWindow) {
  MakeServer(10);
  const std::string cron = fx.root() + "/cron.d";
  fs::create_directories(cron);
  // Must be stored before CronFolder() is called for the schedule window below.
  SetSetting(kCronFolderValue, cron);
  auto w = StartWindow();
  Save(w.get(), "frmMain_idle");

  SettingsWindow* s = w->settingsWindow();
  s->LoadBoxes();
  Save(s, "frmSettings");

  ScheduleWindow schedule(*w, CronFolder());
  schedule.Load();
  user.texts = {QStringLiteral("PELVAST_Backup")};
  // Accepts the sheet so that the task is stored; the selected row and the properties dialog below
  // both need it.
  user.sheet = [](ScheduledTask&) { return true; };
  schedule.cmdNew_Click();
  schedule.findChild<QListWidget*>(QStringLiteral("lstTasks"))->setCurrentRow(0);
  Save(&schedule, "frmSchedule");
  TaskPropertiesDialog sheet(schedule.tasks().Task("PELVAST_Backup"), w.get());
  Save(&sheet, "frmTaskProperties");

  AboutWindow* about = w->aboutWindow();
  about->Load();
  Save(about, "frmAbout");

  // A question asked during the run is answered No, and later ones too, since an empty queue also
  // answers No.
  user.answers = {false};
  w->findChild<QPushButton*>(QStringLiteral("cmdExport"))->click();
  Save(w.get(), "frmMain_after_run");
}

}  // namespace
}  // namespace zy::mainui::testing
