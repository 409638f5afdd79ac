// The questions the windows put to the user: message boxes, the text-input box and the folder
// dialog. The program answers them with real dialogs; a test puts its own answers in their place.
#pragma once

#include <QString>
#include <functional>

#include "main/ui/cron_tasks.h"

class QWidget;

namespace zy::mainui {

struct Prompts {
  // A message box with an OK button.
  std::function<void(QWidget* owner, const QString& title, const QString& text)> message;
  // OK/Cancel: true for OK.
  std::function<bool(QWidget* owner, const QString& title, const QString& text)> okCancel;
  // Yes/No: true for Yes.
  std::function<bool(QWidget* owner, const QString& title, const QString& text)> yesNo;
  // A text-input box; an empty text for Cancel.
  std::function<QString(QWidget* owner, const QString& title, const QString& prompt, const QString& defaultText)> text;
  // The folder dialog; an empty text for Cancel.
  std::function<QString(QWidget* owner, const QString& title)> folder;
  // The property sheet of a scheduled task; true when the user accepted it (and its changes).
  std::function<bool(QWidget* owner, ScheduledTask& task)> taskProperties;
  // Opens a file or address with the desktop's default application, without waiting; false when
  // nothing could open it (no desktop launcher).
  std::function<bool(const QString& fileOrUrl)> open;
};

// The process's prompts: real dialogs unless a test replaced them.
Prompts& prompts();
Prompts RealPrompts();

}  // namespace zy::mainui
