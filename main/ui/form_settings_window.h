// The settings window: days to keep log files and backup folders to keep. Its boxes mirror the
// run's frmSettings, which is the process's working store of both values.
#pragma once

#include <QDialog>

#include "main/run/form_main.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zy::mainui {

// An up-down control bound to a text box: steps the number the box's text begins with.
class UpDown : public QWidget {
  Q_OBJECT

 public:
  UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent);
  void Step(int delta);

 private:
  QLineEdit* buddy_;
  int min_, max_;
};

class SettingsWindow : public QDialog {
  Q_OBJECT

 public:
  SettingsWindow(mainrun::frmMain& form, QWidget* parent = nullptr);
  // Loads the window when it is not (the stored values), then shows it modally.
  int ShowModal();
  // The boxes from the working values (loading the stored ones when the window is not loaded).
  void LoadBoxes();
  void cmdSave_Click();

  QLineEdit* txtLogFileDays() const { return txtLogFileDays_; }
  QLineEdit* txtBackupsToSave() const { return txtBackupsToSave_; }

  // The close box unloads the window: unsaved edits are dropped.
  void reject() override;

 private:
  mainrun::frmMain& form_;
  QLabel* lblOptionsLabels0_;
  QLabel* lblOptionsLabels1_;
  QLineEdit* txtLogFileDays_;
  QLineEdit* txtBackupsToSave_;
  UpDown* upDownLogFileDays_;
  UpDown* upDownBackupsToSave_;
  QPushButton* cmdSave_;
};

}  // namespace zy::mainui
