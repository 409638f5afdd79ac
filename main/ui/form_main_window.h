// The main window: options, backup folder, counts of the server, the progress of a run with its
// coloured log, and the menus to the settings, the schedules, About and the update check. It sits
// on the run's frmMain and shows what the run reports through its observer; the run stays on this
// thread and the window handles its events after every logged line.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/run/form_main.h"
#include "main/run/observer.h"
#include "main/ui/languages.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;

namespace zy::mainui {

class AboutWindow;
class SettingsWindow;

class MainWindow : public QMainWindow, public mainrun::RunObserver, public lang::Recaptioned {
  Q_OBJECT

 public:
  explicit MainWindow(mainrun::ProgramInfo app, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up: captions, then the run's start-up (which ends the program in a silent start or
  // when the server is refused), then the options on screen and the start-up hook. Returns false
  // when the program has ended; exitCode() tells how.
  bool Start(const std::vector<std::string>& commandLine);
  bool ended() const { return ended_; }
  int exitCode() const { return exitCode_; }

  mainrun::frmMain& form() { return form_; }
  const mainrun::ProgramInfo& app() const { return form_.app; }
  // Whether a run is in progress (the export button is off).
  bool running() const;

  // frmMain_Auto_Init.
  void AutoInit() override;

  // Buttons and menus.
  void cmdExport_Click();
  void cmdExit_Click();
  void cmdBrowseForDB_Click();
  void mnuSettings_Click();
  void mnuScheduleBackups_Click();
  void mnuSaveSettings_Click();
  void About_Click();
  void Help_Click();
  void mnuCheckForUpdatedVersion_Click();
  // Asks first while a run is in progress; ends the program.
  void ConfirmExit();

  // The options as the run holds them, put into the controls (after the settings were loaded).
  void ShowOptions();
  // The message-box title.
  QString ProgramTitle() const;

  SettingsWindow* settingsWindow();
  AboutWindow* aboutWindow();

  // RunObserver.
  void LogLine(const std::string& text, mainrun::LineKind kind) override;
  void StageChanged(const std::string& label) override;
  void CurrentObjectChanged(const std::string& name) override;
  void CountsRead(const mainrun::ServerCounts& counts) override;
  void ShowMessage(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  void OpenLogViewer(const std::string& path) override;
  void RunStateChanged(bool running) override;
  void ProcessEvents() override;

 signals:
  void programEnded(int exitCode);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void EndProgram(int exitCode);
  QCheckBox* AddOption(QWidget* parent, const char* name, int mainrun::MainOptions::*member);

  mainrun::frmMain form_;
  bool ended_ = false;
  int exitCode_ = 0;
  bool inRun_ = false;
  bool exitRequested_ = false;
  bool endingByUser_ = false;  // the run's last line is being written: no more events are handled
  static constexpr qint64 kPumpIntervalMs = 50;
  QElapsedTimer pumpClock_;
  std::vector<std::pair<QCheckBox*, int mainrun::MainOptions::*>> options_;

  QGroupBox* frmOptions_ = nullptr;
  QLabel* Label1_ = nullptr;
  QLabel* lblHandlers_ = nullptr;
  QLabel* lblSubscribers_ = nullptr;
  QCheckBox* chkIncludeSubscriberMessages_ = nullptr;
  QCheckBox* chkIncludeDLVoiceName_ = nullptr;
  QCheckBox* chkIncludeDLMembershipInfo_ = nullptr;
  QCheckBox* chkIncludeSubscriberPrivateDLs_ = nullptr;
  QCheckBox* chkIncludeSubscriberVoiceNames_ = nullptr;
  QCheckBox* chkIncludeHandlerGreetings_ = nullptr;
  QCheckBox* chkIncludeHandlerVoiceNames_ = nullptr;
  QCheckBox* chkIncludeSubscriberGreetings_ = nullptr;
  QGroupBox* frmStoreDatabaseAt_ = nullptr;
  QPushButton* cmdBrowseForDB_ = nullptr;
  QLineEdit* txtDatabasePath_ = nullptr;
  QPushButton* cmdExit_ = nullptr;
  QGroupBox* frmProgress_ = nullptr;
  QTextEdit* txtLogOutput_ = nullptr;
  QLabel* Label4_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* lblCurrentStage_ = nullptr;
  QLabel* lblCurrentObject_ = nullptr;
  QGroupBox* frmDatabaseCounts_ = nullptr;
  QLabel* Label2_ = nullptr;
  QLabel* lblRuleCount_ = nullptr;
  QLabel* lblTotal_ = nullptr;
  QLabel* lblTotalCount_ = nullptr;
  QLabel* lblVoiceMailUsers_ = nullptr;
  QLabel* lblMailUsersCount_ = nullptr;
  QLabel* lblDistributionLists_ = nullptr;
  QLabel* lblDLCount_ = nullptr;
  QLabel* lblCallHandlers_ = nullptr;
  QLabel* lblCallHandlerCount_ = nullptr;
  QPushButton* cmdExport_ = nullptr;

  QMenu* mnuConfigure_ = nullptr;
  QMenu* mnuOptions_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QAction* mnuSettings_ = nullptr;
  QAction* mnuScheduleBackups_ = nullptr;
  QAction* mnuSaveSettings_ = nullptr;
  QAction* mnuIncludeDebugInfo_ = nullptr;
  QAction* Help_ = nullptr;
  QAction* About_ = nullptr;
  QAction* mnuCheckForUpdatedVersion_ = nullptr;

  SettingsWindow* settings_ = nullptr;
  AboutWindow* about_ = nullptr;
};

}  // namespace zy::mainui
