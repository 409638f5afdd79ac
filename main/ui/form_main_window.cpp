/*
 * Builds the main window and links it both ways to form_, which holds the run's state. Controls
 * write their changes into form_, and ShowOptions puts loaded values back. An export runs inside
 * cmdExport_Click on the GUI thread and reports through the observer methods, which update labels
 * and log and let Qt handle events in between, so clicks can arrive while the run is still on the
 * stack. The flags inRun_, exitRequested_, endingByUser_ and ended_ keep such nested calls in
 * order. A ProgramEnd exception caught here leads to EndProgram. Start comes first, because it
 * loads the options.
 */
#include "main/ui/form_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "main/run/logging.h"
#include "main/run/settings.h"
#include "main/run/vbrt.h"
#include "main/ui/form_about_window.h"
#include "main/ui/form_schedule_window.h"
#include "main/ui/form_settings_window.h"
#include "main/ui/prompts.h"
#include "main/ui/ui_config.h"
#include "main/ui/update_check.h"

namespace zy::mainui {
namespace {

using mainrun::MainOptions;

// The log box is kept short: past this many characters, kTrimCount are removed after the first.
constexpr int kTrimAbove = 10000;
constexpr int kTrimCount = 6000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Kinds not listed here are drawn in black.
QColor ColourOf(mainrun::LineKind kind) {
  switch (kind) {
    case mainrun::LineKind::Error: return QColor(255, 0, 0);
    case mainrun::LineKind::Warning: return QColor(255, 255, 0);
    case mainrun::LineKind::Debug: return QColor(0, 255, 0);
    default: return QColor(0, 0, 0);
  }
}

// A value that is neither kChecked nor kGrayed shows as unchecked, so an odd number in the
// settings still gives a valid box.
Qt::CheckState ToCheckState(int value) {
  return value == mainrun::kChecked ? Qt::Checked : value == mainrun::kGrayed ? Qt::PartiallyChecked : Qt::Unchecked;
}

int FromCheckState(Qt::CheckState s) {
  return s == Qt::Checked ? mainrun::kChecked : s == Qt::PartiallyChecked ? mainrun::kGrayed : mainrun::kUnchecked;
}

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  return l;
}

}  // namespace

// form_ receives this window while none of its controls exist. The observer methods use those
// controls without a null check, so nothing may be reported before BuildControls is done.
MainWindow::MainWindow(mainrun::ProgramInfo app, QWidget* parent)
    : QMainWindow(parent), form_(std::move(app), this) {
  setObjectName(QStringLiteral("frmMain"));
  BuildControls();
  BuildMenus();
}

MainWindow::~MainWindow() = default;

// Ties one box to one int of MainOptions by a member pointer. The connection carries changes from
// the box to the option; the pair kept in options_ lets ShowOptions go the other way. A new option
// box made here therefore needs no further code for loading or storing its value.
QCheckBox* MainWindow::AddOption(QWidget* parent, const char* name, int MainOptions::*member) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QLatin1String(name));
  options_.emplace_back(box, member);
  connect(box, &QCheckBox::stateChanged, this,
          [this, member](int s) { form_.options.*member = FromCheckState(static_cast<Qt::CheckState>(s)); });
  return box;
}

// Makes the controls with English captions. AutoInit later replaces those it has a resource for;
// the others, such as "Public Distribution Lists" and "Routing Rules:", keep the text given here.
void MainWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* root = new QVBoxLayout(central);

  // Options, in three groups, beside the counts.
  frmOptions_ = new QGroupBox(QStringLiteral("Options"), central);
  frmOptions_->setObjectName(QStringLiteral("frmOptions"));
  auto* opts = new QGridLayout(frmOptions_);
  lblSubscribers_ = NamedLabel("lblSubscribers", QStringLiteral("Subscribers"), frmOptions_);
  lblHandlers_ = NamedLabel("lblHandlers", QStringLiteral("Call Handlers"), frmOptions_);
  Label1_ = NamedLabel("Label1", QStringLiteral("Public Distribution Lists"), frmOptions_);
  for (QLabel* l : {lblSubscribers_, lblHandlers_, Label1_}) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  chkIncludeSubscriberMessages_ =
      AddOption(frmOptions_, "chkIncludeSubscriberMessages", &MainOptions::chkIncludeSubscriberMessages);
  chkIncludeSubscriberVoiceNames_ =
      AddOption(frmOptions_, "chkIncludeSubscriberVoiceNames", &MainOptions::chkIncludeSubscriberVoiceNames);
  chkIncludeSubscriberGreetings_ =
      AddOption(frmOptions_, "chkIncludeSubscriberGreetings", &MainOptions::chkIncludeSubscriberGreetings);
  chkIncludeSubscriberPrivateDLs_ =
      AddOption(frmOptions_, "chkIncludeSubscriberPrivateDLs", &MainOptions::chkIncludeSubscriberPrivateDLs);
  chkIncludeHandlerVoiceNames_ =
      AddOption(frmOptions_, "chkIncludeHandlerVoiceNames", &MainOptions::chkIncludeHandlerVoiceNames);
  chkIncludeHandlerGreetings_ =
      AddOption(frmOptions_, "chkIncludeHandlerGreetings", &MainOptions::chkIncludeHandlerGreetings);
  chkIncludeDLVoiceName_ = AddOption(frmOptions_, "chkIncludeDLVoiceName", &MainOptions::chkIncludeDLVoiceName);
  chkIncludeDLMembershipInfo_ =
      AddOption(frmOptions_, "chkIncludeDLMembershipInfo", &MainOptions::chkIncludeDLMembershipInfo);
  chkIncludeSubscriberMessages_->setText(QStringLiteral("Include Voice Messages"));
  chkIncludeSubscriberVoiceNames_->setText(QStringLiteral("Include Voice Names"));
  chkIncludeSubscriberGreetings_->setText(QStringLiteral("Include Greetings"));
  chkIncludeSubscriberPrivateDLs_->setText(QStringLiteral("Include Private Distribution Lists"));
  chkIncludeHandlerVoiceNames_->setText(QStringLiteral("Include Voice Names"));
  chkIncludeHandlerGreetings_->setText(QStringLiteral("Include Greetings"));
  chkIncludeDLVoiceName_->setText(QStringLiteral("Include Voice Names"));
  chkIncludeDLMembershipInfo_->setText(QStringLiteral("Include Membership Information"));
  opts->addWidget(lblSubscribers_, 0, 0);
  opts->addWidget(chkIncludeSubscriberMessages_, 1, 0);
  opts->addWidget(chkIncludeSubscriberVoiceNames_, 2, 0);
  opts->addWidget(chkIncludeSubscriberGreetings_, 3, 0);
  opts->addWidget(chkIncludeSubscriberPrivateDLs_, 4, 0);
  opts->addWidget(lblHandlers_, 0, 1);
  opts->addWidget(chkIncludeHandlerVoiceNames_, 1, 1);
  opts->addWidget(chkIncludeHandlerGreetings_, 2, 1);
  opts->addWidget(Label1_, 0, 2);
  opts->addWidget(chkIncludeDLVoiceName_, 1, 2);
  opts->addWidget(chkIncludeDLMembershipInfo_, 2, 2);
  // The longest column fills rows 0 to 4, so the empty row 5 takes the spare height and the boxes
  // stay together at the top.
  opts->setRowStretch(5, 1);

  frmDatabaseCounts_ = new QGroupBox(QStringLiteral("Database Counts"), central);
  frmDatabaseCounts_->setObjectName(QStringLiteral("frmDatabaseCounts"));
  auto* counts = new QGridLayout(frmDatabaseCounts_);
  lblVoiceMailUsers_ = NamedLabel("lblVoiceMailUsers", QStringLiteral("Voice Mail Users:"), frmDatabaseCounts_);
  lblMailUsersCount_ = NamedLabel("lblMailUsersCount", QStringLiteral("0"), frmDatabaseCounts_);
  lblCallHandlers_ = NamedLabel("lblCallHandlers", QStringLiteral("Call Handlers:"), frmDatabaseCounts_);
  lblCallHandlerCount_ = NamedLabel("lblCallHandlerCount", QStringLiteral("0"), frmDatabaseCounts_);
  lblDistributionLists_ = NamedLabel("lblDistributionLists", QStringLiteral("Distribution Lists:"), frmDatabaseCounts_);
  lblDLCount_ = NamedLabel("lblDLCount", QStringLiteral("0"), frmDatabaseCounts_);
  Label2_ = NamedLabel("Label2", QStringLiteral("Routing Rules:"), frmDatabaseCounts_);
  lblRuleCount_ = NamedLabel("lblRuleCount", QStringLiteral("0"), frmDatabaseCounts_);
  lblTotal_ = NamedLabel("lblTotal", QStringLiteral("Total:"), frmDatabaseCounts_);
  lblTotalCount_ = NamedLabel("lblTotalCount", QStringLiteral("0"), frmDatabaseCounts_);
  int row = 0;
  for (auto [name, count] : {std::pair{lblVoiceMailUsers_, lblMailUsersCount_}, {lblCallHandlers_, lblCallHandlerCount_},
                             {lblDistributionLists_, lblDLCount_}, {Label2_, lblRuleCount_}, {lblTotal_, lblTotalCount_}}) {
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counts->addWidget(name, row, 0);
    counts->addWidget(count, row, 1);
    ++row;
  }
  // After the five pairs row is 5, the first empty row, which takes the spare height as in the
  // options group.
  counts->setRowStretch(row, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(frmOptions_, 3);
  top->addWidget(frmDatabaseCounts_, 1);
  root->addLayout(top);

  frmStoreDatabaseAt_ = new QGroupBox(QStringLiteral("Folder to Store Data:"), central);
  frmStoreDatabaseAt_->setObjectName(QStringLiteral("frmStoreDatabaseAt"));
  auto* store = new QHBoxLayout(frmStoreDatabaseAt_);
  txtDatabasePath_ = new QLineEdit(frmStoreDatabaseAt_);
  txtDatabasePath_->setObjectName(QStringLiteral("txtDatabasePath"));
  // textChanged also fires for setText, so a folder chosen with Browse reaches the options by this
  // same path. ShowOptions blocks the signal when it fills the field.
  connect(txtDatabasePath_, &QLineEdit::textChanged, this,
          [this](const QString& t) { form_.options.txtDatabasePath = t.toStdString(); });
  cmdBrowseForDB_ = new QPushButton(QStringLiteral("Browse"), frmStoreDatabaseAt_);
  cmdBrowseForDB_->setObjectName(QStringLiteral("cmdBrowseForDB"));
  connect(cmdBrowseForDB_, &QPushButton::clicked, this, [this] { cmdBrowseForDB_Click(); });
  store->addWidget(txtDatabasePath_, 1);
  store->addWidget(cmdBrowseForDB_);
  root->addWidget(frmStoreDatabaseAt_);

  frmProgress_ = new QGroupBox(QStringLiteral("Progress"), central);
  frmProgress_->setObjectName(QStringLiteral("frmProgress"));
  auto* progress = new QVBoxLayout(frmProgress_);
  auto* stage = new QGridLayout;
  Label4_ = NamedLabel("Label4", QStringLiteral("Export stage:"), frmProgress_);
  Label3_ = NamedLabel("Label3", QStringLiteral("Current object:"), frmProgress_);
  lblCurrentStage_ = NamedLabel("lblCurrentStage", QString(), frmProgress_);
  lblCurrentObject_ = NamedLabel("lblCurrentObject", QString(), frmProgress_);
  stage->addWidget(Label4_, 0, 0);
  stage->addWidget(lblCurrentStage_, 0, 1);
  stage->addWidget(Label3_, 1, 0);
  stage->addWidget(lblCurrentObject_, 1, 1);
  stage->setColumnStretch(1, 1);
  progress->addLayout(stage);
  txtLogOutput_ = new QTextEdit(frmProgress_);
  txtLogOutput_->setObjectName(QStringLiteral("txtLogOutput"));
  txtLogOutput_->setReadOnly(true);
  txtLogOutput_->setLineWrapMode(QTextEdit::NoWrap);
  txtLogOutput_->setMinimumHeight(220);
  progress->addWidget(txtLogOutput_, 1);
  root->addWidget(frmProgress_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cmdExport_ = new QPushButton(QStringLiteral("Export Data"), central);
  cmdExport_->setObjectName(QStringLiteral("cmdExport"));
  cmdExport_->setDefault(true);
  connect(cmdExport_, &QPushButton::clicked, this, [this] { cmdExport_Click(); });
  cmdExit_ = new QPushButton(QStringLiteral("Exit"), central);
  cmdExit_->setObjectName(QStringLiteral("cmdExit"));
  connect(cmdExit_, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
  buttons->addWidget(cmdExport_);
  buttons->addWidget(cmdExit_);
  root->addLayout(buttons);

  setCentralWidget(central);
  resize(760, 640);
}

void MainWindow::BuildMenus() {
  mnuConfigure_ = menuBar()->addMenu(QStringLiteral("Configure"));
  mnuConfigure_->setObjectName(QStringLiteral("mnuConfigure"));
  mnuSettings_ = mnuConfigure_->addAction(QStringLiteral("Settings"), this, [this] { mnuSettings_Click(); });
  mnuSettings_->setObjectName(QStringLiteral("mnuSettings"));
  mnuScheduleBackups_ =
      mnuConfigure_->addAction(QStringLiteral("Schedule Backups"), this, [this] { mnuScheduleBackups_Click(); });
  mnuScheduleBackups_->setObjectName(QStringLiteral("mnuScheduleBackups"));
  mnuConfigure_->addSeparator();
  mnuSaveSettings_ = mnuConfigure_->addAction(QStringLiteral("Save settings"), this, [this] { mnuSaveSettings_Click(); });
  mnuSaveSettings_->setObjectName(QStringLiteral("mnuSaveSettings"));

  mnuOptions_ = menuBar()->addMenu(QStringLiteral("Options"));
  mnuOptions_->setObjectName(QStringLiteral("mnuOptions"));
  mnuIncludeDebugInfo_ = mnuOptions_->addAction(QStringLiteral("Include debug info"));
  mnuIncludeDebugInfo_->setObjectName(QStringLiteral("mnuIncludeDebugInfo"));
  mnuIncludeDebugInfo_->setCheckable(true);
  // The run reads the flag in form_, not the menu entry, so a toggle during an export takes effect
  // as soon as its event is handled.
  connect(mnuIncludeDebugInfo_, &QAction::toggled, this, [this](bool on) { form_.mnuIncludeDebugInfo = on; });

  mnuHelp_ = menuBar()->addMenu(QStringLiteral("Help"));
  mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
  Help_ = mnuHelp_->addAction(QStringLiteral("Help"), this, [this] { Help_Click(); });
  Help_->setObjectName(QStringLiteral("Help"));
  mnuHelp_->addSeparator();
  About_ = mnuHelp_->addAction(QStringLiteral("About"), this, [this] { About_Click(); });
  About_->setObjectName(QStringLiteral("About"));
  mnuCheckForUpdatedVersion_ = mnuHelp_->addAction(QStringLiteral("Check for updated version"), this,
                                                   [this] { mnuCheckForUpdatedVersion_Click(); });
  mnuCheckForUpdatedVersion_->setObjectName(QStringLiteral("mnuCheckForUpdatedVersion"));
}

// Start calls this before Form_Load, so captions are in place when loading shows a message. It
// touches neither counts nor options, so it can run again at a change of language. Handlers and
// subscribers share the texts 1027 and 1028.
void MainWindow::AutoInit() {
  using lang::Res;
  // Each caption on its own: one that cannot be set does not stop the others.
  setWindowTitle(Res(1006));
  frmOptions_->setTitle(Res(1025));
  chkIncludeSubscriberPrivateDLs_->setText(Res(1029));
  chkIncludeSubscriberVoiceNames_->setText(Res(1028));
  chkIncludeHandlerGreetings_->setText(Res(1027));
  chkIncludeHandlerVoiceNames_->setText(Res(1028));
  chkIncludeSubscriberGreetings_->setText(Res(1027));
  lblHandlers_->setText(Res(2017));
  lblSubscribers_->setText(Res(1026));
  frmStoreDatabaseAt_->setTitle(Res(2028));
  cmdBrowseForDB_->setText(Res(1002));
  cmdExit_->setText(Res(1001));
  frmProgress_->setTitle(Res(1010));
  frmDatabaseCounts_->setTitle(Res(1007));
  lblTotal_->setText(Res(1019));
  lblVoiceMailUsers_->setText(Res(1011));
  lblDistributionLists_->setText(Res(1015));
  lblCallHandlers_->setText(Res(1012));
  // The ampersand makes the x the button's shortcut key and is not shown as a character.
  cmdExport_->setText(QStringLiteral("E&xport Data"));
  Help_->setText(Res(1004));
  About_->setText(Res(1005));
  mnuCheckForUpdatedVersion_->setText(Res(2033));
}

QString MainWindow::ProgramTitle() const { return Q(form_.app.baseName); }

// Form_Load can end the program by throwing ProgramEnd, or fail with RunFailure, which is shown
// before the program ends with kExitLoadFailed. Either way the options are not shown and the
// update hook does not run.
bool MainWindow::Start(const std::vector<std::string>& commandLine) {
  AutoInit();
  lang::InitalizeLanguages(form_.app.folder, form_.app.baseName);
  try {
    form_.Form_Load(commandLine);
  } catch (const mainrun::ProgramEnd& end) {
    EndProgram(end.exitCode);
    return false;
  } catch (const mainrun::RunFailure& f) {
    ShowMessage("Error " + mainrun::ErrorText(f.error()) + " in procedure Form_Load of Form frmMain");
    EndProgram(mainrun::kExitLoadFailed);
    return false;
  }
  // Only now does form_.options hold the loaded values; showing them earlier would put the
  // defaults on screen.
  ShowOptions();
  modUpdateCheck::RunStartupHook(form_.app.folder, form_.app.VersionText(), modUpdateCheck::HomePageAddress(ToolsSite()),
                                 modUpdateCheck::kToolName);
  return true;
}

// Copies the options into the controls with their signals blocked. Unblocked, the handlers would
// write the values back in converted form: an option outside the three known states would be
// overwritten with kUnchecked merely by being shown.
void MainWindow::ShowOptions() {
  for (auto& [box, member] : options_) {
    const QSignalBlocker block(box);
    box->setCheckState(ToCheckState(form_.options.*member));
  }
  const QSignalBlocker block(txtDatabasePath_);
  txtDatabasePath_->setText(Q(form_.options.txtDatabasePath));
}

// There is no separate flag: the state is read from the export button, which RunStateChanged(true)
// turns off. Code that disables the button for another reason would also make ConfirmExit ask its
// question.
bool MainWindow::running() const { return !cmdExport_->isEnabled(); }

void MainWindow::cmdExport_Click() {
  // RunExport handles window events while it works, so a second click can arrive inside the first
  // call. Without this check it would start a run within the run.
  if (inRun_) return;
  inRun_ = true;
  try {
    form_.RunExport();
  } catch (const mainrun::ProgramEnd& end) {
    // The run has left the stack, so the flag is cleared before the program ends. The return skips
    // the pending exit check below, since the end is already under way.
    inRun_ = false;
    EndProgram(end.exitCode);
    return;
  } catch (const mainrun::RunFailure& f) {
    ShowMessage("Error " + mainrun::ErrorText(f.error()) + " in procedure cmdExport_Click of Form frmMain");
  }
  inRun_ = false;
  // An exit asked for after the last logged line was never acted on by ProcessEvents, so it is
  // carried out here. exitRequested_ is still set, which keeps ConfirmExit from asking a second
  // time.
  if (exitRequested_) ConfirmExit();
}

void MainWindow::cmdExit_Click() { ConfirmExit(); }

// Serves the Exit button, the window's close box and an exit left pending by a run. Inside a run
// it only records the wish, because ending must unwind the run's own calls; otherwise it ends the
// program directly.
void MainWindow::ConfirmExit() {
  if (ended_) return;
  // The question comes only for the first request during a run. Once the user has said yes, a
  // further click on Exit goes straight through.
  if (!exitRequested_ && running() &&
      !prompts().yesNo(this, ProgramTitle(), lang::Res(2011)))
    return;
  if (inRun_) {
    // The run ends the program at its next logged line, from inside its own call.
    exitRequested_ = true;
    return;
  }
  try {
    // When this call throws ProgramEnd, the catch below takes the exit code and the next two
    // statements are skipped.
    if (!running()) mainrun::Module1::ExitApplication(form_, mainrun::kExitOk);
    // Set before the call, because the last line it logs comes back through ProcessEvents, which
    // must then do nothing.
    endingByUser_ = true;
    mainrun::Module1::EndRunByUser(form_);
  } catch (const mainrun::ProgramEnd& end) {
    EndProgram(end.exitCode);
  }
}

// The single way out for the window. ended_ and exitCode_ are set first, so that a slot of
// programEnded, or a close event that follows, already finds the final state.
void MainWindow::EndProgram(int exitCode) {
  ended_ = true;
  exitCode_ = exitCode;
  // Takes off the wait cursor that RunStateChanged(true) may have left when the run was cut short;
  // with no override cursor set the call has no effect.
  QApplication::restoreOverrideCursor();
  // Hiding a modal dialog also ends its exec() loop, so an open About or settings window does not
  // hold the program up.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this) w->hide();
  hide();
  emit programEnded(exitCode);
  // Before the event loop has started this call has no effect; a program ended during Start is
  // therefore recognised by its false result and exitCode().
  QCoreApplication::exit(exitCode);
}

// ended_ is read again after ConfirmExit, which may have changed it. If the user says no, or the
// exit must wait for the run, the close is refused and the window stays until EndProgram hides it.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (!ended_) ConfirmExit();
  if (ended_)
    event->accept();
  else
    event->ignore();
}

void MainWindow::cmdBrowseForDB_Click() {
  QString path = prompts().folder(this, QStringLiteral("Select backup folder location"));
  // An empty path means no folder was chosen, so the present one stays.
  if (path.isEmpty()) return;
  // The stored folder ends in one slash: "/data/backup" becomes "/data/backup/", while "/" is left
  // alone.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  txtDatabasePath_->setText(path);
}

// Built at the first request and then kept, so the same window comes back each time. As a child of
// this window it is deleted with it. aboutWindow works the same way.
SettingsWindow* MainWindow::settingsWindow() {
  if (settings_ == nullptr) settings_ = new SettingsWindow(form_, this);
  return settings_;
}

AboutWindow* MainWindow::aboutWindow() {
  if (about_ == nullptr) about_ = new AboutWindow(form_.app, this);
  return about_;
}

void MainWindow::mnuSettings_Click() { settingsWindow()->ShowModal(); }

void MainWindow::mnuScheduleBackups_Click() {
  // Unlike the settings and About windows, this one is made afresh for each call and is gone when
  // ShowModal returns, so nothing may keep a pointer to it.
  ScheduleWindow schedule(*this, CronFolder());
  schedule.ShowModal();
}

void MainWindow::mnuSaveSettings_Click() {
  mainrun::Module1::SaveSettings(form_, false);
  prompts().message(this, ProgramTitle(), QStringLiteral("Settings saved"));
}

void MainWindow::About_Click() { aboutWindow()->ShowModal(); }

void MainWindow::Help_Click() {
  const std::string path = form_.app.folder + "/PELVAST_Help/PELVAST.htm";
  std::error_code ec;
  // With the error_code form a path that cannot be examined gives false instead of an exception,
  // and the user gets the message with the path.
  if (std::filesystem::is_regular_file(path, ec))
    prompts().open(Q(path));
  else
    prompts().message(this, ProgramTitle(), Q("Could not find help file at:" + path));
}

// Fetches the published version on this thread, so the window does not respond until the answer or
// the failure is there; hence the wait cursor. It is taken off before the result is shown, so the
// message box has a normal pointer. The home page opens only for a newer version and after OK.
void MainWindow::mnuCheckForUpdatedVersion_Click() {
  namespace uc = modUpdateCheck;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::string site = ToolsSite();
  const std::string home = uc::HomePageAddress(site);
  const std::string published = uc::strFetchPublishedVersion(home, uc::kToolName, uc::DownloadListAddress(site));
  // The installed version is padded before Compare sees it; passing VersionText() as it stands
  // would compare texts of a different form.
  const std::string installed = uc::PadVersionString(form_.app.VersionText());
  QApplication::restoreOverrideCursor();
  switch (uc::Compare(published, installed)) {
    case uc::Outcome::Unreachable: prompts().message(this, ProgramTitle(), Q(uc::UnreachableMessage(site))); break;
    case uc::Outcome::UpToDate: prompts().message(this, ProgramTitle(), Q(uc::UpToDateMessage())); break;
    case uc::Outcome::NewerAvailable:
      if (prompts().okCancel(this, QLatin1String(uc::kNewerCaption), Q(uc::NewerMessage(site)))) prompts().open(Q(home));
      break;
  }
}

// --- what the run shows ---

void MainWindow::LogLine(const std::string& text, mainrun::LineKind kind) {
  QTextDocument* doc = txtLogOutput_->document();
  // characterCount includes the document's closing paragraph mark, hence the minus 1. At 10000
  // characters nothing is cut; at 10050 the characters at positions 1 to 6000 go and 4050 remain.
  // The cut comes before the new line is added, so the box may exceed the limit until the next
  // call.
  if (doc->characterCount() - 1 > kTrimAbove) {
    QTextCursor cut(doc);
    cut.setPosition(1);
    cut.setPosition(1 + kTrimCount, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
  }
  // Line ends become single "\n" characters, which insertText turns into new paragraphs: "a\r\nb"
  // is inserted as "a\nb\n". The closing one leaves the document's end on an empty paragraph,
  // where the next line starts.
  QString line = Q(text + "\r\n");
  line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // The text goes in through a cursor of its own, so the colour applies to this line alone and a
  // selection the user has made is not overwritten.
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(ColourOf(kind));
  end.insertText(line, format);
  txtLogOutput_->moveCursor(QTextCursor::End);
  txtLogOutput_->ensureCursorVisible();
}

void MainWindow::StageChanged(const std::string& label) {
  lblCurrentStage_->setText(Q(label));
  // repaint draws at once; an ordinary update would wait until the run next lets events through.
  lblCurrentStage_->repaint();
}

void MainWindow::CurrentObjectChanged(const std::string& name) {
  lblCurrentObject_->setText(Q(name));
  // Steps that copy many rows log nothing between them: the window handles its events here too,
  // now and then. An exit asked for meanwhile ends the run at its next logged line.
  if (!pumpClock_.isValid() || pumpClock_.elapsed() >= kPumpIntervalMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Restarted after the events, so the time spent on them does not count towards the next
    // interval.
    pumpClock_.restart();
  }
}

// The total is shown as reported, not added up here from the other four counts.
void MainWindow::CountsRead(const mainrun::ServerCounts& c) {
  lblMailUsersCount_->setText(QString::number(c.voiceMailUsers));
  lblRuleCount_->setText(QString::number(c.routingRules));
  lblCallHandlerCount_->setText(QString::number(c.callHandlers));
  lblDLCount_->setText(QString::number(c.distributionLists));
  lblTotalCount_->setText(QString::number(c.total));
}

void MainWindow::ShowMessage(const std::string& text) { prompts().message(this, ProgramTitle(), Q(text)); }

bool MainWindow::AskOkCancel(const std::string& text) { return prompts().okCancel(this, ProgramTitle(), Q(text)); }

void MainWindow::OpenLogViewer(const std::string& path) {
  // Where nothing opens it the program would end without a word of where the log is.
  if (!prompts().open(Q(path))) prompts().message(this, ProgramTitle(), Q("The output log could not be opened: " + path));
}

void MainWindow::RunStateChanged(bool isRunning) {
  if (isRunning) {
    // This is also what running() reads, so from here on ConfirmExit asks before it ends the
    // program.
    cmdExport_->setEnabled(false);
    cmdBrowseForDB_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    // Takes off the one cursor level set at the start of the run. Override cursors form a stack,
    // so a further set needs its own restore.
    QApplication::restoreOverrideCursor();
  }
}

// Called by the run between its steps; here clicks, repaints and close requests get their turn. An
// exit recorded by ConfirmExit is carried out after the events, and a ProgramEnd thrown then
// passes up through RunExport to cmdExport_Click, which calls EndProgram.
void MainWindow::ProcessEvents() {
  if (endingByUser_) return;  // the end line's own pump: nothing may start or end anything now
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Events were just handled, so CurrentObjectChanged can wait a full interval before doing it
  // again.
  pumpClock_.restart();
  if (exitRequested_) {
    // Set first: EndRunByUser logs a last line and so enters this method again, where
    // exitRequested_ is still true and would start the ending a second time.
    endingByUser_ = true;
    mainrun::Module1::EndRunByUser(form_);
  }
}

}  // namespace zy::mainui
