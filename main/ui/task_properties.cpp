/*
 * Shows a scheduled task in a small form and turns the edited form back into task fields. The
 * constructor copies the values into widgets and keeps no reference to the task, so OK and Cancel
 * only set the dialog result; nothing reaches a task until Apply is called. The arguments are
 * edited as one line of text, which SplitCommandLine cuts back into a list.
 */
#include "main/ui/task_properties.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>

namespace zy::mainui {

// Walks the text once, and a quote only toggles grouping, so a"b c"d gives the single argument ab
// cd. There is no escape for a quote, a backslash is an ordinary character, and an unclosed quote
// runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts an argument, so "" yields an empty one, while a run of blanks yields
      // none.
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

TaskPropertiesDialog::TaskPropertiesDialog(const ScheduledTask& task, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmTaskProperties"));
  setWindowTitle(QString::fromStdString(task.name));
  auto* form = new QFormLayout(this);
  txtProgram_ = new QLineEdit(QString::fromStdString(task.applicationName), this);
  txtProgram_->setObjectName(QStringLiteral("txtProgram"));
  txtArguments_ = new QLineEdit(QString::fromStdString(task.CommandLine()), this);
  txtArguments_->setObjectName(QStringLiteral("txtArguments"));
  timStart_ = new QTimeEdit(QTime(task.hour, task.minute), this);
  timStart_->setObjectName(QStringLiteral("timStart"));
  timStart_->setDisplayFormat(QStringLiteral("HH:mm"));
  chkEnabled_ = new QCheckBox(QStringLiteral("Enabled"), this);
  chkEnabled_->setObjectName(QStringLiteral("chkEnabled"));
  chkEnabled_->setChecked(!task.disabled);
  auto* creator = new QLabel(QString::fromStdString(task.creator), this);
  form->addRow(QStringLiteral("Program File:"), txtProgram_);
  form->addRow(QStringLiteral("Command Line:"), txtArguments_);
  form->addRow(QStringLiteral("Creator:"), creator);
  form->addRow(QStringLiteral("Run daily at:"), timStart_);
  form->addRow(QString(), chkEnabled_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  setMinimumWidth(520);
}

// Name, creator and begin day keep the values the passed task already has.
void TaskPropertiesDialog::Apply(ScheduledTask& task) const {
  task.applicationName = txtProgram_->text().trimmed().toStdString();
  task.arguments = SplitCommandLine(txtArguments_->text().toStdString());
  task.daily = true;
  task.hour = timStart_->time().hour();
  task.minute = timStart_->time().minute();
  task.disabled = !chkEnabled_->isChecked();
}

}  // namespace zy::mainui
