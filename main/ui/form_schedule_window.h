// The schedule window: the backup tasks this program scheduled (its own cron files, never the
// machine's other jobs), the selected task's details, and new, properties and delete.
#pragma once

#include <QDialog>
#include <string>

#include "main/ui/cron_tasks.h"
#include "main/ui/languages.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace zy::mainui {

class MainWindow;

class ScheduleWindow : public QDialog, public lang::Recaptioned {
  Q_OBJECT

 public:
  // The default answer of the name box: a name cron.d runs.
  static constexpr const char* kDefaultTaskName = "PELVAST_Backup";
  static constexpr const char* kCreator = "PELVAST Backup";

  ScheduleWindow(MainWindow& main, std::string cronFolder);

  // Load and the backup-path check, then the window modally; false when the check closed it.
  bool ShowModal();
  // The window's load: fills the list.
  void Load();
  // Activate: with a backup path shorter than 3 characters the user is told and the window closes.
  bool CheckBackupPath();

  void RefreshList();
  void lstTasks_Click(int row);
  void cmdNew_Click();
  void cmdProps_Click();
  void cdmDelete_Click();
  void cmdClose_Click();

  // frmSchedule_Auto_Init: its texts do not come from the string table.
  void AutoInit() override {}

  CronTaskFolder& tasks() { return folder_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void LogNewFailure(const std::string& description);

  MainWindow& main_;
  CronTaskFolder folder_;
  QListWidget* lstTasks_;
  QLabel* lblInfo_[6] = {};
  QTextEdit* txtSchedule_;
  QPushButton* cmdNew_;
  QPushButton* cmdProps_;
  QPushButton* cdmDelete_;
  QPushButton* cmdClose_;
  bool checking_ = false;
};

}  // namespace zy::mainui
