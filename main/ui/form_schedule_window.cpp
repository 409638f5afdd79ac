/*
 * Lets the user view, create, edit and delete the scheduled tasks held by folder_, a
 * CronTaskFolder, in a modal dialog. ShowModal fills the list and checks the backup path before
 * the event loop starts, and changeEvent repeats that check whenever the window becomes active.
 * Picking a row reads that task from folder_ into the labels and the schedule box. New, properties
 * and delete work on folder_ and then rebuild the list from it, so the folder and not the widgets
 * holds the truth. TaskError is caught inside the handlers, which keeps it out of Qt's event loop.
 */
#include "main/ui/form_schedule_window.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <ctime>

#include "main/run/logging.h"
#include "main/run/vbrt.h"
#include "main/ui/form_main_window.h"
#include "main/ui/prompts.h"

namespace zy::mainui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ScheduleWindow::ScheduleWindow(MainWindow& main, std::string cronFolder)
    : QDialog(&main), main_(main), folder_(std::move(cronFolder)) {
  setObjectName(QStringLiteral("frmSchedule"));
  setWindowTitle(QStringLiteral("PELVAST Backup Scheduler"));
  auto* root = new QHBoxLayout(this);

  lstTasks_ = new QListWidget(this);
  lstTasks_->setObjectName(QStringLiteral("lstTasks"));
  lstTasks_->setMinimumWidth(180);
  // The signal also fires with row -1 when the list loses its current item, as clear() in
  // RefreshList can cause. The guard keeps that from becoming a lookup of task 0.
  connect(lstTasks_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) lstTasks_Click(row);
  });
  root->addWidget(lstTasks_);

  auto* right = new QVBoxLayout;
  auto* grid = new QGridLayout;
  // Pairs a caption's number with its value's index in lblInfo_, since the two count differently:
  // {4, "Last Runtime:", 3} makes lbLabels4 and lblInfo3. No row has info 2, so lblInfo_[2] stays
  // null and must not be used.
  const struct {
    int label;
    const char* text;
    int info;
  } rows[] = {{0, "Program File:", 0}, {1, "Command Line:", 1}, {4, "Last Runtime:", 3},
              {5, "Next Runtime:", 4}, {6, "Creator:", 5}};
  int r = 0;
  for (const auto& row : rows) {
    auto* label = new QLabel(QLatin1String(row.text), this);
    label->setObjectName(QStringLiteral("lbLabels%1").arg(row.label));
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("lblInfo%1").arg(row.info));
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblInfo_[row.info] = info;
    grid->addWidget(label, r, 0);
    grid->addWidget(info, r, 1);
    ++r;
  }
  auto* scheduleLabel = new QLabel(QStringLiteral("Schedule"), this);
  scheduleLabel->setObjectName(QStringLiteral("lbLabels7"));
  txtSchedule_ = new QTextEdit(this);
  txtSchedule_->setObjectName(QStringLiteral("txtSchedule"));
  txtSchedule_->setReadOnly(true);
  txtSchedule_->setMaximumHeight(80);
  // The loop left r at 5, so the schedule goes below the five label rows.
  grid->addWidget(scheduleLabel, r, 0, Qt::AlignTop);
  grid->addWidget(txtSchedule_, r, 1);
  grid->setColumnStretch(1, 1);
  right->addLayout(grid);
  right->addStretch(1);

  auto* buttons = new QHBoxLayout;
  cmdNew_ = new QPushButton(QStringLiteral("Schedule Backup"), this);
  cmdNew_->setObjectName(QStringLiteral("cmdNew"));
  cmdProps_ = new QPushButton(QStringLiteral("Task Properties"), this);
  cmdProps_->setObjectName(QStringLiteral("cmdProps"));
  cdmDelete_ = new QPushButton(QStringLiteral("&Delete Task"), this);
  cdmDelete_->setObjectName(QStringLiteral("cdmDelete"));
  cmdClose_ = new QPushButton(QStringLiteral("Close"), this);
  cmdClose_->setObjectName(QStringLiteral("cmdClose"));
  connect(cmdNew_, &QPushButton::clicked, this, [this] { cmdNew_Click(); });
  connect(cmdProps_, &QPushButton::clicked, this, [this] { cmdProps_Click(); });
  connect(cdmDelete_, &QPushButton::clicked, this, [this] { cdmDelete_Click(); });
  connect(cmdClose_, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
  // Push buttons in a QDialog are auto-default unless told otherwise; turning that off keeps Enter
  // from pressing one of them.
  for (QPushButton* b : {cmdNew_, cmdProps_, cdmDelete_, cmdClose_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  right->addLayout(buttons);
  root->addLayout(right, 1);
  resize(700, 300);
}

// The check has to come before exec(): its reject() then acts on a dialog that is not open yet,
// and only the early return keeps the window from appearing.
bool ScheduleWindow::ShowModal() {
  Load();
  if (!CheckBackupPath()) return false;
  exec();
  return true;
}

void ScheduleWindow::Load() {
  AutoInit();
  RefreshList();
}

// The path counts as set from 3 characters on: "/b" is refused, "/bk" passes. A message shown by
// ReportError can take the activation and hand it back on closing, which leads through changeEvent
// into this method again. checking_ makes that nested call return false without a second report or
// a second reject().
bool ScheduleWindow::CheckBackupPath() {
  if (main_.form().options.txtDatabasePath.size() >= 3) return true;
  if (checking_) return false;
  checking_ = true;
  mainrun::Module1::ReportError(
      main_.form(), "Before scheduling a backup, make sure you've run a manual backup to completion first.", false);
  checking_ = false;
  reject();
  return false;
}

// ActivationChange arrives both when the window gains and when it loses the activation;
// isActiveWindow() lets only the gain through.
void ScheduleWindow::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) CheckBackupPath();
}

// Adds the names in the order of folder_.Names(). lstTasks_Click turns a row number straight into
// a task position, so sorting or filtering the widget here would show the wrong task's details.
void ScheduleWindow::RefreshList() {
  lstTasks_->clear();
  folder_.Refresh();
  for (const std::string& name : folder_.Names()) lstTasks_->addItem(Q(name));
}

// List rows count from 0 and TaskAt from 1, so row 0 asks for task 1. The copy of the task is
// taken before a label changes; when TaskAt throws, the labels keep their former text and the user
// gets the message.
void ScheduleWindow::lstTasks_Click(int row) {
  try {
    const ScheduledTask task = folder_.TaskAt(row + 1);
    lblInfo_[0]->setText(Q(task.applicationName));
    lblInfo_[1]->setText(Q(task.CommandLine()));
    // cron keeps no record of the last start.
    lblInfo_[3]->setText(QString());
    // A task can have no next run; the label is then blank.
    const auto next = task.NextRunTime(std::time(nullptr));
    lblInfo_[4]->setText(next ? Q(FormatRunTime(*next)) : QString());
    lblInfo_[5]->setText(Q(task.creator));
    QString schedule;
    for (const std::string& t : task.TriggerTexts()) schedule += Q(t) + QStringLiteral("\r\n");
    txtSchedule_->setPlainText(schedule);
  } catch (const TaskError& e) {
    prompts().message(this, main_.ProgramTitle(), Q(e.what()));
  }
}

void ScheduleWindow::LogNewFailure(const std::string& description) {
  mainrun::modLogging::LogMessage(main_.form(), "Error in frmSchedule: cmdNew: " + description, true, true, false,
                                  false);
}

// Asks for a name, checks its form, checks that it is free, and only then builds a task and offers
// its properties. An empty name ends the method silently, which also covers Cancel, because the
// real text prompt answers that with an empty string.
void ScheduleWindow::cmdNew_Click() {
  const std::string name =
      prompts().text(this, main_.ProgramTitle(), QStringLiteral("Type the task name"), QLatin1String(kDefaultTaskName))
          .toStdString();
  if (name.empty()) return;
  if (!CronTaskFolder::IsValidTaskName(name)) {
    mainrun::Module1::ReportError(main_.form(),
                                  "A task name may hold only the letters A to Z and a to z, the digits 0 to 9, \"_\" "
                                  "and \"-\", and at most 64 characters",
                                  false);
    return;
  }
  // Rereads the folder so that the name is compared with the tasks there now, not with those
  // present when the list was last filled.
  folder_.Refresh();
  // A file of the machine's own of that name is not to be replaced either.
  bool taken = folder_.FileExists(name);
  // Names that differ only in case count as the same: with "PELVAST_Backup" present,
  // "pelvast_backup" is refused.
  for (const std::string& existing : folder_.Names()) taken = taken || mainrun::CompareNoCase(existing, name) == 0;
  if (taken) {
    mainrun::Module1::ReportError(main_.form(), "Please select a unique name for the task", false);
    return;
  }
  // This program, unattended, once a day from now on; disabled until the user enables it. Nothing is
  // written before the user confirms the task's properties.
  ScheduledTask task;
  task.name = name;
  task.applicationName = main_.app().folder + "/" + main_.app().baseName;
  task.arguments = {"/Silent"};
  task.creator = kCreator;
  // The start time is the present local time cut to the minute: created at 14:37:50, the task is
  // set for 14:37 daily. The user can change it in the properties that follow.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  task.daily = true;
  task.hour = local.tm_hour;
  task.minute = local.tm_min;
  task.beginDay = now;
  task.disabled = true;
  try {
    // The prompt edits task in place and returns true on acceptance, so Save sees the edited
    // values. On false the new task is simply dropped.
    if (prompts().taskProperties(this, task)) folder_.Save(task);
  } catch (const TaskError& e) {
    LogNewFailure(e.what());
  }
  RefreshList();
}

// Finds the task by the name in the list, not by its row, so a changed order in the folder cannot
// open another task. The list is rebuilt even after Cancel or an error, which also shows changes
// made elsewhere.
void ScheduleWindow::cmdProps_Click() {
  QListWidgetItem* item = lstTasks_->currentItem();
  if (item == nullptr || lstTasks_->currentRow() < 0) return;
  try {
    ScheduledTask task = folder_.Task(item->text().toStdString());
    if (prompts().taskProperties(this, task)) folder_.Save(task);
  } catch (const TaskError& e) {
    prompts().message(this, main_.ProgramTitle(), Q(e.what()));
  }
  RefreshList();
}

void ScheduleWindow::cdmDelete_Click() {
  QListWidgetItem* item = lstTasks_->currentItem();
  if (item == nullptr || lstTasks_->currentRow() < 0) return;
  // Copied before the question opens, so the deletion does not depend on the list item outliving
  // the prompt.
  const QString name = item->text();
  if (!prompts().yesNo(this, main_.ProgramTitle(),
                       QStringLiteral("Are you sure you want to delete the task: ") + name + QStringLiteral("\"?")))
    return;
  try {
    folder_.Delete(name.toStdString());
  } catch (const TaskError& e) {
    prompts().message(this, main_.ProgramTitle(), Q(e.what()));
  }
  RefreshList();
}

// Ends exec() in ShowModal, which still returns true, as its result tells only whether the window
// was opened.
void ScheduleWindow::cmdClose_Click() { reject(); }

}  // namespace zy::mainui
