// The property sheet of a scheduled task: program, command line, daily start time and whether the
// task is enabled.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "main/ui/cron_tasks.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimeEdit;

namespace zy::mainui {

class TaskPropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  TaskPropertiesDialog(const ScheduledTask& task, QWidget* parent = nullptr);
  // Writes the sheet's values into the task.
  void Apply(ScheduledTask& task) const;

 private:
  QLineEdit* txtProgram_;
  QLineEdit* txtArguments_;
  QTimeEdit* timStart_;
  QCheckBox* chkEnabled_;
};

// A command line split into its arguments: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace zy::mainui
