// The engine's settings (read once, from the "QeLogMgr" key), the output folder, made file names,
// the announcement of a new diagnostic file and the free-space test.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/qevariantarray.h"
#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/logger_program_name.h"
#include "diagnostics/logger/logger_registry.h"
#include "diagnostics/logger/logmgr_text.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/base/wcstr.h"
#include "platform/os/publish_file.h"

namespace {

bool Exists(const std::u16string& path) {
  struct stat st{};
  return ::lstat(zy::ToU8(path).c_str(), &st) == 0;
}

}  // namespace

CQeLogMgr::SharedText::~SharedText() = default;

void CQeLogMgr::SharedText::Set(std::u16string_view text) {
  value_.assign(text);
  if (handed_) retired_.push_back(std::move(handed_));  // a caller may still read it
}

const WCHAR* CQeLogMgr::SharedText::Handout() {
  if (!handed_) {
    handed_ = zy::UniqueBstr::Copy(value_);
    if (!handed_) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  return handed_.get();
}

void CQeLogMgr::LoadSettings() {
  CQeAutoLock engine(this, TRUE);
  appName_.Set(zy::ToU16(qelog::LoggerProgramName()));
  qelog::RegKey key;
  const bool open = key.Create(qelog::kSettingsKey) == ERROR_SUCCESS;
  std::u16string path;
  if (open) path = key.ReadString(u"Output Path").value_or(u"");
  SetOutputPath(path.c_str());
  if (open) {
    if (auto v = key.ReadDword(u"Max Statements Per Diagnostic File")) maxStatements_ = *v;
    if (auto v = key.ReadDword(u"Max Diagnostic Megabytes Saved")) budget_ = static_cast<ULONGLONG>(*v) * 1000000u;
    if (auto v = key.ReadDword(u"Min Statements Per Diagnostic File")) minStatements_ = *v;
    else key.WriteDword(u"Min Statements Per Diagnostic File", minStatements_);
    if (auto v = key.ReadDword(u"Max Background Sleep Seconds")) maxSleepSeconds_ = *v;
    else key.WriteDword(u"Max Background Sleep Seconds", maxSleepSeconds_);
    if (auto v = key.ReadDword(u"Suppress Logging On Disk Full")) suppressOnDiskFull_.store(*v != 0);
    else key.WriteDword(u"Suppress Logging On Disk Full", 0);
    if (auto v = key.ReadDword(u"File Names With Process ID")) processIdInNames_ = *v != 0;
  }
  FetchDiagnosticGrid(nullptr, nullptr);
}

HRESULT CQeLogMgr::SetOutputPath(const WCHAR* path) {
  CQeAutoLock engine(this, TRUE);
  std::u16string folder = path != nullptr ? path : u"";
  if (::mkdir(zy::ToU8(folder).c_str(), 0777) != 0 && errno != EEXIST) {
    // "Logs" in the current folder is made with the first file opened in it (LogFile), so that a
    // process that writes nothing leaves no folder behind: here it is only known to be possible.
    struct stat st {};
    const bool usable = ::stat("Logs", &st) == 0 ? S_ISDIR(st.st_mode) : ::access(".", W_OK | X_OK) == 0;
    folder = usable ? u"Logs" : u".";
  }
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  outputFolder_.Set(folder);
  driveRoot_ = zy::ToU8(folder);
  return S_OK;
}

std::u16string CQeLogMgr::MakeFileName(const char16_t* prefix, const std::u16string& previous) {
  const auto differs = [&previous](const std::u16string& name) {
    return zy::WcsICmp(name.c_str(), previous.c_str()) != 0;
  };
  std::u16string name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    name = outputFolder_.Value() + prefix + u"_" + appName_.Value() + u"_";
    if (processIdInNames_) name += zy::ToU16(std::to_string(::getpid())) + u"_";
    const qelog::Clock now = qelog::Now();
    std::string stamp;
    qelog::AppendNumber(stamp, now.local.wYear);
    qelog::AppendTwo(stamp, now.local.wMonth);
    qelog::AppendTwo(stamp, now.local.wDay);
    stamp.push_back('_');
    qelog::AppendTwo(stamp, now.local.wHour);
    qelog::AppendTwo(stamp, now.local.wMinute);
    qelog::AppendTwo(stamp, now.local.wSecond);
    name += zy::ToU16(stamp);
    if (differs(name + u".txt") && !Exists(name + u".txt")) return name + u".txt";
  }
  // A second name in the same second: a numbered name after it, never the file just written.
  for (int n = 1;; ++n) {
    const std::u16string numbered = name + u"_" + zy::ToU16(std::to_string(n)) + u".txt";
    if (differs(numbered) && !Exists(numbered)) return numbered;
  }
}

void CQeLogMgr::AnnounceNewDiagnosticFile() {
  const std::u16string file = diagFileName_.Value();
  if (eventOnNewFiles_) {
    CQeBstrArray strings;
    strings.Add(appName_.Value().c_str());
    strings.Add(file.c_str());
    LogApplicationEvent(4, u"QuorvelOrvane_LogMgr", 2, 1004, strings.GetVariant());
  }
  if (recordNewFiles_) {
    qelog::RegKey key;
    if (key.Create(std::u16string(qelog::kProcessKey) + u"\\" + appName_.Value()) != ERROR_SUCCESS) return;
    if (auto current = key.ReadString(u"CurrentLogFile")) key.WriteString(u"PreviousLogFile", *current);
    key.WriteString(u"CurrentLogFile", file);
  }
}

// The file in use, renamed: no new file, so no announcement and the previous file stays recorded;
// the record of the current one follows it, unless another process of the name recorded its own since.
void CQeLogMgr::RecordRenamedDiagnosticFile(const std::u16string& old, const std::u16string& path) {
  if (!recordNewFiles_) return;
  qelog::RegKey key;
  if (key.Create(std::u16string(qelog::kProcessKey) + u"\\" + appName_.Value()) != ERROR_SUCCESS) return;
  if (auto current = key.ReadString(u"CurrentLogFile"); current && *current != old) return;
  key.WriteString(u"CurrentLogFile", path);
}

HRESULT CQeLogMgr::TestFreeSpace(ULONG threshold) {
  std::string root;
  {
    CQeAutoLock engine(this, TRUE);
    root = driveRoot_;
  }
  ULONGLONG freeUnits = 0;
  DWORD bytesPerUnit = 0;
  if (!qelog::FreeSpace(root, &freeUnits, &bytesPerUnit) || bytesPerUnit == 0) return E_FAIL;
  return freeUnits > threshold / bytesPerUnit ? S_OK : E_FAIL;
}

ULONGLONG CQeLogMgr::DiagnosticBudget() {
  CQeAutoLock engine(this, TRUE);
  return budget_;
}

#define QE_SETTER(Name, field, Type, expr) \
  HRESULT CQeLogMgr::Name(Type value) {    \
    CQeAutoLock engine(this, TRUE);        \
    field = expr;                          \
    return S_OK;                           \
  }
QE_SETTER(SetEnabled, enabled_, BOOL, value)
QE_SETTER(SetOpenDiagNotifyEvent, notifyEvent_, HANDLE, value)
QE_SETTER(SetHoldOntoPrevDiagFiles, holdPrevious_, BOOL, value)
QE_SETTER(SetMaxStatementsPerDiagFile, maxStatements_, ULONG, value)
QE_SETTER(SetWriteDiagStatusLine, diagStatusLines_, BOOL, value)
QE_SETTER(SetWriteDataStatusLine, dataStatusLines_, BOOL, value)
QE_SETTER(SetRecordNewDiagFiles, recordNewFiles_, BOOL, value)
QE_SETTER(SetEventLogOnNewDiagFiles, eventOnNewFiles_, BOOL, value)
#undef QE_SETTER

// A made file already open (a library traced as it loaded, before the program asked) takes the name
// the new naming makes: every file the process leaves is named as the program asked.
HRESULT CQeLogMgr::SetFileNamesWithProcessID(BOOL value) {
  CQeAutoLock engine(this, TRUE);
  const bool changed = (processIdInNames_ != FALSE) != (value != FALSE);
  processIdInNames_ = value;
  if (!changed || !madeName_ || !diagFile_) return S_OK;
  const std::u16string old = diagFileName_.Value();
  constexpr int kAttempts = 100;
  std::u16string path;
  int err = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = MakeFileName(u"diag", old);
    // Never replaces a file another process made under that name a moment before.
    err = zy::RenameNewOnly(zy::ToU8(old), zy::ToU8(path));
    if (err == 0) {
      diagFileName_.Set(path);
      RecordRenamedDiagnosticFile(old, path);
      return S_OK;
    }
    if (err != EEXIST) break;
  }
  // Said where the logger says its own failures, as things stand: a file that lost its name before
  // it could take the new one (another process removed it) would take every later line out of
  // reach, so a new file takes them from here on.
  if (!Exists(old)) {
    const HRESULT reopened = OpenDiagnosticFile(nullptr, TRUE);
    qelog::WriteFallbackEntry("the diagnostic file " + zy::ToU8(old) + " was removed before it could be renamed to " +
                              zy::ToU8(path) + " (" + std::strerror(err) + "): " +
                              (SUCCEEDED(reopened) ? "its lines go on in " + zy::ToU8(diagFileName_.Value())
                                                   : std::string("no new file could be opened, its lines are lost")));
    return S_OK;
  }
  qelog::WriteFallbackEntry("the diagnostic file " + zy::ToU8(old) + " keeps its name: renaming it to " +
                            zy::ToU8(path) + " failed (" + std::strerror(err) + ")");
  return S_OK;
}

HRESULT CQeLogMgr::SetAppName(const WCHAR* name) {
  CQeAutoLock engine(this, TRUE);
  appName_.Set(name != nullptr ? std::u16string_view(name) : std::u16string_view());
  return S_OK;
}

// The Current accessors read under the engine lock: the value may be changing on another thread.
const WCHAR* CQeLogMgr::CurrentAppName() {
  CQeAutoLock engine(this, TRUE);
  return appName_.Handout();
}
const WCHAR* CQeLogMgr::CurrentOutputPath() {
  CQeAutoLock engine(this, TRUE);
  return outputFolder_.Handout();
}
const WCHAR* CQeLogMgr::CurrentDiagnosticFile() {
  CQeAutoLock engine(this, TRUE);
  return diagFileName_.Handout();
}
const WCHAR* CQeLogMgr::CurrentDataFile() {
  CQeAutoLock engine(this, TRUE);
  return dataFileName_.Handout();
}

namespace {
HRESULT CopyOut(const std::u16string& value, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return *out == nullptr ? E_LOGMGR_MEMORY : S_OK;
}
}  // namespace

HRESULT CQeLogMgr::GetAppName(BSTR* out) {
  CQeAutoLock engine(this, TRUE);
  return CopyOut(appName_.Value(), out);
}
HRESULT CQeLogMgr::GetOutputPath(BSTR* out) {
  CQeAutoLock engine(this, TRUE);
  return CopyOut(outputFolder_.Value(), out);
}
HRESULT CQeLogMgr::GetDiagnosticFile(BSTR* out) {
  CQeAutoLock engine(this, TRUE);
  return CopyOut(diagFileName_.Value(), out);
}
HRESULT CQeLogMgr::GetDataFile(BSTR* out) {
  CQeAutoLock engine(this, TRUE);
  return CopyOut(dataFileName_.Value(), out);
}

ULONG CQeLogMgr::NumDiagStatements() {
  CQeAutoLock engine(this, TRUE);
  return statementCount_;
}
