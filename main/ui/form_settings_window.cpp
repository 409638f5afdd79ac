/*
 * Edits two numbers, the days to keep log files and the backup folders to keep, in a modal dialog
 * over form_.settingsForm. ShowModal copies the working values into the boxes, the UpDown controls
 * or the keyboard change only the box texts, and cmdSave_Click hands the texts back and has
 * settingsForm save them. Leaving by reject() unloads settingsForm instead, so nothing typed
 * reaches it.
 */
#include "main/ui/form_settings_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "main/run/settings.h"
#include "main/run/vbrt.h"

namespace zy::mainui {
namespace {

QLineEdit* NumberBox(const char* name, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QLatin1String(name));
  box->setMaximumWidth(80);
  return box;
}

}  // namespace

UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), buddy_(buddy), min_(minimum), max_(maximum) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  up->setObjectName(QStringLiteral("up"));
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  down->setObjectName(QStringLiteral("down"));
  for (QToolButton* b : {up, down}) {
    // A button held down keeps sending clicked, so the number goes on stepping until release.
    b->setAutoRepeat(true);
    b->setFixedSize(18, 11);
    layout->addWidget(b);
  }
  connect(up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Reads the leading number of the box, rounds it, steps it and writes back the bare number: "12
// days" stepped up becomes "13". Halves round away from zero, so "2.5" counts as 3 and steps up to
// 4. The sum stays a double until it is clamped, so with limits 1 and 9999 a typed 99999999999
// ends at 9999 instead of overflowing int. The limits bind only here; typed text is not checked by
// this control.
void UpDown::Step(int delta) {
  const double v = std::round(mainrun::Val(buddy_->text().toStdString()));
  const double next = std::clamp(v + delta, static_cast<double>(min_), static_cast<double>(max_));
  buddy_->setText(QString::number(static_cast<int>(next)));
}

SettingsWindow::SettingsWindow(mainrun::frmMain& form, QWidget* parent) : QDialog(parent), form_(form) {
  setObjectName(QStringLiteral("frmSettings"));
  setWindowTitle(QStringLiteral("PELVAST Export Options"));
  auto* grid = new QGridLayout(this);
  lblOptionsLabels0_ = new QLabel(QStringLiteral("Days to keep log files around:"), this);
  lblOptionsLabels0_->setObjectName(QStringLiteral("lblOptionsLabels0"));
  lblOptionsLabels1_ = new QLabel(QStringLiteral("Number of backup folders to save:"), this);
  lblOptionsLabels1_->setObjectName(QStringLiteral("lblOptionsLabels1"));
  txtLogFileDays_ = NumberBox("txtLogFileDays", this);
  txtBackupsToSave_ = NumberBox("txtBackupsToSave", this);
  upDownLogFileDays_ = new UpDown(txtLogFileDays_, 1, 9999, this);
  upDownLogFileDays_->setObjectName(QStringLiteral("upDownLogFileDays"));
  upDownBackupsToSave_ = new UpDown(txtBackupsToSave_, 1, 9999, this);
  upDownBackupsToSave_->setObjectName(QStringLiteral("upDownBackupsToSave"));
  grid->addWidget(lblOptionsLabels0_, 0, 0);
  grid->addWidget(txtLogFileDays_, 0, 1);
  grid->addWidget(upDownLogFileDays_, 0, 2);
  grid->addWidget(lblOptionsLabels1_, 1, 0);
  grid->addWidget(txtBackupsToSave_, 1, 1);
  grid->addWidget(upDownBackupsToSave_, 1, 2);
  cmdSave_ = new QPushButton(QStringLiteral("&Save"), this);
  cmdSave_->setObjectName(QStringLiteral("cmdSave"));
  // Enter in either box presses Save.
  cmdSave_->setDefault(true);
  connect(cmdSave_, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
  grid->addWidget(cmdSave_, 2, 0, 1, 3, Qt::AlignRight);
}

// The boxes are refilled at each opening, so text left over from an earlier, cancelled showing
// does not come back.
int SettingsWindow::ShowModal() {
  LoadBoxes();
  return exec();
}

void SettingsWindow::LoadBoxes() {
  txtLogFileDays_->setText(QString::fromStdString(form_.settingsForm.txtLogFileDays()));
  txtBackupsToSave_->setText(QString::fromStdString(form_.settingsForm.txtBackupsToSave()));
}

// Both values must be in settingsForm before its own cmdSave_Click runs, since that call takes no
// arguments. The texts are passed on as typed, without the limits of the UpDown controls. accept()
// does not go through reject(), so this path makes no Unload call of its own.
void SettingsWindow::cmdSave_Click() {
  form_.settingsForm.SetLogFileDays(txtLogFileDays_->text().toStdString());
  form_.settingsForm.SetBackupsToSave(txtBackupsToSave_->text().toStdString());
  form_.settingsForm.cmdSave_Click();
  accept();
}

// Escape and the title bar's close button both arrive here in a QDialog, so one override covers
// them.
void SettingsWindow::reject() {
  form_.settingsForm.Unload();
  QDialog::reject();
}

}  // namespace zy::mainui
