#include "main/run/orvane_messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "main/run/call_external_app.h"
#include "main/run/data.h"
#include "main/run/disk_sync.h"
#include "main/run/eml_reader.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/vbrt.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/process.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace modOrvaneMessages {
namespace {

constexpr const char* kModule = "Module modOrvaneMessages";

std::unique_ptr<BackupDatabase> g_dbMessages;
std::string g_dbMessagesPath;

void SystemSleep(uint32_t milliseconds) { Sleep(milliseconds); }
FilePause g_filePause = SystemSleep;

void Log(frmMain& form, const std::string& text) { modLogging::LogMessage(form, text, true, true, false, false); }

void Pause(frmMain&, uint32_t milliseconds) { g_filePause(milliseconds); }

// Trim of the program's runtime: blanks only.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

int32_t Setting(const char* name, int32_t def) {
  const int32_t v = RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, name, def);
  return v > 0 ? v : def;
}

[[noreturn]] void ThrowFs(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) throw RunFailure(kErrFileNotFound, "File not found");
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted || ec == std::errc::read_only_file_system)
    throw RunFailure(kErrPermissionDenied, "Permission denied");
  throw RunFailure(kErrPathNotFound, "Path not found: " + ec.message());
}

// Deletes a file whatever its attributes (the file system decides, not the read-only bit).
void ForceDelete(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) ThrowFs(ec);
}

// Deletes a file as a delete without force does: a read-only file stays.
void PlainDelete(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) throw RunFailure(kErrPermissionDenied, "Permission denied");
  ForceDelete(path);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// What the export has written so far: each file of the work folder and its diagnostics file, with
// their sizes and times. It changes whenever the export writes.
std::string WrittenSoFar(const std::string& workFolder, const std::string& diagFile) {
  std::string out;
  auto add = [&](const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return;
    out += p.filename().string() + '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + '\n';
  };
  std::error_code ec;
  for (fs::directory_iterator it(workFolder, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
  add(diagFile);
  return out;
}

// The files of a folder (no subfolders), in name order: a stable order for every run.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) ThrowFs(ec);
  for (const auto& e : it) {
    std::error_code fec;
    if (e.is_regular_file(fec)) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Everything the export left in the work folder but subfolders, deleted whatever its attributes: a
// message the backup skipped (a secure one among them) must not stay behind in plain text.
void ClearWorkFolder(StepGuard& g, const std::string& folder) {
  std::vector<std::string> left;
  g.Do([&] {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) ThrowFs(ec);
    for (const auto& e : it) {
      std::error_code fec;
      if (!e.is_directory(fec) || e.is_symlink(fec)) left.push_back(e.path().string());
    }
  });
  for (const std::string& f : left) g.Do([&] { ForceDelete(f); });
}

// The work folder and the export's diagnostics file are the program folder's, shared by every run
// started from it (the servers of several machine roots on one host): each user's export holds them
// alone, from the emptying of the work folder to the storing of its last file, by a lock file that a
// run of another server waits for. The export's launcher and its program inherit the hold, so the
// folder is free only once the run and every process of its export have ended: a run killed while
// its export runs leaves no export behind that writes into the next run's folder (the program ends
// itself when it sees its run gone, and ends with its launcher; one that cannot end at once, stopped,
// keeps the next run waiting until it has). Where no lock
// can be had, there is no turn: the caller leaves the shared folder alone.
class WorkFolderTurn {
 public:
  WorkFolderTurn(frmMain& form, const std::string& lockPath, const std::string& workFolder) {
    constexpr int kOpen = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;  // no link followed, no FIFO waited on
    zy::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | kOpen, 0644));
    // A lock file another account made: a lock needs no right to write it.
    if (!fd && (errno == EACCES || errno == EPERM || errno == EROFS)) fd.reset(::open(lockPath.c_str(), O_RDONLY | kOpen));
    if (!fd) {
      failure_ = errno == ELOOP ? "it is a symbolic link" : errno == EISDIR ? "it is a folder" : std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      failure_ = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a plain file";
      return;
    }
    bool said = false;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        failure_ = std::string("its file system does not lock files (") + std::strerror(errno) + ")";
        return;
      }
      if (!said) {
        Log(form, "        Waiting for the work folder " + ShownText(workFolder) +
                      ": the export of another run is using it");
        said = true;
      }
      Module1::DoEvents(form);  // a stop signal, or the user's exit, ends the wait
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fd_ = std::move(fd);
  }

  bool held() const { return static_cast<bool>(fd_); }
  // Why there is no turn.
  const std::string& failure() const { return failure_; }
  // Passed on to the export, whose processes hold the turn as long as they live.
  int descriptor() const { return fd_.get(); }

 private:
  zy::UniqueFd fd_;
  std::string failure_;
};

// The command as it would be typed, for the log: the script and the work folder quoted.
std::string CommandText(const std::vector<std::string>& argv) {
  std::string text = "\"" + ShownText(argv[0]) + "\" " + ShownText(argv[1]) + " \"" + ShownText(argv[2]) + "\"";
  for (size_t i = 3; i < argv.size(); ++i) text += " " + ShownText(argv[i]);
  return text;
}

}  // namespace

BackupDatabase* dbMessages() { return g_dbMessages.get(); }
void CloseMessageFile() {
  if (!g_dbMessages) return;
  auto db = std::move(g_dbMessages);
  db->Close();
  DiskSync::SyncFileAndFolder(g_dbMessagesPath);
}

FilePause SetFilePause(FilePause pause) {
  FilePause old = g_filePause;
  g_filePause = pause ? pause : SystemSleep;
  return old;
}

void StartNewMessageFile(frmMain& form) {
  StepGuard g(form, "StartNewMessageFile", FailureMarker::Error, kModule);
  if (!g.Do([&] { Log(form, "    Generating new message backup file"); })) return;
  std::string folder;
  if (!g.Do([&] {
        const size_t slash = form.strMessageDBPath.find_last_of('/');
        if (slash == std::string::npos) throw RunFailure(kErrPathNotFound, "Path not found");
        folder = form.strMessageDBPath.substr(0, slash);
      }))
    return;
  try {
    CloseMessageFile();
  } catch (const RunFailure& f) {
    // The messages stored so far may not be on the disk: say so, then go on in a new file.
    Log(form, "(error) the message backup file " + ShownText(g_dbMessagesPath) + " could not be closed: " + ErrorText(f.error()));
  }
  Pause(form, 1000);
  std::string path;
  if (!g.Do([&] {
        path = folder + "/OrvaneMessage_Backup_" + TimeStamp(LocalNow()) + ".MDB";
        form.strMessageDBPath = path;
      }))
    return;
  if (!g.Do([&] {
        if (Exists(path)) ForceDelete(path);
      }))
    return;
  const std::string templ = form.app.folder + "/" + kTemplateName;
  if (!Exists(templ)) {
    Module1::ReportError(form, "Can't find the empty messages MDB file - try reinstalling PELVAST Export.", false);
    return;
  }
  if (!g.Do([&] {
        std::error_code ec;
        fs::copy_file(templ, path, fs::copy_options::overwrite_existing, ec);
        if (ec) ThrowFs(ec);
        // The template may be installed read-only; its copy must be writable.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
      }))
    return;
  if (!g.Do([&] { Log(form, "    New message file location=" + ShownText(path)); })) return;
  Pause(form, 100);
  try {
    g_dbMessages = BackupDatabase::Open(path);
    g_dbMessagesPath = path;
    // The last file stays open after the step; close it at the program's end, before the engine's
    // own state made by this first open is torn down.
    static const bool closedAtExit = [] {
      std::atexit([] {
        try {
          CloseMessageFile();
        } catch (const RunFailure&) {
        }
      });
      return true;
    }();
    (void)closedAtExit;
  } catch (const RunFailure& f) {
    const std::string text = "Could not connect to messages MDB database - exiting";
    Module1::ReportError(form, text, false);
    Module1::LogCause(form, ShownText(path) + ": " + ErrorText(f.error()));
    // A silent run shows no message box: leave the reason in the log and the event log.
    if (form.bSilentMode) Module1::EndRunOnFailure(form, text, kExitBackupDatabaseFailed);
    Module1::ExitApplication(form, kExitBackupDatabaseFailed);
  }
}

std::string strFetchAliasFromAddress_ZEM(frmMain& form, const std::string& address) {
  StepGuard g(form, "strFetchAliasFromAddress_ZEM", FailureMarker::Error, kModule);
  std::string result;
  g.Do([&] {
    // Counted in the program's characters (UTF-16 units).
    const std::u16string a = ToU16KeepingBytes(address);
    if (a.size() < 4) return;
    const size_t at = a.find(u'@');
    if (at != std::u16string::npos && at >= 2) result = ToU8KeepingBytes(a.substr(0, at));
  });
  return result;
}

namespace {

// One user's messages in the work folder, stored one by one.
class MessagePacker {
 public:
  MessagePacker(frmMain& form, StepGuard& g, std::string alias, std::string objectId)
      : form_(form), g_(g), alias_(std::move(alias)), objectId_(std::move(objectId)),
        limit_(Setting(kRowLimitValue, kDefaultRowLimit)) {}

  void Run(const std::vector<std::string>& files) {
    g_.Do([&] { OpenTarget(); });
    for (const std::string& file : files) StoreOne(file);
    try {
      if (target_) target_->Close();
    } catch (...) {
    }
    target_.reset();
    reader_.reset();
  }

 private:
  void OpenTarget() {
    if (dbMessages() == nullptr) throw RunFailure(91, "Object variable or With block variable not set");
    target_ = dbMessages()->OpenRecordset("Messages");
  }
  TargetTable& Target() {
    if (!target_) throw RunFailure(91, "Object variable or With block variable not set");
    return *target_;
  }

  void StoreOne(const std::string& file) {
    if (!reader_) reader_.emplace();
    EmlReader& reader = *reader_;
    int loaded = 0;
    g_.Do([&] { loaded = reader.Load(file); });
    if (loaded != 1) {
      Log(form_, "(error) pulling properties from EML file:" + ShownText(file) + ", err=" + ShownText(ToU8(reader.ErrorText())));
      Discard(file);
      return;
    }
    const std::string subject = ToU8KeepingBytes(reader.Subject());
    Log(form_, "           Subject=" + ShownText(subject));
    // A field the message lacks is the reader's "not found": passed over without a line.
    const auto field = [&](const char* name) -> std::optional<std::string> {
      const auto v = reader.HeaderField(name);
      if (!v) return std::nullopt;
      return ToU8KeepingBytes(*v);
    };
    const auto secure = field("X-QuorvelOrvane-Secure");
    if (secure && Trim(*secure) == "1") {
      Log(form_, "            Message marked secure - skipping it in the backup.");
      Discard(file);  // its plain text goes with the skip
      return;
    }

    g_.Do([&] { Target().AddNew(); });
    const std::string from = ToU8KeepingBytes(reader.FromAddress());
    g_.Do([&] { Target().SetValue("FromAddress", Var::Text(from)); });
    const std::string fromAlias = strFetchAliasFromAddress_ZEM(form_, from);
    g_.Do([&] { Target().SetValue("FromAlias", Var::Text(fromAlias)); });
    g_.Do([&] { Target().SetValue("ToSubscriberObjectID", Var::Text(objectId_)); });
    g_.Do([&] { Target().SetValue("ToAlias", Var::Text(alias_)); });
    if (const auto date = reader.Date()) g_.Do([&] { Target().SetValue("ArrivalTime", Var::Date(*date)); });
    g_.Do([&] { Target().SetValue("Subject", Var::Text(subject)); });
    if (const auto ani = field("X-QuorvelOrvane-CallerAni")) g_.Do([&] { Target().SetValue("CallerANI", Var::Text(*ani)); });
    const auto sensitivity = field("Sensitivity");
    g_.Do([&] { Target().SetValue("SensitivityPrivate", Var::Bool(sensitivity && *sensitivity != "None")); });
    const auto importance = field("Importance");
    g_.Do([&] { Target().SetValue("PriorityUrgent", Var::Bool(importance && *importance == "High")); });
    const auto status = field("X-QuorvelOrvane-Status");
    g_.Do([&] { Target().SetValue("Read", Var::Bool(status && *status != "NEW")); });

    // The archive is made in memory and goes straight into the row: no zip file is written and
    // read back. The message file goes only once its row is stored.
    std::vector<uint8_t>& archive = archive_;
    bool zipped = false;
    g_.Do([&] { zipped = Module1::bZipFileToMemory(form_, file, &archive); });
    if (!zipped) {
      g_.Do([&] { Target().CancelUpdate(); });
      Log(form_, "(error) zipping up EML file:" + ShownText(file) + " - message skipped.");
      Discard(file);
    } else {
      // A row without its message is no backup of it: a refused or failed pack (logged by the
      // packer) cancels the row, and the message file goes as every skipped one does.
      const int32_t errorsBefore = form_.log.lErrorCount;
      g_.Do([&] { Module1::PackBytes(form_, archive, target_.get(), "MessageAttachment"); });
      const bool packed = form_.log.lErrorCount == errorsBefore;
      if (!packed) {
        g_.Do([&] { Target().CancelUpdate(); });
        Log(form_, "(error) storing the zipped EML file:" + ShownText(file) + " failed - message skipped.");
        Discard(file);
      } else if (g_.Do([&] { Target().Update(); })) {
        g_.Do([&] { ForceDelete(file); });
      } else {
        // The row was not saved (its error line says so): the message goes all the same.
        try {
          Target().CancelUpdate();
        } catch (...) {
        }
        Discard(file);
      }
    }
    RollOverWhenFull();
  }

  // A message the backup skips goes as it is skipped (its error line, where it has one, is logged).
  void Discard(const std::string& file) {
    g_.Do([&] { ForceDelete(file); });
  }

  void RollOverWhenFull() {
    int32_t count = 0;
    if (!g_.Do([&] { count = Target().RecordCount(); })) return;
    if (count <= limit_) return;
    Log(form_, "    Messages in backup file exceeds " + std::to_string(limit_) + " - rolling to a new file");
    g_.Do([&] {
      Target().Close();
      target_.reset();
    });
    Pause(form_, 100);
    StartNewMessageFile(form_);
    Pause(form_, 100);
    g_.Do([&] { OpenTarget(); });
  }

  frmMain& form_;
  StepGuard& g_;
  std::string alias_;
  std::string objectId_;
  int32_t limit_;
  std::optional<EmlReader> reader_;
  std::unique_ptr<TargetTable> target_;
  std::vector<uint8_t> archive_;  // one buffer for every message of the user
};

}  // namespace

void ExportMessages(frmMain& form, std::string& alias, const std::string& objectId) {
  StepGuard g(form, "ExportMessages", FailureMarker::Error, kModule);
  if (alias.empty() || Trim(alias).empty()) {
    // An alias of blanks alone would start the export with an empty user.
    Log(form, "(error) empty alias string passed into ExportSubscriberMessages (subscriber ObjectID=" +
                  ShownText(objectId) + "): this user's messages are not backed up");
    return;
  }
  Log(form, "      Exporting messages for subscriber alias=" + ShownText(alias));
  // The export is asked for the alias as stored: blanks around it are part of it, and a trimmed one
  // would find no user (or another one) while the run went on as if the user had no messages.
  const std::string stored = alias;
  alias = Trim(alias);
  // Every line that says this user lost messages names the user.
  const std::string shown = ShownText(alias);
  g.About("subscriber alias=" + shown);
  // The export takes its arguments as an array, so blanks and the characters a command interpreter
  // reads as its own are plain text to it. What it cannot take: a "/" (the alias names the message
  // files, and would name a path), and a NUL (an argument ends there: the export would be asked for
  // another user).
  if (const size_t bad = stored.find_first_of(std::string_view("/\0", 2)); bad != std::string::npos) {
    Log(form, "(error) the alias \"" + shown + "\" of subscriber ObjectID=" + ShownText(objectId) + " holds " +
                  (stored[bad] == '/' ? "a \"/\", which would make a path of its message files' names"
                                      : "a NUL character, which no command line can pass") +
                  ": this user's messages are not backed up");
    return;
  }

  const std::string workFolder = form.app.folder + "/" + kWorkFolderName;
  const std::string lockPath = form.app.folder + "/" + kWorkFolderLockName;
  const WorkFolderTurn turn(form, lockPath, workFolder);
  if (!turn.held()) {
    // Unlocked, the folder could hold another run's messages while this one packs it.
    Log(form, "(error) the work folder's lock " + ShownText(lockPath) + " cannot be taken (" + turn.failure() +
                  "): the messages of subscriber alias=" + shown + " are not backed up");
    return;
  }
  const std::string exportFolder = form.app.folder + "/" + kExportFolderName;
  const std::string diagFile = exportFolder + "/" + kDiagFileName;
  g.Do([&] {
    std::error_code ec;
    if (!fs::is_directory(workFolder, ec)) {
      fs::create_directory(workFolder, ec);
      if (ec) ThrowFs(ec);
    }
  });
  g.Do([&] {
    if (Exists(diagFile)) ForceDelete(diagFile);
  });
  std::vector<std::string> leftovers;
  g.Do([&] { leftovers = FilesIn(workFolder); });
  for (const std::string& f : leftovers) g.Do([&] { PlainDelete(f); });

  // The script runs in the export folder (the process's own current directory stays as it is).
  std::vector<std::string> argv = {exportFolder + "/" + kExportScriptName, stored, workFolder};
  // An alias the directory keeps as no valid text (stray bytes, or replacement characters where its
  // text could not be read) is asked for by object id, which is plain text whatever the alias holds.
  if (std::u16string valid; !Utf8ToUtf16(stored, valid) || stored.find("\xEF\xBF\xBD") != std::string::npos)
    argv.push_back(objectId);
  Log(form, "        Calling JovExport: " + CommandText(argv));
  const int32_t timeoutSeconds = Setting(kExportTimeoutValue, kDefaultExportTimeoutSeconds);
  bool timedOut = false, stopped = false;
  std::optional<DWORD> exitCode;
  g.Do([&] {
    SpawnOptions options;
    options.workingDirectory = exportFolder;
    options.hidden = true;
    // The launcher and its export hold the turn as long as they live; the export is told of this
    // run's end by the end of a pipe whose other end the run alone holds.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw RunFailure(5, std::string("Invalid procedure call or argument (") + std::strerror(errno) + ")");
    const zy::UniqueFd starterRead(ends[0]);
    zy::UniqueFd starterWrite(ends[1]);
    options.pass = {{turn.descriptor(), kExportTurnFd}, {starterRead.get(), kExportStarterFd}};
    options.set = {std::string(kExportLifePipeVariable) + "=" + std::to_string(kExportStarterFd)};
    DWORD pid = 0;
    zy::UniqueHandle process(SpawnProcess(argv, options, &pid));
    if (!process) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) throw RunFailure(kErrFileNotFound, "File not found: " + argv[0]);
      throw RunFailure(5, "Invalid procedure call or argument (system error " + std::to_string(err) + ")");
    }
    // A hung export must not hold the run, but a large mailbox takes as long as it takes: the export
    // is ended only when it has written nothing (no new or growing file in the work folder, no
    // output) for the configured time.
    // A run asked to stop (SIGTERM, SIGHUP, SIGINT) ends its export at once rather than wait for it.
    const int64_t timeoutMs = std::min<int64_t>(int64_t{timeoutSeconds} * 1000, INT32_MAX);
    const auto end = modCallExternalApp::WaitWhileBusy(process.get(), static_cast<int32_t>(timeoutMs),
                                                       [&] { return WrittenSoFar(workFolder, diagFile); },
                                                       Module1::StopAsked);
    DWORD code = 0;
    if (end == modCallExternalApp::BusyWaitEnd::kStopped) {
      stopped = true;
      // Told as its run's end tells it: the life pipe ends, the export ends itself (its diagnostic
      // file that tells nothing goes with it) and its launcher removes the message it had begun. A
      // tree that has not ended within a few seconds (stopped, hung) is ended.
      starterWrite.reset();
      modCallExternalApp::AwaitTreeEnd(process.get(), kExportStopGraceMs);
    } else if (GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE) {
      timedOut = true;
      // The script's own children (the export program) go too, or they would go on writing into
      // the work folder of the next user.
      modCallExternalApp::EndProcessTree(process.get());
    } else if (GetExitCodeProcess(process.get(), &code)) {
      exitCode = code;
    }
  });
  if (timedOut) {
    Log(form, "(error) JovExport wrote nothing for " + std::to_string(timeoutSeconds) +
                  " seconds - it was stopped and the messages of subscriber alias=" + shown + " are skipped");
    ClearWorkFolder(g, workFolder);
    return;
  }
  if (stopped) {
    // Nothing of the ended export stays for the next run: its files (a message in plain text among
    // them) and its output. The line ends the run, through the stop it was asked for.
    ClearWorkFolder(g, workFolder);
    g.Do([&] {
      if (Exists(diagFile)) ForceDelete(diagFile);
    });
    Log(form, "(error) JovExport was ended as the run was asked to stop - the messages of subscriber alias=" + shown +
                  " are not backed up");
    Module1::DoEvents(form);
    return;
  }
  Log(form, "        JovExport call returned - checking for output");

  if (Exists(diagFile)) {
    g.Do([&] {
      std::ifstream in(diagFile, std::ios::binary);
      if (!in) throw RunFailure(kErrFileNotFound, "File not found");
      std::ostringstream text;
      text << in.rdbuf();
      // One logged line whose lines stay the export's lines.
      modLogging::LogMessageWithLines(form, "        JovExport output:", text.str());
    });
    g.Do([&] { ForceDelete(diagFile); });
  } else {
    Log(form, "        JovExport did not produce any diag output");
  }
  // A partly failed export still leaves the messages it wrote: they are stored, and the run says
  // that the user's backup is not whole.
  if (exitCode && *exitCode != 0)
    Log(form, "(error) JovExport ended with exit code " + std::to_string(*exitCode) + " for subscriber alias=" + shown);

  std::vector<std::string> files;
  if (!g.Do([&] { files = FilesIn(workFolder); }) || files.empty()) {
    Log(form, "        no messages for this subscriber");
    ClearWorkFolder(g, workFolder);
    return;
  }
  Log(form, "        " + std::to_string(files.size()) + " messages exported for this subscriber - packing into database");
  // Each file goes as it is stored or skipped: the folder is empty again when the packer is done.
  MessagePacker(form, g, alias, objectId).Run(files);
}

}  // namespace modOrvaneMessages

}  // namespace zy::mainrun
