// The options of the main program: what the main window's and the settings window's controls hold,
// loaded from and saved to the registry key "Software\Quorvel Systems\PELVAST_Backup\Settings".
#pragma once

#include <string>

namespace zy::mainrun {

class frmMain;

// Check box states.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;
constexpr int kGrayed = 2;

// The main window's nine values.
struct MainOptions {
  std::string txtDatabasePath;  // the backup path; set to program folder + "/Backups/" at start-up
  int chkIncludeSubscriberMessages = kUnchecked;
  int chkIncludeSubscriberVoiceNames = kChecked;
  int chkIncludeSubscriberPrivateDLs = kChecked;
  int chkIncludeSubscriberGreetings = kChecked;
  int chkIncludeHandlerVoiceNames = kChecked;
  int chkIncludeHandlerGreetings = kChecked;
  int chkIncludeDLVoiceName = kUnchecked;
  int chkIncludeDLMembershipInfo = kUnchecked;
};

// The settings window's two boxes. They are the process's working store of "LogFileDays" and
// "BackupsToSave": reading them while the window is not loaded loads it, which fills both from the
// registry.
class frmSettings {
 public:
  explicit frmSettings(frmMain& form) : form_(form) {}
  const std::string& txtLogFileDays();
  const std::string& txtBackupsToSave();
  void SetLogFileDays(std::string text);
  void SetBackupsToSave(std::string text);
  bool loaded() const { return loaded_; }
  // Form_Load: LoadSettings(True). cmdSave_Click: SaveSettings(True), the window stays loaded.
  void Form_Load();
  void cmdSave_Click();
  // Closing by the close box drops unsaved edits; the next reading loads the stored values.
  void Unload();

 private:
  void EnsureLoaded();
  frmMain& form_;
  bool loaded_ = false;
  bool loading_ = false;
  std::string logFileDays_ = "30";
  std::string backupsToSave_ = "5";
};

namespace Module1 {
constexpr const char* kSettingsKey = "Software\\Quorvel Systems\\PELVAST_Backup\\Settings";
void LoadSettings(frmMain& form, bool bSettingsFormOnly);
void SaveSettings(frmMain& form, bool bSettingsFormOnly);
// The stored value `name` could not be used and `current`, the control's value, stands in for it:
// saving leaves the stored value alone.
bool SettingStandsIn(const frmMain& form, const std::string& name, const std::string& current);
// The setting that keeps the run at the priority it was started with: the number 0. The run lowers
// its priority (below normal) otherwise, as it always did; LoadSettings warns of a value it cannot use.
constexpr const char* kLowerPriority = "LowerPriority";
// Whether the run lowers its priority at start: read before the settings load, quietly (a setting
// that cannot be read lowers it).
bool LowersPriority();
}  // namespace Module1

}  // namespace zy::mainrun
