/*
 * Builds the About dialog in code and runs its language menu. The constructor makes the widgets
 * without captions; Load, run by the first ShowModal, sets these through AutoInit, fills in the
 * version and makes the menu entries. A click on the underlined label reaches eventFilter, which
 * pops the menu up, and a chosen entry passes its stored language number to lang::SwitchLanguage.
 * OK only hides the dialog, so later calls reuse the loaded menu.
 */
#include "main/ui/form_about_window.h"

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/run/localize.h"

namespace zy::mainui {
namespace {

QLabel* Named(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  return l;
}

// A plain word mark in place of a logo picture.
QPixmap WordMark(const QString& text, const QColor& colour) {
  QPixmap pix(120, 48);
  pix.fill(colour);
  QPainter p(&pix);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPointSize(14);
  p.setFont(f);
  p.drawText(pix.rect(), Qt::AlignCenter, text);
  return pix;
}

}  // namespace

AboutWindow::AboutWindow(mainrun::ProgramInfo app, QWidget* parent) : QDialog(parent), app_(std::move(app)) {
  setObjectName(QStringLiteral("frmAbout"));
  auto* root = new QVBoxLayout(this);
  auto* logos = new QHBoxLayout;
  picQuorvelLogo_ = Named("picQuorvelLogo", this);
  picQuorvelLogo_->setPixmap(WordMark(QStringLiteral("Quorvel"), QColor(0, 70, 140)));
  picOrvaneLogo_ = Named("picOrvaneLogo", this);
  picOrvaneLogo_->setPixmap(WordMark(QStringLiteral("Orvane"), QColor(0, 120, 90)));
  logos->addWidget(picQuorvelLogo_);
  logos->addStretch(1);
  logos->addWidget(picOrvaneLogo_);
  root->addLayout(logos);

  lblQuorvelAddress1_ = Named("lblQuorvelAddress1", this);
  lblQuorvelAddress2_ = Named("lblQuorvelAddress2", this);
  lblQuorvelAddress3_ = Named("lblQuorvelAddress3", this);
  for (QLabel* l : {lblQuorvelAddress1_, lblQuorvelAddress2_, lblQuorvelAddress3_}) root->addWidget(l);

  auto* version = new QHBoxLayout;
  lblVersionTitle1_ = Named("lblVersionTitle1", this);
  lblVersion_ = Named("lblVersion", this);
  version->addWidget(lblVersionTitle1_);
  version->addWidget(lblVersion_);
  version->addStretch(1);
  root->addLayout(version);

  lblCopyright_ = Named("lblCopyright", this);
  lblTrademark_ = Named("lblTrademark", this);
  lblTrademark_->setWordWrap(true);
  root->addWidget(lblCopyright_);
  root->addWidget(lblTrademark_);

  auto* bottom = new QHBoxLayout;
  lblChangeLanguage_ = Named("lblChangeLanguage", this);
  lblChangeLanguage_->setCursor(Qt::PointingHandCursor);
  QFont f = lblChangeLanguage_->font();
  f.setUnderline(true);
  lblChangeLanguage_->setFont(f);
  lblChangeLanguage_->setStyleSheet(QStringLiteral("color: #0000c0"));
  // A QLabel has no clicked signal, so the dialog watches the label's events and eventFilter plays
  // the part of a click handler.
  lblChangeLanguage_->installEventFilter(this);
  cmdOK_ = new QPushButton(this);
  cmdOK_->setObjectName(QStringLiteral("cmdOK"));
  cmdOK_->setDefault(true);
  connect(cmdOK_, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  bottom->addWidget(lblChangeLanguage_);
  bottom->addStretch(1);
  bottom->addWidget(cmdOK_);
  root->addLayout(bottom);

  mnuSelectLanguage_ = new QMenu(this);
  mnuSelectLanguage_->setObjectName(QStringLiteral("mnuSelectLanguage"));
  resize(420, sizeHint().height());
}

// Sets captions only, so it can run again after a change of language; the version number and the
// menu entries are Load's work and stay as they are.
void AboutWindow::AutoInit() {
  using lang::Res;
  setWindowTitle(Res(1006));
  cmdOK_->setText(Res(2023));
  lblQuorvelAddress2_->setText(Res(2024));
  lblQuorvelAddress3_->setText(Res(2029));
  lblChangeLanguage_->setText(Res(2018));
  lblTrademark_->setText(Res(2030));
  lblCopyright_->setText(Res(2020));
  lblQuorvelAddress1_->setText(Res(2019));
  lblVersionTitle1_->setText(Res(2031));
  mnuSelectLanguage_->setTitle(Res(2026));
}

void AboutWindow::Load() {
  AutoInit();
  // The leading blank sets the number off from the title label: 4, 2 and 17 give " 4.2 Build 17".
  lblVersion_->setText(QStringLiteral(" %1.%2 Build %3").arg(app_.major).arg(app_.minor).arg(app_.rev));
  lang::InitalizeLanguages(app_.folder, app_.baseName);
  // Clearing deletes the old entries with their connections, so a second Load does not list a
  // language twice.
  mnuSelectLanguage_->clear();
  const auto& codes = lang::AvailableLanguages();
  // With one language or none the menu still gets one entry. Its number goes in the data slot
  // where the other branch puts an LCID, so the click handler treats both alike.
  if (codes.size() <= 1) {
    QAction* item = mnuSelectLanguage_->addAction(lang::Res(2032));
    item->setData(1033);
  } else {
    for (const std::string& code : codes) {
      QAction* item = mnuSelectLanguage_->addAction(QString::fromStdString(lang::strShortNameToLanguageName(code)));
      item->setData(static_cast<int>(mainrun::modLocalize::iShortNameToLCID(code)));
    }
  }
  const QList<QAction*> items = mnuSelectLanguage_->actions();
  // The click carries the entry's position, which mnuLanguageList_Click looks up in the same
  // actions() list; an entry or separator inserted later would shift the positions.
  for (int i = 0; i < items.size(); ++i) {
    items[i]->setObjectName(QStringLiteral("mnuLanguageList%1").arg(i));
    connect(items[i], &QAction::triggered, this, [this, i] { mnuLanguageList_Click(i); });
  }
  loaded_ = true;
}

QList<QAction*> AboutWindow::languageItems() const { return mnuSelectLanguage_->actions(); }

int AboutWindow::ShowModal() {
  if (!loaded_) Load();
  return exec();
}

void AboutWindow::cmdOK_Click() { accept(); }

void AboutWindow::lblChangeLanguage_Click() { mnuSelectLanguage_->popup(QCursor::pos()); }

void AboutWindow::mnuLanguageList_Click(int index) {
  const QList<QAction*> items = mnuSelectLanguage_->actions();
  // An index outside the menu is ignored, which also covers a call before Load, when the menu is
  // empty.
  if (index < 0 || index >= items.size()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  lang::SwitchLanguage(items[index]->data().toInt(), app_.folder, app_.baseName);
  QApplication::restoreOverrideCursor();
}

// Acts on the release of whichever mouse button and returns true, so the label itself does not get
// that event; other events go to the base class.
bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lblChangeLanguage_ && event->type() == QEvent::MouseButtonRelease) {
    lblChangeLanguage_Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zy::mainui
