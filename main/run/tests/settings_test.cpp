#include "main/run/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "main/run/registry_api.h"
#include "main/run/tests/run_test_util.h"
#include "testsupport/zymachine_run.h"

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;
using testing::RunFixture;
constexpr const char* kKey = Module1::kSettingsKey;

// The load must not create the key: the form keeps the path it was given and its initial states,
// and the save then writes those same values out. The "?" and -1 passed to the getters match no
// expected value, so getting one of them back fails the check.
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
    // This form is gone before the second one is built, so the values checked below can only have
    // come through the registry.
    frmMain form(fx.App());
    // The values follow the field order of MainOptions. Messages and membership are checked and
    // subscriber voice names unchecked, the opposite of their initial states, so a load that did
    // nothing would be noticed; kGrayed shows that the third state survives as well.
    form.options = MainOptions{"/data/backups/", kChecked, kUnchecked, kGrayed, kUnchecked,
                               kUnchecked, kGrayed, kChecked, kChecked};
    form.settingsForm.SetLogFileDays("12");
    form.settingsForm.SetBackupsToSave("3");
    Module1::SaveSettings(form, false);
  }
  frmMain form(fx.App());
  // Differs from the saved path, so the check fails if the load leaves the field alone.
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

// The limit lies between one and two characters: "/" and "x" become a blank, while "/b" is stored
// unchanged.
TEST(Settings, ABackupPathOfFewerThanTwoCharactersIsSavedAsOneBlank) {
  RunFixture fx;
  const struct {
    const char* text;
    const char* stored;
  } cases[] = {{"", " "}, {"/", " "}, {"x", " "}, {"/b", "/b"}};
  for (const auto& c : cases) {
    // The cases share one registry, so each save replaces the path stored by the case before.
    frmMain form(fx.App());
    form.options.txtDatabasePath = c.text;
    Module1::SaveSettings(form, false);
    EXPECT_EQ(RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", "?"), c.stored)
        << '"' << c.text << '"';
  }
}

TEST(Settings, BoxTextsAndOddValues) {
  RunFixture fx;
  // The text of the box becomes a number from its leading part: "7 days" gives 7, "abc" has no
  // digits to start with and gives 0, and blanks in front of the 9 are skipped. A half goes to the
  // even neighbour, so 2.5 is stored as 2 but 3.5 as 4.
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

  // Declared before the form, which is given its address, so that it is destroyed after the form.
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

  // A stored number a check box does not take is reported and the box keeps its state, without
  // saving it over the stored number.
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, kKey, "IncludeSubscriberMessages", 7);
  // Not the initial state, so the check below tells a box that was left alone from one that was
  // reset.
  form.options.chkIncludeSubscriberMessages = kChecked;
  Module1::LoadSettings(form, false);
  EXPECT_EQ(form.options.chkIncludeSubscriberMessages, kChecked);
  // The stored path is still one blank, which gives a warning of its own (see the next test); the
  // refused check box therefore comes second, at index 1.
  ASSERT_EQ(obs.messages.size(), 2u);
  EXPECT_EQ(obs.messages[1], "Error 380 (Invalid property value) in procedure LoadSettings of Module Module1");
  // The form holds kChecked here, so a plain save would write that over the 7.
  Module1::SaveSettings(form, false);
  EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, kKey, "IncludeSubscriberMessages", -1), 7);

  // A silent run shows nothing.
  obs.messages.clear();
  // The 7 is still stored, as just checked, so this load meets the same refused value again and
  // only silent mode keeps the list empty.
  form.bSilentMode = true;
  Module1::LoadSettings(form, false);
  EXPECT_TRUE(obs.messages.empty());
}

TEST(Settings, ABackupPathThatCannotBeUsedGivesAWarningAndTheDefaultAndIsNotSavedOver) {
  RunFixture fx;
  const std::string def = fx.programFolder() + "/Backups/";
  // Gives back a function that stores the text later, once the case has its key. The text is
  // captured by value because the argument is gone by then.
  auto sz = [](const std::string& v) {
    return [v] { RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, kKey, "BackupPath", v); };
  };
  // Writes the bytes under the given registry type directly, for values that are not text.
  // RegOpenKeyExA opens a key but does not create one, so the key must exist before the returned
  // function is called.
  auto raw = [](DWORD type, std::vector<uint8_t> bytes) {
    return [type, bytes] {
      HKEY h = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &h), ERROR_SUCCESS);
      RegSetValueExA(h, "BackupPath", 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
      RegCloseKey(h);
    };
  };
  // A path without a closing separator gets one on loading, "/data/b" becoming "/data/b/". The
  // types in the warnings are the registry's own numbers, 4 for REG_DWORD and 3 for REG_BINARY.
  // The long path has 1101 characters, the separator and 1100 letters, against a limit of 1023.
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string path;     // what the run uses
    const char* warning;  // nullptr: none
  } cases[] = {
      {"with separator", sz("/data/b/"), "/data/b/", nullptr},
      {"without separator", sz("/data/b"), "/data/b/", nullptr},
      {"a number", raw(REG_DWORD, {5, 0, 0, 0}), def, "is not a text value (registry type 4)"},
      {"binary", raw(REG_BINARY, {'/', 't', 0}), def, "is not a text value (registry type 3)"},
      {"blank", sz(" "), def, "is blank"},
      {"empty", sz(""), def, "is blank"},
      {"too long", sz("/" + std::string(1100, 'x')), def, "is longer than 1023 characters"},
  };
  for (const Case& c : cases) {
    RecordingObserver obs;
    frmMain form(fx.App(), &obs);
    // Has to come before the store, which for the raw cases only opens the key.
    RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, kKey);
    c.store();
    std::vector<uint8_t> before(2048);
    // RegQueryValueExA takes the room in the buffer through size and puts the length of the value
    // there, so the resize below leaves exactly the stored bytes for the comparison.
    DWORD type = 0, size = static_cast<DWORD>(before.size());
    HKEY h = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &h);
    RegQueryValueExA(h, "BackupPath", nullptr, &type, before.data(), &size);
    RegCloseKey(h);
    before.resize(size);
    form.options.txtDatabasePath = def;
    Module1::LoadSettings(form, false);
    EXPECT_EQ(form.options.txtDatabasePath, c.path) << c.name;
    if (c.warning == nullptr) {
      EXPECT_TRUE(form.settingWarnings.empty()) << c.name;
      EXPECT_TRUE(obs.messages.empty()) << c.name;
      // The warning text and the unchanged bytes after a save are checked only for paths that
      // cannot be used.
      continue;
    }
    const std::string warning =
        std::string("(warning) the backup folder setting \"BackupPath\" ") + c.warning + "; the default folder " + def + " is used";
    EXPECT_EQ(form.settingWarnings["BackupPath"], warning) << c.name;
    EXPECT_EQ(obs.messages, std::vector<std::string>{warning}) << c.name;
    // Saving, as the run does, leaves the stored value as it was.
    Module1::SaveSettings(form, false);
    std::vector<uint8_t> after(2048);
    DWORD typeAfter = 0;
    // The first query left the length of the old value here; the full room is given again so that
    // a value that had grown would still be read whole.
    size = static_cast<DWORD>(after.size());
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &h);
    RegQueryValueExA(h, "BackupPath", nullptr, &typeAfter, after.data(), &size);
    RegCloseKey(h);
    after.resize(size);
    // The type is compared as well as the bytes, since a number or binary value rewritten as text
    // would change its type.
    EXPECT_EQ(typeAfter, type) << c.name;
    EXPECT_EQ(after, before) << c.name;
  }
}

// A number setting stored as anything but a 4-byte REG_DWORD is never read as its first bytes nor
// saved over: one warning names it and its type, the default stands in. A REG_DWORD the setting
// cannot take is said as well and left as it is. Set and read back with the admin tool.
TEST(Settings, NumbersOfAnotherTypeOrSizeAreNeverRewritten) {
  RunFixture fx;
  // The tool takes the root as part of the key's name, while RegistryAPI takes it as a separate
  // handle.
  const std::string key = std::string("HKLM\\") + kKey;
  struct Stored {
    const char* what;
    const char* type;  // for zymachine; nullptr: a REG_DWORD of 10 bytes, written directly
    const char* data;
  } stored[] = {
      {"REG_SZ 2", "REG_SZ", "2"},          {"REG_SZ -3", "REG_SZ", "-3"},
      {"REG_SZ abc", "REG_SZ", "abc"},      {"REG_QWORD", "REG_QWORD", "2"},
      {"REG_BINARY", "REG_BINARY", "0102030405060708090A"},
      {"REG_DWORD 0", "REG_DWORD", "0"},    {"REG_DWORD 0xFFFFFFFF", "REG_DWORD", "0xFFFFFFFF"},
      {"REG_DWORD of 10 bytes", nullptr, ""},
  };
  struct Setting {
    const char* name;
    // Gives the value as text, so that numbers, check box states and the priority choice can all
    // be compared with def in the same way.
    std::function<std::string(frmMain&)> used;  // what the program uses
    const char* def;
  } settings[] = {
      {"BackupsToSave", [](frmMain& f) { return f.settingsForm.txtBackupsToSave(); }, "5"},
      {"LogFileDays", [](frmMain& f) { return f.settingsForm.txtLogFileDays(); }, "30"},
      {"IncludeSubscriberVoiceNames", [](frmMain& f) { return std::to_string(f.options.chkIncludeSubscriberVoiceNames); }, "1"},
      // Read as the program starts, before the rest: whether it lowers its priority.
      {"LowerPriority", [](frmMain&) { return std::string(Module1::LowersPriority() ? "1" : "0"); }, "1"},
  };
  // Each kind of value stored in all the settings at once, the key read back whole.
  for (const Stored& st : stored) {
    // Clears the values and types of the previous kind. The result is not checked, because on the
    // first pass there may be no key to delete.
    zytest::RunZymachine(fx.root(), {"reg", "delete", key, "/f"});  // the case before
    for (const Setting& set : settings) {
      if (st.type != nullptr) {
        ASSERT_EQ(zytest::RunZymachine(fx.root(), {"reg", "add", key, "/v", set.name, "/t", st.type, "/d", st.data, "/f"}).code, 0)
            << st.what;
      } else {
        RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, kKey);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &h), ERROR_SUCCESS);
        // The first four bytes read as a little-endian number give 2, a usable count, number of
        // days and check box state. A load that looked at those bytes alone would take 2 instead
        // of the default.
        const BYTE ten[10] = {2, 0, 0, 0, 9, 9, 9, 9, 9, 9};
        RegSetValueExA(h, set.name, 0, REG_DWORD, ten, sizeof ten);
        RegCloseKey(h);
      }
    }
    const zytest::ToolResult before = zytest::RunZymachine(fx.root(), {"reg", "query", key});
    ASSERT_EQ(before.code, 0) << st.what << before.err;

    RecordingObserver obs;
    frmMain form(fx.App(), &obs);
    // Silent mode shows no messages, but the warnings are still collected in form.settingWarnings,
    // which is what gets checked.
    form.bSilentMode = true;
    Module1::LoadSettings(form, false);
    for (const Setting& set : settings) {
      const std::string what = std::string(set.name) + ", " + st.what;
      const std::string name = set.name;
      const std::string type = st.type != nullptr ? st.type : "REG_DWORD";
      std::string expectUsed = set.def, warning;
      // The ten-byte value also counts as REG_DWORD by name, so the null type is what sends it
      // down this branch.
      if (type != "REG_DWORD" || st.type == nullptr) {
        // Text counts its closing zero, so "2" takes 2 bytes and "abc" takes 4. The 10 stands for
        // both the binary value, written as 20 hex digits, and the oversized REG_DWORD.
        const size_t bytes = type == "REG_SZ" ? std::string(st.data).size() + 1 : type == "REG_QWORD" ? 8 : 10;
        warning = "(warning) the setting \"" + name + "\" is a " + type + " value of " + std::to_string(bytes) +
                  " bytes, not a 32-bit number (REG_DWORD); the default " + set.def;
        EXPECT_TRUE(Module1::SettingStandsIn(form, set.name, set.def)) << what;
      } else {
        // 0xFFFFFFFF is read as a signed 32-bit number, which makes it -1.
        const std::string number = std::string(st.data) == "0" ? "0" : "-1";
        // Neither 0 nor -1 lies in the range from 1 to 32767, so both are warned about, yet the
        // window shows the stored number and not the default.
        if (name == "LogFileDays") {
          warning = "(warning) the setting \"LogFileDays\" holds " + number + ", not a number of days from 1 to 32767";
          expectUsed = number;
        } else if (name == "BackupsToSave") {
          expectUsed = number;  // the clean-up says it keeps every backup folder (RunLog tests)
        } else if (name == "LowerPriority" && number != "0") {
          warning = "(warning) the setting \"LowerPriority\" holds -1, not 0 or 1; the default 1 is used";
        } else if (number == "0") {
          // Zero is a proper state for the check box and for LowerPriority, so it is used without
          // a warning.
          expectUsed = "0";
        } else {
          // Only the check box with -1 gets here; expectUsed stays at the default 1.
          warning = "(warning) the setting \"" + name + "\" holds -1, not 0, 1 or 2; the default 1 is used";
        }
      }
      EXPECT_EQ(set.used(form), expectUsed) << what;
      if (warning.empty()) {
        EXPECT_EQ(form.settingWarnings.count(name), 0u) << what;
      } else {
        // Looks for the warning at position 0 only, so the message may go on after the part built
        // here.
        EXPECT_EQ(form.settingWarnings[name].rfind(warning, 0), 0u) << what << "\n" << form.settingWarnings[name];
      }
    }
    // The run saves the settings; every stored value stays as it was.
    Module1::SaveSettings(form, false);
    const std::string after = zytest::RunZymachine(fx.root(), {"reg", "query", key}).out;
    // The lines written come first; the save adds the other settings after them.
    ASSERT_GE(after.size(), before.out.size()) << st.what;
    EXPECT_EQ(after.substr(0, before.out.size()), before.out) << st.what;
  }
}

// The window loads itself when one of its values is first asked for, and Unload makes it do so
// again: the edit to 2 was not saved, so the next read gives the stored 8.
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
