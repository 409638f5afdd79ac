// Test fixtures for the windows: an offscreen application, a simulated server in a temporary
// machine root with the program's folder in it, and the user's answers scripted.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/run/registry_api.h"
#include "main/run/tests/run_test_util.h"
#include "main/ui/form_main_window.h"
#include "main/ui/program_windows.h"
#include "main/ui/prompts.h"
#include "testbed/make_server.h"
#include "testbed/registry_facts.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace zy::mainui::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "mainui_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* app = [] {
    // Qt's runtime folder, which it would otherwise make in the temporary folder and leave there: one
    // of the program's own, removed at its end.
    static const zy::testsupport::TempDir runtime("zy-qt-runtime");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    auto* a = new QApplication(argc, argv);
    KeepNumbersInTheSystemForm();  // as the program does
    return a;
  }();
  return *app;
}

// What the user was shown and what the user answers.
struct ScriptedUser {
  std::vector<QString> messages;         // every message box's text, in order
  std::deque<bool> answers;              // OK/Cancel and Yes/No answers; No/Cancel when none is left
  std::deque<QString> texts;             // text-box answers; Cancel when none is left
  std::deque<QString> folders;           // folder-dialog answers; Cancel when none is left
  std::vector<QString> opened;           // files and addresses opened
  bool canOpen = true;                   // false: as a machine without a desktop launcher
  std::function<bool(ScheduledTask&)> sheet = [](ScheduledTask&) { return false; };

  void Install() {
    Prompts& p = prompts();
    p.message = [this](QWidget*, const QString&, const QString& text) { messages.push_back(text); };
    auto answer = [this](QWidget*, const QString&, const QString& text) {
      messages.push_back(text);
      if (answers.empty()) return false;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    p.okCancel = answer;
    p.yesNo = answer;
    p.text = [this](QWidget*, const QString&, const QString& prompt, const QString&) {
      messages.push_back(prompt);
      if (texts.empty()) return QString();
      QString t = texts.front();
      texts.pop_front();
      return t;
    };
    p.folder = [this](QWidget*, const QString&) {
      if (folders.empty()) return QString();
      QString f = folders.front();
      folders.pop_front();
      return f;
    };
    p.open = [this](const QString& what) {
      if (canOpen) opened.push_back(what);
      return canOpen;
    };
    p.taskProperties = [this](QWidget*, ScheduledTask& task) { return sheet(task); };
  }
  ~ScriptedUser() { prompts() = RealPrompts(); }
};

// A testbed server and an installed program folder (with the backup template) in a fresh root.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    user.Install();
  }
  void MakeServer(int users = 5) {
    const auto summary = zy::testbed::MakeServer(fx.root(), {users, 1});
    using mainrun::RegistryAPI::CreateKey;
    if (!mainrun::RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, zy::testbed::kServerKey)) {
      for (const auto& f : zy::testbed::ServerRegistryFacts(summary.layout.installFolder)) {
        CreateKey(HKEY_LOCAL_MACHINE, f.key);
        if (f.type == zy::testbed::RegFact::Type::Sz)
          mainrun::RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, f.key, f.name, f.text);
        else
          mainrun::RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, f.key, f.name, static_cast<int32_t>(f.dword));
      }
    }
    mainrun::testing::KeepStartPriority();
    const std::filesystem::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    for (const char* t : {"emptydb.mdb", "EmptyMessages.mdb"})
      if (std::filesystem::exists(stage / t))
        std::filesystem::copy_file(stage / t, std::filesystem::path(fx.programFolder()) / t);
  }
  // A main window after an interactive start.
  std::unique_ptr<MainWindow> StartWindow() {
    auto w = std::make_unique<MainWindow>(fx.App());
    EXPECT_TRUE(w->Start({})) << (user.messages.empty() ? "" : user.messages.back().toStdString());
    return w;
  }
  void SetSetting(const char* name, const std::string& value) {
    mainrun::RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, mainrun::Module1::kSettingsKey);
    mainrun::RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, mainrun::Module1::kSettingsKey, name, value);
  }
  template <class T>
  static T* Find(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  mainrun::testing::RunFixture fx;
  ScriptedUser user;
};

}  // namespace zy::mainui::testing
