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

const char* RegistryTypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "of an unknown type";
  }
}

// The longest number setting looked at: a value past it is refused as too long, unread.
constexpr size_t kNumberBuffer = 4096;

// A number setting as stored: a REG_DWORD of 4 bytes. Empty when it is not stored, and also with
// *why set when it is stored as something else (a text, 8 bytes, ...): never its first bytes.
std::optional<int32_t> StoredNumber(const char* name, std::string* why) {
  const auto raw = RegistryAPI::QueryValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, name, kNumberBuffer);
  if (!raw) return std::nullopt;
  if (raw->tooLong) {
    *why = "is longer than " + std::to_string(kNumberBuffer) + " bytes, not a 32-bit number (REG_DWORD)";
    return std::nullopt;
  }
  if (raw->type != REG_DWORD || raw->data.size() != 4) {
    *why = std::string("is a ") + RegistryTypeName(raw->type) + " value of " + std::to_string(raw->data.size()) +
           " bytes, not a 32-bit number (REG_DWORD)";
    return std::nullopt;
  }
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(raw->data[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// Says a warning about a stored setting once (at start-up, and in the run's log at its start).
void Warn(frmMain& form, const std::string& name, const std::string& warning) {
  auto& w = form.settingWarnings[name];
  if (w == warning) return;
  w = warning;
  Module1::ReportError(form, warning, false);
  if (form.bSilentMode) std::cerr << form.app.baseName << ": " << warning << "\n";
}

// A stored value that cannot be used: the control's current value stands in for it, and saving
// leaves the stored value as it is while the control still holds that stand-in.
void StandIn(frmMain& form, const std::string& name, const std::string& standIn, const std::string& warning) {
  form.settingStandIns[name] = standIn;
  Warn(form, name, warning);
}

// The number for a check box or a settings box, or the warning and the stand-in `current`. A
// clean-up does not delete by a default standing in for a count it could not read: `keeps` names
// what it then keeps.
std::optional<int32_t> NumberSetting(frmMain& form, const char* name, const std::string& current,
                                     const char* keeps = nullptr) {
  std::string why;
  const std::optional<int32_t> v = StoredNumber(name, &why);
  if (!why.empty())
    StandIn(form, name, current,
            std::string("(warning) the setting \"") + name + "\" " + why + "; the default " + current +
                (keeps != nullptr ? std::string(" is shown, but no old ") + keeps + " is deleted," : " is used") +
                " and the stored value is left as it is");
  return v;
}

}  // namespace

namespace Module1 {
bool SettingStandsIn(const frmMain& form, const std::string& name, const std::string& current) {
  const auto it = form.settingStandIns.find(name);
  return it != form.settingStandIns.end() && it->second == current;
}

bool LowersPriority() {
  try {
    std::string why;
    const std::optional<int32_t> v = StoredNumber(kLowerPriority, &why);
    return !(v && *v == 0);
  } catch (...) {
    return true;
  }
}
}  // namespace Module1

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
        StandIn(form, "BackupPath", form.options.txtDatabasePath,
                "(warning) the backup folder setting \"BackupPath\" " + why + "; the default folder " +
                    form.options.txtDatabasePath + " is used");
      }
    });
    for (const Box& b : kBoxes) {
      Statement(form, proc, [&] {
        int& box = form.options.*b.member;
        const std::optional<int32_t> v = NumberSetting(form, b.value, std::to_string(box));
        if (!v) return;
        if (*v < kUnchecked || *v > kGrayed) {
          // A number no check box takes: reported as the box's failure below, and the box keeps its
          // state without saving it over the stored number; the run's log says so.
          form.settingStandIns[b.value] = std::to_string(box);
          form.settingWarnings[b.value] = std::string("(warning) the setting \"") + b.value + "\" holds " +
                                          std::to_string(*v) + ", not 0, 1 or 2; the default " + std::to_string(box) +
                                          " is used and the stored value is left as it is";
        }
        box = CheckBoxValue(*v);
      });
    }
    Statement(form, proc, [&] {
      // Taken at start-up, before this; only said here.
      const std::optional<int32_t> v = NumberSetting(form, kLowerPriority, "1");
      if (v && *v != 0 && *v != 1)
        Warn(form, kLowerPriority,
             std::string("(warning) the setting \"") + kLowerPriority + "\" holds " + std::to_string(*v) +
                 ", not 0 or 1; the default 1 is used and the stored value is left as it is");
    });
  }
  frmSettings& s = form.settingsForm;
  Statement(form, proc, [&] {
    const std::string current = NumberText(Val(s.txtLogFileDays()));
    const std::optional<int32_t> v = NumberSetting(form, "LogFileDays", current, "log file");
    s.SetLogFileDays(v ? std::to_string(*v) : current);
    // The clean-up keeps every log file then: said, since nothing else would say it.
    if (v && (*v < 1 || *v > INT16_MAX))
      Warn(form, "LogFileDays",
           "(warning) the setting \"LogFileDays\" holds " + std::to_string(*v) +
               ", not a number of days from 1 to 32767; no old log file is deleted");
  });
  Statement(form, proc, [&] {
    const std::string current = NumberText(Val(s.txtBackupsToSave()));
    const std::optional<int32_t> v = NumberSetting(form, "BackupsToSave", current, "backup folder");
    s.SetBackupsToSave(v ? std::to_string(*v) : current);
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
      if (SettingStandsIn(form, "BackupPath", text)) return;
      RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupPath", text.size() < 2 ? " " : text);
    });
    for (const Box& b : kBoxes) {
      Statement(form, proc, [&] {
        const int box = form.options.*b.member;
        if (SettingStandsIn(form, b.value, std::to_string(box))) return;
        RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, b.value, box);
      });
    }
  }
  frmSettings& s = form.settingsForm;
  Statement(form, proc, [&] {
    const int32_t days = CLng(Val(s.txtLogFileDays()));
    if (SettingStandsIn(form, "LogFileDays", std::to_string(days))) return;
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "LogFileDays", days);
  });
  Statement(form, proc, [&] {
    const int32_t keep = CLng(Val(s.txtBackupsToSave()));
    if (SettingStandsIn(form, "BackupsToSave", std::to_string(keep))) return;
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupsToSave", keep);
  });
}

}  // namespace Module1
}  // namespace zy::mainrun
