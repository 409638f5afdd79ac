// JovExport: writes every message of one user's inbox, or of every user's inbox, to ".eml" files in
// one folder, one file per message, named <alias>_<message id>.eml.
//
//   JovExport [-v] [-u subalias | -i object id] <directory>
//
// "-i" names the user by the object id ({...}) in place of the alias: for a user whose alias, as the
// directory keeps it, is no valid text (it cannot be passed, or read back, as the same text).
// Everything it reports goes to standard output, unbuffered: whatever way the program ends, its
// reader has every line it printed. Exit codes: 0 every user was exported; 1 usage (no arguments,
// or "-i" with an empty id), or a failure that reached the catch-all or a machine fault ("Exception
// caught - exiting."); 2 some users or messages failed, the alias of "-u" names no user, or the
// export folder cannot be written (checked before the first user, and
// again when a save fails: the run stops there with one line); 3 the user query failed; 4 the machine
// root (ZY_MACHINE_ROOT) is not set or is no folder (checked before any library starts: nothing is
// made there). "--help" prints the usage and exits 0; "-u" or "-i" without its value ends as the
// catch-all does, the usage on standard error. The command line is answered first of all, without a
// machine root.
// A file appears under its name only when it is complete (the store message writes a temporary
// file beside it and renames it); the launcher removes what a killed run leaves.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/qevariant.h"
#include "common/zydbhelper.h"
#include "diagnostics/logger/diag_file_tidy.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "diagnostics/result_codes.h"
#include "directory/vrel_records.h"
#include "directory/zyvrelid.h"
#include "mailstore/zymal_codes.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovfolder.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovsession.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/format.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "settings/settara.h"

namespace {

// A value from outside (an alias, a folder, a path made of them) as every console line shows it.
std::u16string Shown(const std::u16string& value) { return zy::ShownText(std::u16string_view(value)); }

// Exit codes besides 0.
constexpr int kExitUsage = 1;   // no arguments, or an empty object id
constexpr int kExitCaught = 1;  // an exception or a machine fault ended the run
constexpr int kExitSomeFailed = 2;
constexpr int kExitQueryFailed = 3;
constexpr int kExitNoMachine = 4;  // the machine root is not set or is no folder

struct ProgramState {
  std::u16string directory;
  std::u16string filter;
  std::u16string idFilter;  // the object id of "-i"; it takes the place of the alias filter
  bool verbose = false;
  bool wroteAny = false;  // a message file was saved, or its saving tried
};
ProgramState g_state;

void Print(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zy::ToU8(zy::VFormatW(format, args));
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The code's name as the console shows it; a code the table does not name, in hexadecimal.
std::u16string Literal(HRESULT hr) {
  if (const char16_t* text = GetResultCodeLiteral(hr)) return text;
  return zy::FormatW(u"0x%08X", static_cast<unsigned>(hr));
}

// The setting the content address of every message part is made from.
constexpr const char16_t* kContentPrefixSetting = u"System.SystemSetup.TUIStreamServerVirtualRoot";

// Why a message was not saved, for a line that ends in its own period: the code's text without its
// closing one; a settings-tree failure names the content prefix setting when that is the one that
// cannot be read.
std::u16string SaveFailure(HRESULT hr) {
  std::u16string text = Literal(hr);
  if (!text.empty() && text.back() == u'.') text.pop_back();
  if (hr == E_NODE_NOT_FOUND || hr == E_NODE_VALUE_NOT_SET || hr == E_NODE_TYPE_MISMATCH) {
    CQeString prefix;
    if (FAILED(CSettara().GetValue(kContentPrefixSetting, prefix)))
      text = u"the content prefix setting " + std::u16string(kContentPrefixSetting) + u" cannot be read (" + text + u")";
  }
  return text;
}

void ReportFailure(HRESULT hr, int line) {
  Print(u"Export failed: %s ", Literal(hr).c_str());
  Print(u"(in file %s at line %d)\n", u".\\JovExport", line);
  if (hr == E_ZYMAL_NOT_FOUND) Print(u"Destination directory specified may not be accessible.\n");
}
#define EXPORT_FAILED(hr) ReportFailure((hr), __LINE__)

// The user named by an object id, as "-i" gives it: the id in its text form ({...}, either case), or
// none when the text is no such form.
bool UserById(const std::u16string& text, std::vector<CZyVrelID>& ids) {
  const CZyVrelID id(text);
  std::u16string back;
  id.AsWstring(back);
  if (!id.IsValid() || back.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::towupper(text[i]) != back[i]) return false;
  ids.push_back(id);
  return true;
}

// Whether the export folder takes files: 0, or the errno that says why not.
int FolderProblem(const std::u16string& directory) {
  const std::string path = zy::ToU8(directory);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(path.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

// One line for an export folder that cannot take the messages, with the hint the failure report
// gives for a folder that is not there.
void ReportFolder(const std::u16string& directory, int error) {
  const HRESULT hr = error == ENOENT || error == ENOTDIR ? E_ZYMAL_NOT_FOUND : HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  Print(u"Export failed: %s: %S (%s). Destination directory specified may not be accessible.\n", Shown(directory).c_str(),
        std::strerror(error), Literal(hr).c_str());
}

// A machine fault ends the run as the catch-all does, its text written without the C library.
extern "C" void OnMachineFault(int) {
  static const char kText[] = "Exception caught - exiting.\n";
  const ssize_t written = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
  (void)written;
  ::_exit(kExitCaught);
}

void CatchMachineFaults() {
  // Its own stack, so that a fault of an overflowing stack still gets its line.
  static char altStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnMachineFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(signal, &action, nullptr);
}

// Thrown for "-u" or "-i" without its value: ends the run through the catch-all.
struct MissingFilter {};

void ParseArguments(const std::vector<std::u16string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"-v") {
      g_state.verbose = true;
    } else if (args[i] == u"-u") {
      if (i + 1 >= args.size()) throw MissingFilter{};
      g_state.filter = args[++i];
    } else if (args[i] == u"-i") {
      if (i + 1 >= args.size()) throw MissingFilter{};
      g_state.idFilter = args[++i];
    } else {
      g_state.directory = args[i];
    }
  }
}

HRESULT QueryUserIds(std::vector<CZyVrelID>& ids, const std::u16string& filter) {
  CZyDbHelper db;
  HRESULT hr = db.Connect(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  ZyRecordsetPtr rows;
  LONG count = 0;
  if (filter.empty()) {
    hr = db.ExecuteQuery(u"SELECT ObjectId FROM vw_Subscriber", rows, &count);
  } else {
    // The filter is a value, never part of the query's text.
    db.ClearParameters();
    hr = db.AddStringParameter(filter.c_str(), nullptr);
    if (SUCCEEDED(hr)) hr = db.ExecuteQuery(u"SELECT ObjectId, alias FROM vw_Subscriber WHERE alias = ?", rows, &count);
  }
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    rows.reset();
    return hr;
  }
  // The server compares text without regard to case or trailing blanks, so "bob" also finds
  // "bob ": where the filter is some user's alias exactly, that user alone is exported.
  std::vector<CZyVrelID> exact;
  for (LONG n = 0; n < count && rows && !rows->IsEOF(); ++n) {
    CQeVariant value = GetFieldValue(rows, u"ObjectId");
    ids.emplace_back(value);
    if (!filter.empty()) {
      CQeVariant alias = GetFieldValue(rows, u"alias");
      if (alias.vt == VT_BSTR && alias.bstrVal != nullptr && filter == alias.bstrVal) exact.emplace_back(value);
    }
    rows->MoveNext();
  }
  if (!exact.empty()) ids = std::move(exact);
  rows.reset();
  db.Disconnect();
  return S_OK;
}

// A file name made of the alias must stay a name inside the export folder.
bool UsableInFileName(const std::u16string& alias) {
  return alias.find(u'/') == std::u16string::npos && alias.find(u'\0') == std::u16string::npos;
}

// The session's primary mailbox is the first one flagged primary after it put one of them first;
// the export takes that one alone. Any other mailbox flagged primary is named, since its messages are
// not exported. True when there is one.
bool NameOtherPrimaries(CZyJovSession& session, CZyJovMailbox& exported, const std::u16string& alias) {
  std::vector<CZyJovMailbox*> mailboxes;
  if (FAILED(session.GetMailboxes(mailboxes))) return false;
  bool any = false;
  for (CZyJovMailbox* other : mailboxes) {
    if (other == nullptr || other == &exported || !other->IsPrimary()) continue;
    std::u16string otherText, exportedText;
    other->ToString(otherText);
    exported.ToString(exportedText);
    Print(u"Warning: user %s has more than one primary mailbox: %s is not exported, only %s.\n", Shown(alias).c_str(),
          Shown(otherText).c_str(), Shown(exportedText).c_str());
    any = true;
  }
  return any;
}

// `folderError`: a save failed because the export folder no longer takes files (the errno that
// says why); the run stops.
HRESULT ExportUserInbox(const CZyVrelID& userId, const std::u16string& directory, int& folderError) {
  std::vector<CZyVrelSubscriber> records;
  HRESULT hr = CZyVrelDataAccess::FindSubscriberByObjectId(userId, records);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (records.size() != 1) return E_JOV_UNEXPECTED_VALUE;
  CZyVrelSubscriber& subscriber = records.front();
  const std::u16string alias = subscriber.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS);
  if (g_state.verbose) Print(u"Exporting messages for subscriber %s...\n", Shown(alias).c_str());
  if (!UsableInFileName(alias)) {
    EXPORT_FAILED(E_INVALIDARG);
    return E_INVALIDARG;
  }

  CZyJovSessionFactory* factory = nullptr;
  hr = CZyJovSessionFactory::GetInstance(&factory);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (factory == nullptr) return E_JOV_UNEXPECTED_VALUE;
  CZyJovSession* session = nullptr;
  hr = factory->CreateSession(subscriber, &session);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (session == nullptr) return E_JOV_UNEXPECTED_VALUE;
  CZyJovMailbox* mailbox = nullptr;
  hr = session->GetPrimaryMailbox(&mailbox);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (mailbox == nullptr) return E_JOV_UNEXPECTED_VALUE;
  const bool otherPrimary = NameOtherPrimaries(*session, *mailbox, alias);
  CZyJovFolder* folder = nullptr;
  hr = mailbox->GetFolder(CZyJovMailbox::INBOX, &folder);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (folder == nullptr) return E_JOV_UNEXPECTED_VALUE;

  CZyJovMessageSet set;
  HRESULT result = folder->GetMessages(set);
  if (FAILED(result)) {
    EXPORT_FAILED(result);
    return result;
  }
  while (CZyJovServerMessage* message = set.Next()) {
    const CZyVrelID id = message->GetID();
    std::u16string idText;
    id.AsWstring(idText);
    // An empty directory has no last character: out_of_range, which ends the run.
    std::u16string path = directory;
    if (directory.at(directory.size() - 1) != u'/') path += u'/';
    path += alias + u"_" + idText.substr(1, idText.size() - 2) + u".eml";
    if (g_state.verbose) Print(u"\t%s\n", Shown(path).c_str());

    auto* stored = dynamic_cast<CZyJovKelpServerMessage*>(message);
    if (stored == nullptr) return E_JOV_UNEXPECTED_VALUE;
    g_state.wroteAny = true;
    hr = stored->SaveToFile(path);
    if (FAILED(hr)) {
      // Every later message would fail the same way: one line for the folder instead of one a message.
      if ((folderError = FolderProblem(directory)) != 0) return hr;
      Print(u"Warning: unable to export message %s for user %s: %s.\nContinuing with other messages...\n", idText.c_str(),
            Shown(alias).c_str(), Shown(SaveFailure(hr)).c_str());
      result = hr;
    }
  }
  // The other primary mailbox's messages are missing from the export: the user is not exported whole.
  if (otherPrimary && SUCCEEDED(result)) result = E_JOV_UNEXPECTED_VALUE;
  return result;
}

// The messages are saved through the system's cache (a sync per file cost more than the rest of
// the export); one sync of the folder's file system makes them all durable before success is
// reported. A folder that cannot be opened holds no saved message. A run that saved nothing has
// nothing to make durable: it would only wait for what other programs wrote.
bool SyncFolder(const std::u16string& directory) {
  if (!g_state.wroteAny) return true;
  const zy::UniqueFd fd(::open(zy::ToU8(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return true;
  const bool synced = ::syncfs(fd.get()) == 0;
  const int error = errno;
  if (!synced)
    Print(u"Warning: unable to flush the exported messages in %s to disk: %s.\n", Shown(directory).c_str(),
          zy::ToU16(std::strerror(error)).c_str());
  return synced;
}

// Where this process's diagnostic files go, for an end by SIGTERM: noted once, before the flag that
// lets the handler read them (the handler may run on any thread).
qelog::OwnDiagnosticFiles g_diagnosticFiles;
std::atomic<bool> g_diagnosticFilesKnown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Called as the program starts, before any library could open a diagnostic file of this process's:
// the logger has its folder from its settings as it loads, and names each file with the process id.
void NoteDiagnosticFiles() {
  if (qelog::NoteOwnDiagnosticFiles(g_diagnosticFiles)) g_diagnosticFilesKnown.store(true, std::memory_order_release);
}

// SIGTERM (the end of the launcher or of the run's life pipe, or a kill by hand) ends the program as
// the signal does, after the tidy a normal end makes: a diagnostic file that tells nothing goes.
extern "C" void OnTerminate(int signal) {
  if (g_diagnosticFilesKnown.load(std::memory_order_acquire)) qelog::RemoveQuietDiagnosticFiles(g_diagnosticFiles);
  ::raise(signal);  // the handler is reset and the signal not held back: it ends the process here
}

// Whatever its starter left ignored or blocked, SIGTERM ends the program: it is how the end of its
// launcher or run reaches it.
void EndOnSigterm() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
}

int Run(const std::vector<std::u16string>& args) {
  try {
    g_QeLogger.StartBackgroundThread();
    ParseArguments(args);
    // A folder that cannot take the messages fails at once, before any user is looked at.
    if (!g_state.directory.empty()) {
      if (const int error = FolderProblem(g_state.directory); error != 0) {
        ReportFolder(g_state.directory, error);
        return kExitSomeFailed;
      }
    }
    Print(u"\nZEM Message Export Utility\n==========================\n");
    std::vector<CZyVrelID> ids;
    int failed = 0;
    if (!g_state.idFilter.empty()) {
      if (!UserById(g_state.idFilter, ids)) {
        Print(u"Export failed: \"%s\" is no object id.\n", Shown(g_state.idFilter).c_str());
        ++failed;
      }
    } else {
      HRESULT hr = QueryUserIds(ids, g_state.filter);
      if (FAILED(hr)) {
        EXPORT_FAILED(hr);
        return kExitQueryFailed;
      }
    }
    Print(u"Found %d subscribers on local system, ", static_cast<int>(ids.size()));
    Print(u"exporting all messages to: %s...\n", Shown(g_state.directory).c_str());
    // The user asked for is not there: nothing of theirs is exported, which is no success.
    if (g_state.idFilter.empty() && !g_state.filter.empty() && ids.empty()) {
      Print(u"Export failed: no subscriber on local system has the alias \"%s\".\n", Shown(g_state.filter).c_str());
      ++failed;
    }
    for (const CZyVrelID& id : ids) {
      int folderError = 0;
      if (FAILED(ExportUserInbox(id, g_state.directory, folderError))) ++failed;
      if (folderError != 0) {
        ReportFolder(g_state.directory, folderError);
        break;
      }
    }
    if (!SyncFolder(g_state.directory)) ++failed;
    if (failed == 0) {
      Print(u"Export completed successfully.\n\n");
      return 0;
    }
    Print(u"Export completed - some errors detected, see logs.\n\n");
    return kExitSomeFailed;
  } catch (...) {
    Print(u"Exception caught - exiting.\n");
    return kExitCaught;
  }
}

// Started by its launcher (which names itself in ZY_EXPORT_LAUNCHER), the program ends with it: an
// export left without its launcher would go on writing into a work folder that may be another
// run's by then.
void EndWithLauncher() {
  const char* launcher = std::getenv("ZY_EXPORT_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Gone before the line above took effect.
  if (std::to_string(::getppid()) != launcher) ::raise(SIGTERM);
}

// Started by a run of the main program, which names in ZY_EXPORT_LIFE_PIPE the descriptor of a pipe
// whose other end it alone holds, the program ends when that run does (killed, out of memory): the
// pipe ends then. A descriptor no run named is not looked at, whatever it is.
void EndWithRun() {
  const char* named = std::getenv("ZY_EXPORT_LIFE_PIPE");
  if (named == nullptr || *named == '\0') return;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(named, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 3 || fd > INT_MAX) return;
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int life = static_cast<int>(fd);
  ::fcntl(life, F_SETFD, FD_CLOEXEC);
  // Nothing is written to the pipe: it ends, or it stays quiet for the whole run. Its end is signalled
  // by the kernel itself (SIGTERM, as the launcher's end is), so no thread of ours waits for it.
  const int flags = ::fcntl(life, F_GETFL);
  if (flags < 0 || ::fcntl(life, F_SETOWN, ::getpid()) != 0 || ::fcntl(life, F_SETSIG, SIGTERM) != 0 ||
      ::fcntl(life, F_SETFL, flags | O_ASYNC) != 0)
    return;
  // A pipe that ended before its signal was set up gives none: look once.
  pollfd watched{life, POLLIN, 0};
  if (::poll(&watched, 1, 0) > 0) ::raise(SIGTERM);
}

// Writes the whole text to `fd` with system calls alone.
void Say(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

enum class Asked { kRun, kHelp, kUsageError, kNoValue };

// What the command line asks for: the usage ("--help" anywhere a value is not expected), a usage
// error (no arguments, or "-i" with an empty id, which would be taken for none and export every
// user), "-u" or "-i" without its value (which ends the run as the catch-all does), or a run.
Asked WhatIsAsked(int argc, char** argv) {
  if (argc < 2) return Asked::kUsageError;
  bool emptyId = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help") return Asked::kHelp;
    if (arg != "-u" && arg != "-i") continue;
    if (i + 1 >= argc) return Asked::kNoValue;
    ++i;
    if (arg == "-i") emptyId = *argv[i] == '\0';
  }
  return emptyId ? Asked::kUsageError : Asked::kRun;
}

void SayUsage(int fd, int argc, char** argv) {
  Say(fd, "usage: ");
  Say(fd, argc > 0 ? argv[0] : "JovExport");
  Say(fd, " [-v] [-u subalias] <directory>\n");
}

// The command line is answered, and the machine root looked at, before any library starts: the
// libraries keep everything under the machine root (ZY_MACHINE_ROOT), which a root that is not there
// (a typing error) cannot hold, and the usage needs none. Only system calls here (no allocation, no
// stdio): nothing else has started yet.
void AnswerFirst(int argc, char** argv, char** envp) {
  const Asked asked = WhatIsAsked(argc, argv);
  if (asked == Asked::kNoValue) {
    // The catch-all's line and exit code, as its callers read them; the usage beside it on standard
    // error, for the one who typed it.
    Say(STDOUT_FILENO, "Exception caught - exiting.\n");
    SayUsage(STDERR_FILENO, argc, argv);
    ::_exit(kExitCaught);
  }
  if (asked != Asked::kRun) {
    // The usage goes to standard output, as its callers have always read it, also for a usage error.
    SayUsage(STDOUT_FILENO, argc, argv);
    ::_exit(asked == Asked::kHelp ? 0 : kExitUsage);
  }
  constexpr std::string_view kName = "ZY_MACHINE_ROOT=";
  const char* root = nullptr;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e)
    if (std::string_view(*e).starts_with(kName)) root = *e + kName.size();
  if (root == nullptr || *root == '\0') {
    Say(STDOUT_FILENO, "Export failed: ZY_MACHINE_ROOT is not set: no machine root to work in.\n");
    ::_exit(kExitNoMachine);
  }
  struct stat st {};
  if (::stat(root, &st) == 0 && S_ISDIR(st.st_mode)) return;
  Say(STDOUT_FILENO, "Export failed: the machine root ");
  Say(STDOUT_FILENO, root);
  Say(STDOUT_FILENO, " (ZY_MACHINE_ROOT) is not a folder.\n");
  ::_exit(kExitNoMachine);
}
// Run before the initialisation of every library the program loads.
[[gnu::section(".preinit_array"), gnu::used]] void (*const kAnswerFirst)(int, char**, char**) = AnswerFirst;

}  // namespace

int main(int argc, char** argv) {
  // Held back until the handler knows this process's diagnostic files: a SIGTERM at any moment then
  // leaves none that tells nothing.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  // Every file the logger makes for this process carries its id: two exports started in one second
  // never share one, and each knows its own.
  g_QeLogger.SetFileNamesWithProcessID(TRUE);
  NoteDiagnosticFiles();
  EndOnSigterm();
  EndWithLauncher();
  EndWithRun();
  // Each line reaches the reader as it is printed, also when the process ends by a fault.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  CatchMachineFaults();
  // Each message grows and shrinks the heap by a few hundred KB. Handing that back to the system
  // every time (trimming the heap, unmapping large blocks) flushes the TLB of every thread of the
  // process, which measured at well over half of the program's processor time. Freed memory stays
  // for the next message instead.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  std::vector<std::u16string> args;
  // A byte of no valid UTF-8 in an argument is carried, not replaced: a line shows it as the byte, and
  // an alias is looked up as given.
  for (int i = 0; i < argc; ++i) args.push_back(zy::ToU16KeepingBytes(argv[i]));
  const int code = Run(args);
  std::fflush(stdout);
  // The logger's thread ends before the libraries' state goes.
  g_QeLogger.StopBackgroundThread();
  // The credential store opened a diagnostic file whether anything was traced or not.
  qelog::RemoveEmptyDiagnosticFile();
  return code;
}
