#include <sqlite3.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "main/run/registry_api.h"
#include "main/run/tests/german_locale.h"
#include "main/ui/cron_tasks.h"
#include "main/ui/form_settings_window.h"
#include "main/ui/program_windows.h"
#include "main/ui/tests/site_server.h"
#include "main/ui/tests/ui_test_util.h"
#include "main/ui/ui_config.h"
#include "main/ui/update_check.h"
#include "support/sqlite_stmt.h"

namespace fs = std::filesystem;

namespace zy::mainui::testing {
namespace {

int64_t CountRows(const fs::path& db, const char* sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    zy::sql::Stmt st(h, sql);
    if (st.step()) n = st.i64(0);
  }
  sqlite3_close(h);
  return n;
}

QString Label(QWidget* w, const char* name) { return w->findChild<QLabel*>(QLatin1String(name))->text(); }

// The colour of the log box's first line that holds the text.
QColor LineColour(QTextEdit* box, const QString& text) {
  for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next())
    if (b.text().contains(text)) return b.begin().fragment().charFormat().foreground().color();
  return QColor();
}

std::string RegText(const char* name) {
  return mainrun::RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, mainrun::Module1::kSettingsKey, name, "<none>");
}
int32_t RegNumber(const char* name) {
  return mainrun::RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, mainrun::Module1::kSettingsKey, name, -99);
}

class MainWindowTest : public WindowTest {
 protected:
  // Does what once the run has begun (its export button is off): the run's header lines come
  // before that, and an exit there needs no question.
  void WhenRunning(MainWindow* w, std::function<void()> what) {
    QTimer::singleShot(0, w, [this, w, what] {
      if (w->running())
        what();
      else
        WhenRunning(w, what);
    });
  }
};

TEST_F(MainWindowTest, ShowsTheServerCountsAndItsCaptions) {
  MakeServer(7);
  auto w = StartWindow();
  const fs::path db = zy::testbed::LayoutFor(fx.root()).directoryDb;
  const int64_t users = CountRows(db, "SELECT COUNT(*) FROM vw_Subscriber");
  const int64_t rules = CountRows(db, "SELECT COUNT(*) FROM vw_RoutingRule");
  const int64_t handlers = CountRows(db, "SELECT COUNT(*) FROM vw_CallHandlerNonPrimary");
  const int64_t lists = CountRows(db, "SELECT COUNT(*) FROM vw_DistributionList");
  ASSERT_GT(users, 7);
  EXPECT_EQ(Label(w.get(), "lblMailUsersCount"), QString::number(users));
  EXPECT_EQ(Label(w.get(), "lblRuleCount"), QString::number(rules));
  EXPECT_EQ(Label(w.get(), "lblCallHandlerCount"), QString::number(handlers));
  EXPECT_EQ(Label(w.get(), "lblDLCount"), QString::number(lists));
  EXPECT_EQ(Label(w.get(), "lblTotalCount"), QString::number(users + rules + handlers + lists));

  EXPECT_EQ(w->windowTitle(), QStringLiteral("PELVAST  Export"));
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdExport")->text(), QStringLiteral("E&xport Data"));
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdExit")->text(), QStringLiteral("Exit"));
  EXPECT_EQ(Label(w.get(), "lblVoiceMailUsers"), QStringLiteral("Voice Mail Users:"));
  EXPECT_EQ(Label(w.get(), "Label2"), QStringLiteral("Routing Rules:"));
  // No saved path: the program's Backups folder, which the start-up made.
  EXPECT_EQ(Find<QLineEdit>(w.get(), "txtDatabasePath")->text().toStdString(), fx.programFolder() + "/Backups/");
  EXPECT_TRUE(fs::is_directory(fx.programFolder() + "/Backups"));
  EXPECT_TRUE(user.messages.empty());

  // Where nothing opens the output log, its path is shown instead.
  user.canOpen = false;
  w->OpenLogViewer("/srv/logs/run.TXT");
  ASSERT_EQ(user.messages.size(), 1u);
  EXPECT_EQ(user.messages[0], QStringLiteral("The output log could not be opened: /srv/logs/run.TXT"));
}

TEST_F(MainWindowTest, RefusedServerEndsTheStartWithAMessage) {
  // No server at all: no version in the registry.
  auto w = std::make_unique<MainWindow>(fx.App());
  EXPECT_FALSE(w->Start({}));
  EXPECT_TRUE(w->ended());
  ASSERT_EQ(user.messages.size(), 1u);
  EXPECT_EQ(user.messages[0], QStringLiteral("This utility must be run on a Orvane Zem 1.2(1) system."));
}

TEST_F(MainWindowTest, ExportButtonRunsABackupIntoTheLogBox) {
  MakeServer(5);
  auto w = StartWindow();
  user.answers = {true};  // "Click OK to view the output log"
  Find<QCheckBox>(w.get(), "chkIncludeSubscriberPrivateDLs")->setChecked(false);
  Find<QPushButton>(w.get(), "cmdExport")->click();

  ASSERT_TRUE(w->ended());
  EXPECT_TRUE(w->exitCode() == mainrun::kExitOk || w->exitCode() == mainrun::kExitCompletedWithErrors) << w->exitCode();
  auto* box = Find<QTextEdit>(w.get(), "txtLogOutput");
  const QString log = box->toPlainText();
  // The steps write a line or more per exported object, so the box, kept under 10000 characters, holds
  // the end of the run; the whole run is in the log file.
  std::ifstream in(w->form().log.strLogFilePath, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"Database connection OK.", "[1 of 22] Export Routing Rules", "[19 of 22] Export Private Distribution List Data",
                           "      Skipping export of personal distribution list data", "Export complete.  Closing Databases."})
    EXPECT_NE(file.find(line), std::string::npos) << line;
  EXPECT_TRUE(log.contains(QLatin1String("Export complete.  Closing Databases.")));
  EXPECT_LE(log.size(), 10000 + 1000);
  // Every whole line in the box has the colour of its marker (the first may be what a trim left of one).
  for (QTextBlock b = box->document()->begin().next(); b.isValid(); b = b.next()) {
    if (b.text().isEmpty()) continue;
    const QColor c = b.begin().fragment().charFormat().foreground().color();
    if (b.text().contains(QLatin1String("(warning)"), Qt::CaseInsensitive))
      EXPECT_EQ(c, QColor(255, 255, 0)) << b.text().toStdString();
    else if (b.text().contains(QLatin1String("(error)"), Qt::CaseInsensitive))
      EXPECT_EQ(c, QColor(255, 0, 0)) << b.text().toStdString();
    else
      EXPECT_EQ(c, QColor(0, 0, 0)) << b.text().toStdString();
  }
  EXPECT_EQ(Label(w.get(), "lblCurrentStage"), QStringLiteral("[22 of 22] Export Voice Messages"));
  EXPECT_FALSE(Find<QPushButton>(w.get(), "cmdExport")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(w.get(), "cmdBrowseForDB")->isEnabled());

  // The summary, then the question; OK opens the run's log.
  ASSERT_GE(user.messages.size(), 2u);
  EXPECT_TRUE(user.messages[user.messages.size() - 2].startsWith(QStringLiteral("Done!  ")));
  EXPECT_EQ(user.messages.back(), QStringLiteral("Click OK to view the output log"));
  ASSERT_EQ(user.opened.size(), 1u);
  EXPECT_EQ(user.opened[0].toStdString(), w->form().log.strLogFilePath);
  // The options of the run were saved with it.
  EXPECT_EQ(RegNumber("IncludeSubscriberPrivateLists"), 0);
  size_t folders = 0;
  for (auto& e : fs::directory_iterator(fx.programFolder() + "/Backups")) folders += e.is_directory();
  EXPECT_EQ(folders, 1u);
}

TEST_F(MainWindowTest, ExitDuringARunAsksAndNoLetsTheRunGoOn) {
  MakeServer(3);
  auto w = StartWindow();
  user.answers = {false, false};  // No to the exit question, Cancel to the log viewer
  WhenRunning(w.get(), [&] { Find<QPushButton>(w.get(), "cmdExit")->click(); });
  Find<QPushButton>(w.get(), "cmdExport")->click();
  ASSERT_TRUE(w->ended());
  EXPECT_NE(w->exitCode(), mainrun::kExitUserExit);
  ASSERT_FALSE(user.messages.empty());
  EXPECT_EQ(user.messages.front(), QStringLiteral("Are you sure you want to terminate the export process and exit?"));
  EXPECT_TRUE(Find<QTextEdit>(w.get(), "txtLogOutput")->toPlainText().contains(QStringLiteral("Export complete.")));
}

TEST_F(MainWindowTest, ExitDuringARunEndsItOnYes) {
  MakeServer(3);
  auto w = StartWindow();
  user.answers = {true};
  // The close box while the run works.
  WhenRunning(w.get(), [&] { w->close(); });
  Find<QPushButton>(w.get(), "cmdExport")->click();
  ASSERT_TRUE(w->ended());
  EXPECT_EQ(w->exitCode(), mainrun::kExitUserExit);
  EXPECT_FALSE(Find<QTextEdit>(w.get(), "txtLogOutput")->toPlainText().contains(QStringLiteral("Export complete.")));
  EXPECT_FALSE(w->form().log.iLogFileNumber);  // the log was closed
  // The run log does not just stop: its last line says why it ends there.
  std::ifstream in(w->form().log.strLogFilePath, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line != "\r") last = line;
  EXPECT_TRUE(last.ends_with(": (error) the run was stopped by the user before its end\r")) << last;
}

TEST_F(MainWindowTest, ExitBeforeAnyRunEndsWithoutAQuestion) {
  MakeServer(3);
  auto w = StartWindow();
  int signalled = -1;
  QObject::connect(w.get(), &MainWindow::programEnded, [&](int code) { signalled = code; });
  Find<QPushButton>(w.get(), "cmdExit")->click();
  EXPECT_TRUE(w->ended());
  EXPECT_EQ(signalled, mainrun::kExitOk);
  EXPECT_TRUE(user.messages.empty());
}

TEST_F(MainWindowTest, LogBoxColoursAndTrimming) {
  MakeServer(3);
  auto w = StartWindow();
  auto* box = Find<QTextEdit>(w.get(), "txtLogOutput");
  using mainrun::LineKind;
  w->LogLine("plain", LineKind::Normal);
  w->LogLine("an (ERROR) line", LineKind::Error);
  w->LogLine("a debug line", LineKind::Debug);
  EXPECT_EQ(LineColour(box, QStringLiteral("an (ERROR) line")), QColor(255, 0, 0));
  EXPECT_EQ(LineColour(box, QStringLiteral("a debug line")), QColor(0, 255, 0));
  // Past 10000 characters the 6000 after the first go before the next line is added.
  box->clear();
  w->LogLine(std::string(9999, 'a'), LineKind::Normal);  // 10000 with its line break
  w->LogLine("b", LineKind::Normal);                     // 10002: no trim yet
  EXPECT_EQ(box->document()->characterCount() - 1, 10002);
  w->LogLine("c", LineKind::Normal);
  EXPECT_EQ(box->document()->characterCount() - 1, 10002 - 6000 + 2);
  EXPECT_TRUE(box->toPlainText().startsWith(QStringLiteral("aaaa")));
  EXPECT_TRUE(box->toPlainText().endsWith(QStringLiteral("b\nc\n")));
  // Debug lines are dropped by the run unless the menu item is checked.
  auto* debug = w->findChild<QAction*>(QStringLiteral("mnuIncludeDebugInfo"));
  ASSERT_NE(debug, nullptr);
  debug->setChecked(true);
  EXPECT_TRUE(w->form().mnuIncludeDebugInfo);
}

TEST_F(MainWindowTest, SettingsRoundTrip) {
  MakeServer(3);
  auto w = StartWindow();
  SettingsWindow* s = w->settingsWindow();
  s->LoadBoxes();
  EXPECT_EQ(s->txtLogFileDays()->text(), QStringLiteral("30"));
  EXPECT_EQ(s->txtBackupsToSave()->text(), QStringLiteral("5"));
  s->txtLogFileDays()->setText(QStringLiteral("12abc"));
  s->txtBackupsToSave()->setText(QStringLiteral("6"));
  s->findChild<UpDown*>(QStringLiteral("upDownBackupsToSave"))->Step(1);
  EXPECT_EQ(s->txtBackupsToSave()->text(), QStringLiteral("7"));
  Find<QPushButton>(s, "cmdSave")->click();
  EXPECT_EQ(RegNumber("LogFileDays"), 12);
  EXPECT_EQ(RegNumber("BackupsToSave"), 7);
  EXPECT_EQ(RegText("BackupPath"), "<none>");  // the settings window writes only its two values

  // An edit closed by the close box is dropped; the stored values come back.
  s->LoadBoxes();
  s->txtLogFileDays()->setText(QStringLiteral("99"));
  s->reject();
  s->LoadBoxes();
  EXPECT_EQ(s->txtLogFileDays()->text(), QStringLiteral("12"));

  // The main window's values: saved from the menu, loaded by the next start.
  Find<QCheckBox>(w.get(), "chkIncludeSubscriberMessages")->setChecked(true);
  Find<QCheckBox>(w.get(), "chkIncludeHandlerGreetings")->setChecked(false);
  user.folders = {QString::fromStdString(fx.programFolder())};
  Find<QPushButton>(w.get(), "cmdBrowseForDB")->click();
  EXPECT_EQ(Find<QLineEdit>(w.get(), "txtDatabasePath")->text().toStdString(), fx.programFolder() + "/");
  Find<QPushButton>(w.get(), "cmdBrowseForDB")->click();  // cancelled: unchanged
  EXPECT_EQ(Find<QLineEdit>(w.get(), "txtDatabasePath")->text().toStdString(), fx.programFolder() + "/");
  w->mnuSaveSettings_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Settings saved"));
  EXPECT_EQ(RegText("BackupPath"), fx.programFolder() + "/");
  EXPECT_EQ(RegNumber("IncludeSubscriberMessages"), 1);
  EXPECT_EQ(RegNumber("IncludeCallHandlerGreetings"), 0);

  auto again = StartWindow();
  EXPECT_TRUE(Find<QCheckBox>(again.get(), "chkIncludeSubscriberMessages")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(again.get(), "chkIncludeHandlerGreetings")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(again.get(), "txtDatabasePath")->text().toStdString(), fx.programFolder() + "/");
  again->settingsWindow()->LoadBoxes();
  EXPECT_EQ(again->settingsWindow()->txtBackupsToSave()->text(), QStringLiteral("7"));
}

// QApplication gives a German user's locale to the whole process; the program then puts numbers back
// in the system's form, so "3.5" in a settings box is still three and a half, while month names stay
// German.
TEST_F(MainWindowTest, UnderAGermanLocaleNumbersKeepTheirPoint) {
  ASSERT_TRUE(mainrun::testing::UseGermanLocale());
  struct Restore {
    ~Restore() { mainrun::testing::UseCLocale(); }
  } restore;
  KeepNumbersInTheSystemForm();
  MakeServer(3);
  auto w = StartWindow();
  SettingsWindow* s = w->settingsWindow();
  s->LoadBoxes();
  s->txtLogFileDays()->setText(QStringLiteral("2.5"));
  s->txtBackupsToSave()->setText(QStringLiteral("3.5"));
  Find<QPushButton>(s, "cmdSave")->click();
  EXPECT_EQ(RegNumber("LogFileDays"), 2);
  EXPECT_EQ(RegNumber("BackupsToSave"), 4);
  s->txtBackupsToSave()->setText(QStringLiteral("3.5"));
  s->findChild<UpDown*>(QStringLiteral("upDownBackupsToSave"))->Step(1);
  EXPECT_EQ(s->txtBackupsToSave()->text(), QStringLiteral("5"));
  EXPECT_NE(FormatRunTime(1236434709).find("-Mär-2009"), std::string::npos) << FormatRunTime(1236434709);
}

TEST_F(MainWindowTest, UpdateCheckFromTheMenu) {
  MakeServer(3);
  auto w = StartWindow();
  SiteServer site;
  ASSERT_GT(site.port(), 0);
  SetSetting(kToolsSiteValue, site.Site());
  // The program is 1.3.15; 1.3.16 is newer.
  site.PublishList(ListWith("1.3.16"));
  user.answers = {true};
  w->mnuCheckForUpdatedVersion_Click();
  EXPECT_EQ(user.messages.back().toStdString(), modUpdateCheck::NewerMessage(site.Site()));
  ASSERT_EQ(user.opened.size(), 1u);
  EXPECT_EQ(user.opened[0].toStdString(), "http://" + site.Site() + "/Applications/General/PELVAST/PELVAST.html");
  site.PublishList(ListWith("1.3.15"));
  w->mnuCheckForUpdatedVersion_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("You have the most up to date version of this tool installed"));
  site.PublishList("<list>nothing for this tool</list>");
  w->mnuCheckForUpdatedVersion_Click();
  EXPECT_EQ(user.messages.back().toStdString(), modUpdateCheck::UnreachableMessage(site.Site()));
  EXPECT_EQ(user.opened.size(), 1u);
}

TEST_F(MainWindowTest, HelpWithoutItsFileSaysWhereItLooked) {
  MakeServer(3);
  auto w = StartWindow();
  w->Help_Click();
  EXPECT_EQ(user.messages.back().toStdString(),
            "Could not find help file at:" + fx.programFolder() + "/PELVAST_Help/PELVAST.htm");
  fs::create_directories(fx.programFolder() + "/PELVAST_Help");
  std::ofstream(fx.programFolder() + "/PELVAST_Help/PELVAST.htm") << "<html></html>";
  w->Help_Click();
  ASSERT_EQ(user.opened.size(), 1u);
}

}  // namespace
}  // namespace zy::mainui::testing

#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace zy::mainui::testing {
namespace {

// The program itself: without a display its windowed start says so instead of aborting.
TEST(WindowedProgram, WithoutADisplayItSaysSo) {
  const std::string program = zy::testsupport::BuildDir().string() + "/stage/bin/PelvastExportZem12";
  TempMachineRoot root;
  zy::testsupport::SpawnOptions options;
  // LOCPATH too: an earlier case's German locale folder, where the C library, not finding the user's
  // locale, leaks a block that the leak checker turns into the exit code.
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LOCPATH"};
  options.set = {"ZY_MACHINE_ROOT=" + root.path()};
  const zy::testsupport::Captured r = zy::testsupport::SpawnAndCapture({program}, options);
  const std::string& err = r.err;
  EXPECT_EQ(r.status, mainrun::kExitNoWindows);
  EXPECT_NE(err.find("no display for the windows"), std::string::npos) << err;
}

}  // namespace
}  // namespace zy::mainui::testing
