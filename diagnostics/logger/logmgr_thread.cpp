// The background thread: every few seconds, or at once when tickled or when the broadcast key
// changes, one pass cycles the files at 22:00 local time, follows free disk space (recycling mode
// while the disk is full), acts on each broadcast time stamp newer than the last it saw, and measures
// the diagnostic files against the size budget. No file is ever deleted.
//
// The thread is joined by StopBackgroundThread (and so by Shutdown) before the engine's state goes.
// The server's exception-record library stays loaded once its process-wide handlers are installed.
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include "common/qedatetime.h"
#include "common/qemodule.h"
#include "common/qevariantarray.h"
#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/logger_registry.h"
#include "diagnostics/result_codes_named.h"
#include "diagnostics/logger/qelogmgr.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/base/wcstr.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"

namespace {

constexpr const char16_t* kStamps[5] = {u"Diagnostic Grid Time Set", u"Cycle Data File Time Set",
                                        u"Cycle Diag File Time Set", u"Writing Enabled Time Set",
                                        u"Port Diags Time Set"};

time_t NowSeconds() {
  SYSTEMTIME utc = qelog::Now().utc;
  utc.wMilliseconds = 0;
  return CQeDateTime(utc).GetTime();
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

struct ThreadState {
  time_t lastSeen[5] = {};
  int lastCycle[3] = {1990, 1, 1};
  CQeEvent changed{FALSE, FALSE};
};

HRESULT CQeLogMgr::StartBackgroundThread() {
  std::thread ended;
  {
    CQeAutoLock engine(this, TRUE);
    if (exceptionLibrary_ == nullptr) {
      exceptionLibrary_ = QeLoadModuleByName("QeException");
      if (exceptionLibrary_ == nullptr) {
        qelog::WriteFallbackEntry(zy::FormatA("LoadLibrary QeException.dll failed %d", 126));
      } else {
        using Init = LONG (*)();
        auto init = reinterpret_cast<Init>(dlsym(exceptionLibrary_, "IntiailizeProcessExceptionHandlers"));
        const LONG result = init != nullptr ? init() : 127;
        if (result != 0) qelog::WriteFallbackEntry(zy::FormatA("IntiailizeExceptionHandlers failed %d", result));
      }
    }
    if (thread_.joinable() && !threadEnded_.load()) return S_OK;
    ended = std::move(thread_);  // a thread that left on its own: joined below, it is done
    stop_.ResetEvent();
    threadEnded_.store(false);
    try {
      thread_ = std::thread([this] { ThreadProc(); });
    } catch (...) {
      return S_OK;
    }
    WaitForSingleObject(started_.GetHandle(), 30000);
  }
  if (ended.joinable()) ended.join();
  return S_OK;
}

HRESULT CQeLogMgr::StopBackgroundThread() {
  std::thread running;
  {
    CQeAutoLock engine(this, TRUE);
    stop_.SetEvent();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return S_OK;
    running = std::move(thread_);
  }
  running.join();  // a pass ends within its wait; nothing it uses goes away before this returns
  return S_OK;
}

void CQeLogMgr::ThreadProc() {
  threadEnded_.store(false);
  started_.SetEvent();
  try {
    ThreadState state;
    const time_t start = NowSeconds();
    for (time_t& seen : state.lastSeen) seen = start;
    for (;;) {
      if (WaitForSingleObject(stop_.GetHandle(), 0) == WAIT_OBJECT_0) break;
      Pass(state);
    }
  } catch (...) {
    // A broken time stamp or a failed allocation ends the thread; logging goes on without it.
  }
  threadEnded_.store(true);
}

void CQeLogMgr::Pass(ThreadState& state) {
  qelog::RegKey broadcast;
  broadcast.Create(qelog::kBroadcastKey);

  // Daily cycle, once in the minute 22:00 of a day.
  const qelog::Clock now = qelog::Now();
  if (now.local.wHour == 22 && now.local.wMinute == 0 &&
      !(state.lastCycle[0] == now.local.wYear && state.lastCycle[1] == now.local.wMonth &&
        state.lastCycle[2] == now.local.wDay)) {
    state.lastCycle[0] = now.local.wYear;
    state.lastCycle[1] = now.local.wMonth;
    state.lastCycle[2] = now.local.wDay;
    CQeAutoLock engine(this, TRUE);
    if (diagFile_) OpenDiagnosticFile(nullptr, TRUE);
    if (dataFile_) OpenDataFile(nullptr, TRUE);
  }

  // Free disk space.
  qelog::RegKey settings;
  settings.Create(qelog::kSettingsKey);
  if (auto threshold = settings.ReadDword(u"Disk Free Threshold"); threshold && *threshold > 0) {
    if (FAILED(TestFreeSpace(*threshold))) {
      diskFull_.store(true);
      if (!suppressOnDiskFull_.load()) RecycleDiagFile(TRUE);
    } else if (diskFull_.load()) {
      diskFull_.store(false);
      RecycleDiagFile(FALSE);
    }
  }

  // Broadcast time stamps, each acted on once.
  for (int i = 0; i < 5; ++i) {
    DATE stamp = 0;
    if (broadcast.ReadBytes(kStamps[i], &stamp, sizeof stamp) != ERROR_SUCCESS) continue;
    const time_t when = CQeDateTime(stamp).GetTime();  // throws for a value that is no date
    if (when <= state.lastSeen[i]) continue;
    state.lastSeen[i] = when;
    switch (i) {
      case 0:
        ReloadGrid();
        break;
      case 1: {
        CQeAutoLock engine(this, TRUE);
        if (!dataFileName_.Value().empty()) OpenDataFile(nullptr, TRUE);
        break;
      }
      case 2:
        OpenDiagnosticFile(nullptr, TRUE);
        wake_.ResetEvent();
        break;
      case 3: {
        qelog::RegKey values;
        values.Create(qelog::kBroadcastValuesKey);
        if (auto on = values.ReadDword(u"Writing Enabled")) {
          CQeAutoLock engine(this, TRUE);
          enabled_ = *on != 0 ? TRUE : FALSE;
        }
        break;
      }
      default: {
        qelog::RegKey values;
        values.Create(qelog::kBroadcastValuesKey);
        values.ReadString(u"Port Diags");
        break;
      }
    }
  }

  // Size budget.
  if (auto megabytes = settings.ReadDword(u"Max Diagnostic Megabytes Saved"); megabytes && *megabytes > 0)
    CheckSizeBudget(*megabytes);

  // Wait for a stop, a tickle, a change of the broadcast key or the time-out.
  ULONG sleepSeconds;
  {
    CQeAutoLock engine(this, TRUE);
    sleepSeconds = maxSleepSeconds_;
  }
  // The previous pass's key, closed when that pass ended, signalled its watch: not a change.
  state.changed.ResetEvent();
  if (broadcast.IsOpen())
    RegNotifyChangeKeyValue(broadcast.Get(), FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                            state.changed.GetHandle(), TRUE);
  const HANDLE handles[3] = {stop_.GetHandle(), wake_.GetHandle(), state.changed.GetHandle()};
  WaitForMultipleObjects(3, handles, FALSE, sleepSeconds * 1000);
}

void CQeLogMgr::CheckSizeBudget(DWORD megabytes) {
  std::u16string current;
  {
    CQeAutoLock engine(this, TRUE);
    budget_ = static_cast<ULONGLONG>(megabytes) * 1000000u;
    current = diagFileName_.Value();
  }
  ULONGLONG total = 0;
  if (FAILED(GetCurrentDiagFileSize(current, &total))) total = 0;

  CQeAutoLock engine(this, TRUE);
  otherFilesSize_ = total;
  const ULONGLONG size = diagFile_ ? diagFile_->Position() : 0;
  if (QeDiagSizeCallback callback = sizeCallback_.load()) callback(total + size);
  if (size != 0 && statementCount_ >= minStatements_ && (total + size > budget_ || size > budget_ / 2)) {
    CQeBstrArray strings;
    strings.Add(diagFileName_.Value().c_str());
    strings.Add(static_cast<ULONG>(total >> 32));
    strings.Add(static_cast<ULONG>(total & 0xFFFFFFFFu));
    strings.Add(static_cast<ULONG>(size));
    LogApplicationEvent(4, u"QuorvelOrvane_LogMgr", 2, 1002, strings.GetVariant());
    OpenDiagnosticFile(nullptr, TRUE);
    wake_.ResetEvent();
  }
}

HRESULT CQeLogMgr::GetCurrentDiagFileSize(const std::u16string& currentName, ULONGLONG* total) {
  *total = 0;
  std::string folder;
  {
    CQeAutoLock engine(this, TRUE);
    folder = zy::ToU8(outputFolder_.Value());
  }
  const std::string pattern = folder + "diag*.txt";
  const std::string current = zy::ToU8(currentName);
  const zy::UniqueDir dir(::opendir(folder.empty() ? "." : folder.c_str()));
  bool found = false;
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (!StartsWithNoCase(name, "diag") || !EndsWithNoCase(name, ".txt")) continue;
      struct stat st{};
      if (::stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      found = true;
      if (StartsWithNoCase(name, "diag_session_")) continue;
      if (folder + name == current) continue;
      *total += static_cast<ULONGLONG>(st.st_size);
    }
  }
  if (!found) {
    const std::u16string line =
        u"CQeLogMgr::GetCurrentDiagFileSize: Failed to find file with pattern '" + zy::ToU16(pattern) + u"'";
    WriteEngineLine(line.c_str());
    return E_FAIL;
  }
  return S_OK;
}
