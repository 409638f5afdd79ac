#include "main/run/settings.h"


#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "main/run/registry_api.h"
#include "main/run/vbrt.h"

namespace zy::mainrun {
namespace {

constexpr int32_t kErrInvalidPropertyValue = 380;

int CheckBoxValue(int32_t v) {
  int16_t s = CInt(v);
  if (s < kUnchecked || s > kGrayed) throw RunFailure(kErrInvalidPropertyValue, "Invalid property value");
  return s;
}

struct Box {
  const char* value;
  int MainOptions::*member;
};
constexpr Box kBoxes[] = {
    {"IncludeSubscriberMessages", &MainOptions::chkIncludeSubscriberMessages},
    {"IncludeSubscriberVoiceNames", &MainOptions::chkIncludeSubscriberVoiceNames},
    {"IncludeSubscriberPrivateLists", &MainOptions::chkIncludeSubscriberPrivateDLs},
    {"IncludeSubscriberGreetings", &MainOptions::chkIncludeSubscriberGreetings},
    {"IncludeCallHandlerVoiceNames", &MainOptions::chkIncludeHandlerVoiceNames},
    {"IncludeCallHandlerGreetings", &MainOptions::chkIncludeHandlerGreetings},
    {"IncludeDistributionListVoiceNames", &MainOptions::chkIncludeDLVoiceName},
    {"IncludeDistributionListMembers", &MainOptions::chkIncludeDLMembershipInfo},
};

// Runs one statement; a failure is reported and the next statement follows.
template <class F>
void Statement(frmMain& form, const char* procedure, F&& f) {
  try {
    f();
  } catch (const RunFailure& e) {
    Module1::ReportError(form, "Error " + ErrorText(e.error()) + " in procedure " + procedure + " of Module Module1",
                         false);
  }
}

}  // namespace

const std::string& frmSettings::txtLogFileDays() {
  EnsureLoaded();
  return logFileDays_;
}
const std::string& frmSettings::txtBackupsToSave() {
  EnsureLoaded();
  return backupsToSave_;
}
void frmSettings::SetLogFileDays(std::string text) {
  EnsureLoaded();
  logFileDays_ = std::move(text);
}
void frmSettings::SetBackupsToSave(std::string text) {
  EnsureLoaded();
  backupsToSave_ = std::move(text);
}
void frmSettings::EnsureLoaded() {
  if (!loaded_ && !loading_) Form_Load();
}
void frmSettings::Form_Load() {
  loading_ = true;
  loaded_ = true;
  logFileDays_ = "30";
  backupsToSave_ = "5";
  Module1::LoadSettings(form_, true);
  loading_ = false;
}
void frmSettings::cmdSave_Click() {
  Module1::SaveSettings(form_, true);
}
void frmSettings::Unload() {
  loaded_ = false;
  logFileDays_ = "30";
  backupsToSave_ = "5";
}

namespace Module1 {

void LoadSettings(frmMain& form, bool bSettingsFormOnly) {
  const char* proc = "LoadSettings";
  bool exists = false;
  Statement(form, proc, [&] { exists = RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey); });
  if (!exists) return;
  if (!bSettingsFormOnly) {
    Statement(form, proc, [&] {
      form.options.txtDatabasePath =
          RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupPath", form.options.txtDatabasePath);
    });
    for (const Box& b : kBoxes) {
      Statement(form, proc, [&] {
        int& box = form.options.*b.member;
        box = CheckBoxValue(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, b.value, box));
      });
    }
  }
  frmSettings& s = form.settingsForm;
  Statement(form, proc, [&] {
    const double current = Val(s.txtLogFileDays());
    auto v = RegistryAPI::TryGetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "LogFileDays");
    s.SetLogFileDays(v ? std::to_string(*v) : NumberText(current));
  });
  Statement(form, proc, [&] {
    const double current = Val(s.txtBackupsToSave());
    auto v = RegistryAPI::TryGetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupsToSave");
    s.SetBackupsToSave(v ? std::to_string(*v) : NumberText(current));
  });
}

void SaveSettings(frmMain& form, bool bSettingsFormOnly) {
  const char* proc = "SaveSettings";
  Statement(form, proc, [&] {
    if (!RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey)) RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, kSettingsKey);
  });
  if (!bSettingsFormOnly) {
    Statement(form, proc, [&] {
      const std::string& text = form.options.txtDatabasePath;
      RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupPath", text.size() < 2 ? " " : text);
    });
    for (const Box& b : kBoxes) {
      Statement(form, proc, [&] {
        RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, b.value, form.options.*b.member);
      });
    }
  }
  frmSettings& s = form.settingsForm;
  Statement(form, proc, [&] {
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "LogFileDays", CLng(Val(s.txtLogFileDays())));
  });
  Statement(form, proc, [&] {
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupsToSave", CLng(Val(s.txtBackupsToSave())));
  });
}

}  // namespace Module1
}  // namespace zy::mainrun
