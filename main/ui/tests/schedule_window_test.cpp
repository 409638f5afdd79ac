#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>
#include <filesystem>
#include <fstream>

#include "main/ui/form_schedule_window.h"
#include "main/ui/tests/ui_test_util.h"
#include "main/ui/ui_config.h"

namespace fs = std::filesystem;

namespace zy::mainui::testing {
namespace {

class ScheduleWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeServer(3);
    cron = fx.root() + "/cron.d";
    fs::create_directories(cron);
    SetSetting(kCronFolderValue, cron);
    main = StartWindow();
  }
  QStringList Listed(ScheduleWindow& s) {
    QStringList out;
    auto* list = Find<QListWidget>(&s, "lstTasks");
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  void Select(ScheduleWindow& s, int row) { Find<QListWidget>(&s, "lstTasks")->setCurrentRow(row); }

  std::string cron;
  std::unique_ptr<MainWindow> main;
};

TEST_F(ScheduleWindowTest, CreateListAndDeleteATask) {
  EXPECT_EQ(CronFolder(), cron);
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  EXPECT_TRUE(Listed(s).isEmpty());

  user.texts = {QStringLiteral("Nightly")};
  s.cmdNew_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Type the task name"));
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("Nightly")});
  ASSERT_TRUE(fs::exists(cron + "/Nightly"));
  // The task starts this program, enabled, with "/Silent", every day.
  const ScheduledTask t = s.tasks().Task("Nightly");
  EXPECT_EQ(t.applicationName, fx.programFolder() + "/PelvastExportZem12");
  EXPECT_EQ(t.arguments, std::vector<std::string>{"/Silent"});
  EXPECT_EQ(t.creator, "PELVAST Backup");
  EXPECT_FALSE(t.disabled);
  EXPECT_TRUE(t.daily);

  Select(s, 0);
  EXPECT_EQ(Find<QLabel>(&s, "lblInfo0")->text().toStdString(), t.applicationName);
  EXPECT_EQ(Find<QLabel>(&s, "lblInfo1")->text(), QStringLiteral("/Silent"));
  EXPECT_EQ(Find<QLabel>(&s, "lblInfo5")->text(), QStringLiteral("PELVAST Backup"));
  EXPECT_FALSE(Find<QLabel>(&s, "lblInfo4")->text().isEmpty());
  EXPECT_TRUE(Find<QTextEdit>(&s, "txtSchedule")->toPlainText().contains(QStringLiteral("every day")));

  // No to the question keeps it; Yes deletes it.
  user.answers = {false, true};
  s.cdmDelete_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Are you sure you want to delete the task: Nightly\"?"));
  EXPECT_TRUE(fs::exists(cron + "/Nightly"));
  s.cdmDelete_Click();
  EXPECT_FALSE(fs::exists(cron + "/Nightly"));
  EXPECT_TRUE(Listed(s).isEmpty());
}

TEST_F(ScheduleWindowTest, RefusesDuplicateAndBadNames) {
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  user.texts = {QStringLiteral("Nightly"), QStringLiteral("NIGHTLY"), QStringLiteral("PELVAST Backup"),
                QStringLiteral("../etc/passwd"), QStringLiteral(".hidden"), QString()};
  s.cmdNew_Click();
  s.cmdNew_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Please select a unique name for the task"));
  for (int i = 0; i < 3; ++i) {
    const size_t before = user.messages.size();
    s.cmdNew_Click();
    ASSERT_EQ(user.messages.size(), before + 2);
    EXPECT_TRUE(user.messages.back().startsWith(QStringLiteral("A task name may hold only"))) << i;
  }
  const size_t before = user.messages.size();
  s.cmdNew_Click();  // cancelled: nothing happens
  EXPECT_EQ(user.messages.size(), before + 1);
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("Nightly")});
  size_t files = 0;
  for (auto& e : fs::directory_iterator(cron)) files += (e.path().filename() != "Nightly") ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

TEST_F(ScheduleWindowTest, PropertiesChangeTheStoredTask) {
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  // Properties and delete with nothing selected do nothing.
  s.cmdProps_Click();
  s.cdmDelete_Click();
  EXPECT_TRUE(user.messages.empty());

  user.texts = {QStringLiteral("Weekly-ish")};
  user.sheet = [](ScheduledTask& task) {
    task.hour = 3;
    task.minute = 30;
    task.disabled = true;
    return true;
  };
  s.cmdNew_Click();
  ScheduledTask t = s.tasks().Task("Weekly-ish");
  EXPECT_EQ(t.hour, 3);
  EXPECT_EQ(t.minute, 30);
  EXPECT_TRUE(t.disabled);

  user.sheet = [](ScheduledTask& task) {
    task.disabled = false;
    return true;
  };
  Select(s, 0);
  s.cmdProps_Click();
  EXPECT_FALSE(s.tasks().Task("Weekly-ish").disabled);
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("Weekly-ish")});
}

TEST_F(ScheduleWindowTest, FailedCreationIsLogged) {
  fs::remove_all(cron);  // the folder is gone: the task cannot be stored
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  user.texts = {QStringLiteral("Nightly")};
  s.cmdNew_Click();
  EXPECT_TRUE(Listed(s).isEmpty());
  EXPECT_TRUE(Find<QTextEdit>(main.get(), "txtLogOutput")
                  ->toPlainText()
                  .contains(QStringLiteral("Error in frmSchedule: cmdNew: The task folder")));
}

TEST_F(ScheduleWindowTest, ShortBackupPathClosesTheWindow) {
  Find<QLineEdit>(main.get(), "txtDatabasePath")->setText(QStringLiteral("ab"));
  ScheduleWindow s(*main, CronFolder());
  EXPECT_FALSE(s.ShowModal());
  EXPECT_EQ(user.messages.back(),
            QStringLiteral("Before scheduling a backup, make sure you've run a manual backup to completion first."));
}

}  // namespace
}  // namespace zy::mainui::testing

namespace zy::mainui::testing {
namespace {

TEST_F(ScheduleWindowTest, OtherTasksOfTheMachineAreListedAndLeftAsTheyAre) {
  const std::string text = "# not ours\n17 * * * * root cd / && run-parts --report /etc/cron.hourly\n";
  std::ofstream(cron + "/0hourly") << text;
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("0hourly")});
  Select(s, 0);
  EXPECT_EQ(Find<QLabel>(&s, "lblInfo0")->text(), QStringLiteral("cd"));
  EXPECT_TRUE(Find<QTextEdit>(&s, "txtSchedule")->toPlainText().contains(QStringLiteral("17 * * * *")));
  bool editable = true;
  prompts().taskProperties = [&](QWidget*, ScheduledTask& task, bool canEdit) {
    editable = canEdit;
    task.hour = 1;
    return true;
  };
  s.cmdProps_Click();
  EXPECT_FALSE(editable);
  std::ifstream in(cron + "/0hourly");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
}

}  // namespace
}  // namespace zy::mainui::testing
