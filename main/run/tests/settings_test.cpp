#include "main/run/settings.h"

#include <gtest/gtest.h>

#include "main/run/registry_api.h"
#include "main/run/tests/run_test_util.h"

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;
using testing::RunFixture;
constexpr const char* kKey = Module1::kSettingsKey;

TEST(Settings, NoKeyKeepsTheInitialStatesAndTheFirstSaveCreatesIt) {
  RunFixture fx;
  frmMain form(fx.App());
  form.options.txtDatabasePath = fx.programFolder() + "/Backups/";
  Module1::LoadSettings(form, false);
  EXPECT_EQ(form.options.txtDatabasePath, fx.programFolder() + "/Backups/");
  EXPECT_EQ(form.options.chkIncludeSubscriberMessages, kUnchecked);
  EXPECT_EQ(form.options.chkIncludeSubscriberVoiceNames, kChecked);
  EXPECT_EQ(form.options.chkIncludeDLMembershipInfo, kUnchecked);
  EXPECT_EQ(form.settingsForm.txtLogFileDays(), "30");
  EXPECT_EQ(form.settingsForm.txtBackupsToSave(), "5");
  EXPECT_FALSE(RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, kKey));

  Module1::SaveSettings(form, false);
  EXPECT_TRUE(RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", "?"), fx.programFolder() + "/Backups/");
  EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, kKey, "LogFileDays", -1), 30);
  EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, kKey, "BackupsToSave", -1), 5);
}

TEST(Settings, RoundTrip) {
  RunFixture fx;
  {
    frmMain form(fx.App());
    form.options = MainOptions{"/data/backups/", kChecked, kUnchecked, kGrayed, kUnchecked,
                               kUnchecked, kGrayed, kChecked, kChecked};
    form.settingsForm.SetLogFileDays("12");
    form.settingsForm.SetBackupsToSave("3");
    Module1::SaveSettings(form, false);
  }
  frmMain form(fx.App());
  form.options.txtDatabasePath = "/default/";
  Module1::LoadSettings(form, false);
  const MainOptions& o = form.options;
  EXPECT_EQ(o.txtDatabasePath, "/data/backups/");
  EXPECT_EQ(o.chkIncludeSubscriberMessages, kChecked);
  EXPECT_EQ(o.chkIncludeSubscriberVoiceNames, kUnchecked);
  EXPECT_EQ(o.chkIncludeSubscriberPrivateDLs, kGrayed);
  EXPECT_EQ(o.chkIncludeSubscriberGreetings, kUnchecked);
  EXPECT_EQ(o.chkIncludeHandlerVoiceNames, kUnchecked);
  EXPECT_EQ(o.chkIncludeHandlerGreetings, kGrayed);
  EXPECT_EQ(o.chkIncludeDLVoiceName, kChecked);
  EXPECT_EQ(o.chkIncludeDLMembershipInfo, kChecked);
  EXPECT_EQ(form.settingsForm.txtLogFileDays(), "12");
  EXPECT_EQ(form.settingsForm.txtBackupsToSave(), "3");
}

TEST(Settings, BoxTextsAndOddValues) {
  RunFixture fx;
  struct Case {
    const char* text;
    int32_t stored;
  } cases[] = {{"7 days", 7}, {"abc", 0}, {"2.5", 2}, {"3.5", 4}, {"  9", 9}};
  for (const Case& c : cases) {
    frmMain form(fx.App());
    form.settingsForm.SetBackupsToSave(c.text);
    form.settingsForm.cmdSave_Click();
    EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, kKey, "BackupsToSave", -1), c.stored) << c.text;
  }

  RecordingObserver obs;
  frmMain form(fx.App(), &obs);
  // An emptied path is saved as one blank and loaded back as that blank.
  form.options.txtDatabasePath = "";
  Module1::SaveSettings(form, false);
  EXPECT_EQ(RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", "?"), " ");
  // Saving from the settings window leaves the main window's values alone.
  form.options.txtDatabasePath = "/changed/";
  form.settingsForm.cmdSave_Click();
  EXPECT_EQ(RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", "?"), " ");

  // A stored number a check box does not take is reported and the box keeps its state; a path
  // too long for the buffer is not read.
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kKey, "IncludeSubscriberMessages", 7);
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", std::string(1100, 'x'));
  form.options.txtDatabasePath = "/kept/";
  form.options.chkIncludeSubscriberMessages = kChecked;
  Module1::LoadSettings(form, false);
  EXPECT_EQ(form.options.txtDatabasePath, "/kept/");
  EXPECT_EQ(form.options.chkIncludeSubscriberMessages, kChecked);
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_EQ(obs.messages[0], "Error 380 (Invalid property value) in procedure LoadSettings of Module Module1");

  // A silent run shows nothing.
  obs.messages.clear();
  form.bSilentMode = true;
  Module1::LoadSettings(form, false);
  EXPECT_TRUE(obs.messages.empty());
}

TEST(Settings, SettingsWindowReadsTheRegistryWhenFirstRead) {
  RunFixture fx;
  frmMain writer(fx.App());
  writer.settingsForm.SetLogFileDays("45");
  writer.settingsForm.SetBackupsToSave("8");
  writer.settingsForm.cmdSave_Click();

  frmMain form(fx.App());
  EXPECT_FALSE(form.settingsForm.loaded());
  EXPECT_EQ(form.settingsForm.txtBackupsToSave(), "8");
  EXPECT_EQ(form.settingsForm.txtLogFileDays(), "45");
  form.settingsForm.SetBackupsToSave("2");
  form.settingsForm.Unload();  // closed by its close box: the edit is lost
  EXPECT_EQ(form.settingsForm.txtBackupsToSave(), "8");
}

}  // namespace
}  // namespace zy::mainrun
