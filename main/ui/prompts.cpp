/*
 * Supplies the dialogs the windows use as a set of callable members, filled here with Qt's
 * standard dialogs and the task properties sheet. Callers reach them through prompts(), so
 * replacing a member there changes the dialog for later calls.
 */
#include "main/ui/prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

#include "main/ui/task_properties.h"

namespace zy::mainui {

Prompts RealPrompts() {
  Prompts p;
  p.message = [](QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text, QMessageBox::Ok);
  };
  p.okCancel = [](QWidget* owner, const QString& title, const QString& text) {
    return QMessageBox::question(owner, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
           QMessageBox::Ok;
  };
  p.yesNo = [](QWidget* owner, const QString& title, const QString& text) {
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
  };
  p.text = [](QWidget* owner, const QString& title, const QString& prompt, const QString& defaultText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, defaultText, &ok);
    // Cancel and an empty answer look the same to the caller.
    return ok ? answer : QString();
  };
  p.folder = [](QWidget* owner, const QString& title) {
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
  };
  // The sheet writes its values into the caller's task through Apply only after acceptance, and
  // true tells the caller to save them.
  p.taskProperties = [](QWidget* owner, ScheduledTask& task) {
    TaskPropertiesDialog sheet(task, owner);
    if (sheet.exec() != QDialog::Accepted) return false;
    sheet.Apply(task);
    return true;
  };
  p.open = [](const QString& fileOrUrl) {
    // Only text containing "://" is taken as a URL; "/var/log/a.log" becomes a file URL.
    const QUrl url = fileOrUrl.contains(QStringLiteral("://")) ? QUrl(fileOrUrl) : QUrl::fromLocalFile(fileOrUrl);
    return QDesktopServices::openUrl(url);
  };
  return p;
}

// Built on the first call and shared from then on. It is returned by reference, so a change to a
// member lasts.
Prompts& prompts() {
  static Prompts p = RealPrompts();
  return p;
}

}  // namespace zy::mainui
