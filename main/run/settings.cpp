#include "main/run/settings.h"

#include <iostream>
#include <optional>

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

// The longest backup path the setting holds: its 1024-byte buffer with the terminator.
constexpr size_t kBackupPathBuffer = 1024;

// The stored backup path, checked: a text value that is not blank and fits the buffer, with a
// trailing separator added. Empty with *why set when it cannot be used; empty alone when not stored.
std::optional<std::string> StoredBackupPath(std::string* why) {
  const auto raw = RegistryAPI::QueryValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupPath", kBackupPathBuffer);
  if (!raw) return std::nullopt;
  if (raw->tooLong) {
    *why = "is longer than " + std::to_string(kBackupPathBuffer - 1) + " characters";
    return std::nullopt;
  }
  if (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ) {
    *why = "is not a text value (registry type " + std::to_string(raw->type) + ")";
    return std::nullopt;
  }
  std::string text(raw->data.begin(), raw->data.end());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.find('\0') != std::string::npos) {
    *why = "holds a NUL character";
    return std::nullopt;
  }
  if (text.find_first_not_of(" \t") == std::string::npos) {
    *why = "is blank";
    return std::nullopt;
  }
  if (text.back() != '/') text += '/';
  return text;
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
  Statement(form, proc, [&] {
    try {
      RegistryAPI::CheckReadable(HKEY_LOCAL_MACHINE, kSettingsKey);
    } catch (const RunFailure& f) {
      // The run must not take the defaults for what is stored: it neither saves over the settings
      // nor deletes backups by a keep count it could not read.
      form.strSettingsFailure = f.error().description;
      if (form.bSilentMode) std::cerr << form.app.baseName << ": the settings cannot be read: " << f.error().description << "\n";
      throw;
    }
    exists = RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey);
  });
  if (!exists) return;
  if (!bSettingsFormOnly) {
    Statement(form, proc, [&] {
      std::string why;
      if (auto path = StoredBackupPath(&why)) {
        form.options.txtDatabasePath = *path;
      } else if (!why.empty()) {
        // The stored value stays as it is: the run saves no stand-in over it.
        form.strBackupPathStandIn = form.options.txtDatabasePath;
        form.strBackupPathWarning = "(warning) the backup folder setting \"BackupPath\" " + why +
                                    "; the default folder " + form.options.txtDatabasePath + " is used";
        Module1::ReportError(form, form.strBackupPathWarning, false);
        if (form.bSilentMode) std::cerr << form.app.baseName << ": " << form.strBackupPathWarning << "\n";
      }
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
      // The default that stood in for an unusable stored value is not written over it.
      if (!form.strBackupPathStandIn.empty() && text == form.strBackupPathStandIn) return;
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
