/*
 * Drives the schedule window against a real folder in a temporary root, with the user's answers
 * scripted. Each click takes the next scripted text or answer and hands the task to the scripted
 * sheet. The tests then compare three things: the list on screen, the task read back through the
 * window's store, and the files in the folder. The folder also holds a job that isn't the
 * program's, and every test ends by checking that this file is unchanged.
 */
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

// The machine's own job that shares the cron folder with the program's tasks.
constexpr const char* kForeignName = "e2scrub_all";
constexpr const char* kForeignText =
    "# cron job of the machine\nSHELL=/bin/sh\n30 3 * * 0 root test -e /run/systemd || /sbin/e2scrub_all\n";

// A file that can't be opened reads as an empty string, so a deleted file shows up as a failed
// comparison and not as an exception.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder is prepared before the main window starts. The members of this class are destroyed
// before those of the base, so the main window is gone before the scripted prompts and the
// temporary root are taken down.
class ScheduleWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeServer(3);
    cron = fx.root() + "/cron.d";
    fs::create_directories(cron);
    std::ofstream(cron + "/" + kForeignName) << kForeignText;
    // Stored before any test calls CronFolder(), which would otherwise give the machine's real
    // /etc/cron.d.
    SetSetting(kCronFolderValue, cron);
    main = StartWindow();
  }
  // Whatever a test did, the machine's own job is as it was.
  void TearDown() override { EXPECT_EQ(ReadAll(cron + "/" + kForeignName), kForeignText); }
  // Gives the task names in the order shown, so a comparison with it checks both content and
  // order.
  QStringList Listed(ScheduleWindow& s) {
    QStringList out;
    auto* list = Find<QListWidget>(&s, "lstTasks");
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  // Sets the current row as a user's click would; the info labels, Properties and Delete depend on
  // it.
  void Select(ScheduleWindow& s, int row) { Find<QListWidget>(&s, "lstTasks")->setCurrentRow(row); }

  std::string cron;
  std::unique_ptr<MainWindow> main;
};

TEST_F(ScheduleWindowTest, CreateListAndDeleteATask) {
  // Guards the rest of the test: the window must work in the temporary folder and not in the
  // default one.
  EXPECT_EQ(CronFolder(), cron);
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  EXPECT_TRUE(Listed(s).isEmpty());

  user.texts = {QStringLiteral("Nightly")};
  // The sheet shows the new task before anything is written; OK stores it.
  bool writtenBeforeOk = true;
  // Runs inside cmdNew_Click, after the name was accepted. The flag starts as true, so the check
  // after the click also fails if the sheet was never opened.
  user.sheet = [&](ScheduledTask& task) {
    writtenBeforeOk = fs::exists(cron + "/Nightly");
    // This program, unattended, every day from now on, disabled until the user enables it.
    EXPECT_EQ(task.applicationName, fx.programFolder() + "/PelvastExportZem12");
    EXPECT_EQ(task.arguments, std::vector<std::string>{"/Silent"});
    EXPECT_EQ(task.creator, "PELVAST Backup");
    EXPECT_TRUE(task.disabled);
    EXPECT_TRUE(task.daily);
    // The start day is set from the clock, so two minutes of difference are allowed for a slow
    // run.
    EXPECT_LE(std::abs(std::time(nullptr) - task.beginDay), 120);
    task.disabled = false;
    return true;
  };
  s.cmdNew_Click();
  EXPECT_FALSE(writtenBeforeOk);
  // The prompt is still the last message, which shows that a successful creation brings up no
  // further box.
  EXPECT_EQ(user.messages.back(), QStringLiteral("Type the task name"));
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("Nightly")});
  ASSERT_TRUE(fs::exists(cron + "/Nightly"));
  // Read back from the store: the task is enabled now, so the change made in the sheet was saved
  // and not just the defaults.
  const ScheduledTask t = s.tasks().Task("Nightly");
  EXPECT_EQ(t.applicationName, fx.programFolder() + "/PelvastExportZem12");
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
  // The first click takes the scripted No and the second the Yes, so the file must outlive the
  // first question.
  s.cdmDelete_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Are you sure you want to delete the task: Nightly\"?"));
  EXPECT_TRUE(fs::exists(cron + "/Nightly"));
  s.cdmDelete_Click();
  EXPECT_FALSE(fs::exists(cron + "/Nightly"));
  EXPECT_TRUE(Listed(s).isEmpty());
}

TEST_F(ScheduleWindowTest, CancelInTheSheetLeavesNothing) {
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  user.texts = {QStringLiteral("Nightly")};
  user.sheet = [](ScheduledTask&) { return false; };
  s.cmdNew_Click();
  EXPECT_TRUE(Listed(s).isEmpty());
  std::vector<std::string> files;
  // Lists the whole folder and not just the task's own name, so a temporary or half-written file
  // left by the cancelled creation would be noticed too.
  for (auto& e : fs::directory_iterator(cron)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{kForeignName});
}

TEST_F(ScheduleWindowTest, RefusesDuplicateAndBadNames) {
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  user.sheet = [](ScheduledTask&) { return true; };
  // One text for each click, in this order. The null string at the end stands for Cancel.
  user.texts = {QStringLiteral("Nightly"), QStringLiteral("NIGHTLY"), QLatin1String(kForeignName),
                QStringLiteral("PELVAST Backup"), QStringLiteral("../etc/passwd"), QStringLiteral(".hidden"), QString()};
  // The first click creates Nightly. The second offers NIGHTLY, which differs only in case and
  // still counts as taken.
  s.cmdNew_Click();
  s.cmdNew_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Please select a unique name for the task"));
  // The name of one of the machine's own jobs is taken too.
  s.cmdNew_Click();
  EXPECT_EQ(user.messages.back(), QStringLiteral("Please select a unique name for the task"));
  // The three names break the rule in different ways: a space, a path with slashes, and a leading
  // dot.
  for (int i = 0; i < 3; ++i) {
    const size_t before = user.messages.size();
    s.cmdNew_Click();
    // Two new messages are expected, the prompt for the name and then the refusal. This is an
    // ASSERT because the next line is about the second of them.
    ASSERT_EQ(user.messages.size(), before + 2);
    EXPECT_TRUE(user.messages.back().startsWith(QStringLiteral("A task name may hold only"))) << i;
  }
  const size_t before = user.messages.size();
  s.cmdNew_Click();  // cancelled: nothing happens
  // Only the prompt was added, so a cancelled prompt isn't reported as a bad name.
  EXPECT_EQ(user.messages.size(), before + 1);
  EXPECT_EQ(Listed(s), QStringList{QStringLiteral("Nightly")});
  size_t files = 0;
  // Counts everything besides the one accepted task and the machine's job; a refused name must not
  // have left a file under any spelling.
  for (auto& e : fs::directory_iterator(cron))
    files += (e.path().filename() != "Nightly" && e.path().filename() != kForeignName) ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

TEST_F(ScheduleWindowTest, PropertiesChangeTheStoredTask) {
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  // Properties and delete with nothing selected do nothing.
  s.cmdProps_Click();
  s.cdmDelete_Click();
  // No message at all means that Delete didn't even ask its question.
  EXPECT_TRUE(user.messages.empty());

  user.texts = {QStringLiteral("Weekly-ish")};
  user.sheet = [](ScheduledTask& task) {
    task.hour = 3;
    task.minute = 30;
    task.disabled = true;
    return true;
  };
  s.cmdNew_Click();
  // The hour, minute and disabled state come back as the sheet left them, so what is stored is the
  // edited task.
  ScheduledTask t = s.tasks().Task("Weekly-ish");
  EXPECT_EQ(t.hour, 3);
  EXPECT_EQ(t.minute, 30);
  EXPECT_TRUE(t.disabled);

  // This sheet changes one field of the task it is given; the name stays, so the list must still
  // hold a single entry afterwards.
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
  ScheduleWindow s(*main, cron + "/gone");  // a folder that is not there: the task cannot be stored
  s.Load();
  user.texts = {QStringLiteral("Nightly")};
  user.sheet = [](ScheduledTask&) { return true; };
  s.cmdNew_Click();
  EXPECT_TRUE(Listed(s).isEmpty());
  // The failure is reported in the main window's log, with the name of the handler in front of the
  // error text.
  EXPECT_TRUE(Find<QTextEdit>(main.get(), "txtLogOutput")
                  ->toPlainText()
                  .contains(QStringLiteral("Error in frmSchedule: cmdNew: The task folder")));
}

TEST_F(ScheduleWindowTest, ShortBackupPathClosesTheWindow) {
  // A path of two characters is too short to be a backup path. It is set before ShowModal, which
  // then gives the message and returns false without waiting for the user.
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

// Two kinds of file are covered: one without the program's header, and one whose header names the
// task Other while the file is called Impostor. Reading, deleting and saving under such names must
// throw TaskError.
TEST_F(ScheduleWindowTest, OtherFilesOfTheFolderAreNeitherListedNorTouched) {
  // A file that claims to be the task of another name is not a task either.
  const std::string impostor = "# PelvastExportZem12 scheduled backup task Other\n5 1 * * * root /bin/true\n";
  std::ofstream(cron + "/Impostor") << impostor;
  ScheduleWindow s(*main, CronFolder());
  s.Load();
  EXPECT_TRUE(Listed(s).isEmpty());
  EXPECT_THROW(s.tasks().Task(kForeignName), TaskError);
  EXPECT_THROW(s.tasks().Delete(kForeignName), TaskError);
  EXPECT_THROW(s.tasks().Delete("Impostor"), TaskError);
  // Storing a task never replaces them.
  ScheduledTask task;
  // The task gets a program and a daily schedule, so that the file already standing under its name
  // is what Save objects to.
  task.applicationName = "/bin/true";
  task.daily = true;
  for (const char* name : {kForeignName, "Impostor"}) {
    task.name = name;
    EXPECT_THROW(s.tasks().Save(task), TaskError) << name;
  }
  // Compared byte for byte. The machine's own job gets the same check in TearDown.
  EXPECT_EQ(ReadAll(cron + "/Impostor"), impostor);
}

}  // namespace
}  // namespace zy::mainui::testing
