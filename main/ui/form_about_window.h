// The About window: the maker's lines, the program's version, and the language menu that switches
// the language of every open window.
#pragma once

#include <QDialog>

#include "main/run/form_main.h"
#include "main/ui/languages.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace zy::mainui {

class AboutWindow : public QDialog, public lang::Recaptioned {
  Q_OBJECT

 public:
  AboutWindow(mainrun::ProgramInfo app, QWidget* parent = nullptr);

  // Loads the window the first time (it is kept hidden afterwards), then shows it modally.
  int ShowModal();
  // The window's load: captions, version, languages and the language menu.
  void Load();
  bool loaded() const { return loaded_; }
  void cmdOK_Click();
  void lblChangeLanguage_Click();
  void mnuLanguageList_Click(int index);

  // frmAbout_Auto_Init.
  void AutoInit() override;

  QMenu* languageMenu() const { return mnuSelectLanguage_; }
  QList<QAction*> languageItems() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  mainrun::ProgramInfo app_;
  bool loaded_ = false;
  QLabel* picQuorvelLogo_;
  QLabel* picOrvaneLogo_;
  QLabel* lblQuorvelAddress1_;
  QLabel* lblQuorvelAddress2_;
  QLabel* lblQuorvelAddress3_;
  QLabel* lblTrademark_;
  QLabel* lblCopyright_;
  QLabel* lblVersionTitle1_;
  QLabel* lblVersion_;
  QLabel* lblChangeLanguage_;
  QPushButton* cmdOK_;
  QMenu* mnuSelectLanguage_;
};

}  // namespace zy::mainui
