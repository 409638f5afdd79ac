// CQeLogMgr, the logging engine: one per process inside the logger library (tests make their own).
//
// What it promises:
// - A line is in its file when the write returns: each line is handed to the system in one write
//   under the engine lock, so lines of several threads never mix and none is lost. A write that the
//   system refuses is reported (E_LOGMGR_FILEIO) and noted in the fallback file; nothing is retried.
// - Locks, always in this order: the engine lock, the grid lock, the thread-association lock; the
//   suppressed-thread set's lock only inside the engine lock. The flag test and the line writer read
//   a published copy of the grid (masks and names) instead of taking the grid lock: they see the grid
//   before or after a load, never half of one, and a line whose flag is off costs a few loads.
// - Made file names never repeat a name in use or on disk, so cycling twice in one second never
//   empties the file just written; a made name is created new (exclusively), so a file another
//   process made under the same name in the same moment is never opened, emptied or written: the
//   next free name is taken.
// - Shutdown joins the background thread before anything it uses goes away; after it the engine
//   still accepts lines (a late line opens a new file).
#pragma once

#include <atomic>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/qelock.h"
#include "common/qerwlock.h"
#include "common/qesync.h"
#include "common/qevariant.h"
#include "diagnostics/logger/logger_file.h"
#include "diagnostics/logger/logger_messages.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/ole_owners.h"

class CQeLogMgr : public CQeCritSect {
 public:
  // One line as the write path carries it. A NULL context is taken from the thread's association;
  // a NULL message means the strings are written instead.
  struct Line {
    LONG handle = QE_DIAG_ALWAYS;
    LONG flag = QE_DIAG_ALWAYS;
    const WCHAR* source = nullptr;
    LONG number = -1;
    const VARIANT* strings = nullptr;
    LONG threadId = -1;
    const WCHAR* context1 = nullptr;
    const WCHAR* context2 = nullptr;
    const WCHAR* message = nullptr;
  };

  struct HiddenTraceRecord {
    DWORD threadId = 0;
    std::optional<std::u16string> context1;
    std::optional<std::u16string> source;
    LONG handle = 0;
    LONG flag = 0;
    LONG number = -1;
    CQeVariant strings;
    std::optional<std::u16string> message;
    std::optional<std::u16string> context2;
  };

  struct ThreadContext {
    DWORD threadId = 0;
    CQeString context1;
    CQeString context2;
  };

  // Reads the settings and loads the grid; opens nothing.
  CQeLogMgr();
  CQeLogMgr(const CQeLogMgr&) = delete;
  CQeLogMgr& operator=(const CQeLogMgr&) = delete;
  ~CQeLogMgr();
  // Stops the thread, forgets the thread contexts and closes every file. The engine stays usable.
  void Shutdown();

  // Grid (logmgr_grid.cpp).
  HRESULT GetDiagnosticHandle(const WCHAR* componentName, LONG* handle, BOOL create);
  HRESULT GetDiagnosticFlagEnabled(LONG handle, LONG flag, int* enabled);
  BOOL IsDiagnosticFlagEnabled(LONG handle, LONG flag);
  HRESULT FetchDiagnosticGrid(const WCHAR* keyPath, BSTR* failedComponent);
  HRESULT ReloadGrid();

  // Writes (logmgr_write.cpp).
  HRESULT WriteDiagnostic(LONG handle, LONG flag, const WCHAR* message, LONG threadId, const WCHAR* context1);
  HRESULT WriteDiagnosticWithContext(LONG handle, LONG flag, const WCHAR* message, LONG threadId,
                                     const WCHAR* context1, const WCHAR* context2);
  HRESULT WriteDiagnosticMC(const WCHAR* source, LONG handle, LONG flag, LONG number, const VARIANT& strings,
                            LONG threadId, const WCHAR* context1);
  HRESULT FormatAndWrite(LONG handle, LONG flag, const WCHAR* context1, const WCHAR* context2, const WCHAR* format,
                         va_list args);
  HRESULT LogApplicationEvent(LONG eventType, const WCHAR* source, LONG category, LONG eventId,
                              const VARIANT& strings);
  HRESULT WriteEngineLine(const WCHAR* message);
  HRESULT WriteData(const WCHAR* source, LONG number, const VARIANT& strings);

  // Files (logmgr_files.cpp).
  HRESULT OpenDiagnosticFile(const WCHAR* name, BOOL truncate);
  HRESULT OpenDataFile(const WCHAR* name, BOOL truncate);
  HRESULT CloseDiagnosticFile();
  HRESULT CloseDataFile();
  HRESULT CloseAll();
  HRESULT RecycleDiagFile(BOOL recycle);

  // Settings and accessors (logmgr_settings.cpp).
  HRESULT SetAppName(const WCHAR* name);
  HRESULT SetOutputPath(const WCHAR* path);
  HRESULT SetEnabled(BOOL enabled);
  HRESULT SetOpenDiagNotifyEvent(HANDLE event);
  HRESULT SetFileNamesWithProcessID(BOOL on);
  HRESULT SetHoldOntoPrevDiagFiles(BOOL on);
  HRESULT SetMaxStatementsPerDiagFile(ULONG count);
  HRESULT SetWriteDiagStatusLine(BOOL on);
  HRESULT SetWriteDataStatusLine(BOOL on);
  HRESULT SetRecordNewDiagFiles(BOOL on);
  HRESULT SetEventLogOnNewDiagFiles(BOOL on);
  void SetDiagSizeCallback(QeDiagSizeCallback callback) { sizeCallback_.store(callback); }
  const WCHAR* CurrentAppName();
  const WCHAR* CurrentOutputPath();
  const WCHAR* CurrentDiagnosticFile();
  const WCHAR* CurrentDataFile();
  HRESULT GetAppName(BSTR* out);
  HRESULT GetOutputPath(BSTR* out);
  HRESULT GetDiagnosticFile(BSTR* out);
  HRESULT GetDataFile(BSTR* out);
  ULONG NumDiagStatements();
  BOOL IsDiskFull() const { return diskFull_.load() ? TRUE : FALSE; }
  BOOL IsDiagLoggingSuspended() const { return diskFull_.load() && suppressOnDiskFull_.load() ? TRUE : FALSE; }
  // The free-space test: S_OK when more than `threshold` bytes are free, else E_FAIL.
  HRESULT TestFreeSpace(ULONG threshold);
  ULONGLONG DiagnosticBudget();

  // Background thread (logmgr_thread.cpp).
  HRESULT StartBackgroundThread();
  HRESULT StopBackgroundThread();
  void TickleBackgroundThread() { wake_.SetEvent(); }
  // Sizes of the diagnostic files of the output folder other than `currentName`.
  HRESULT GetCurrentDiagFileSize(const std::u16string& currentName, ULONGLONG* total);
  bool BackgroundThreadRunning() {
    CQeAutoLock engine(this, TRUE);
    return thread_.joinable() && !threadEnded_.load();
  }

  // Hidden trace and thread tables (logmgr_trace.cpp).
  HRESULT StartHiddenTrace(ULONG maxLines);
  HRESULT CommitHiddenTrace();
  HRESULT ClearHiddenTrace();
  HRESULT StopHiddenTrace();
  HRESULT AssociateThreadWithPortAndGuid(LONG threadId, const WCHAR* context1, const WCHAR* context2);
  HRESULT DisassociateThread(LONG threadId);
  HRESULT SetThreadDiags(LONG threadId, BOOL enabled);

  // Rendering (logmgr_render.cpp).
  HRESULT FormatLine(const WCHAR* line, BSTR* out);
  HRESULT FormatResourceMessage(const WCHAR* moduleName, ULONG messageId, const VARIANT& arguments, BSTR* out);

 private:
  // A value the Current accessors hand out: once handed out, a replaced text is kept until the
  // engine ends, so a caller's pointer never dangles.
  class SharedText {
   public:
    SharedText() = default;
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;
    ~SharedText();
    void Set(std::u16string_view text);
    const WCHAR* Handout();
    const std::u16string& Value() const { return value_; }

   private:
    std::u16string value_;
    zy::UniqueBstr handed_;
    std::vector<zy::UniqueBstr> retired_;
  };

  struct GridEntry {
    DWORD mask = 0;
    CQeString name;
    std::string nameAnsi;  // as written into lines
  };
  // What lines read of the grid, published whole after each change.
  struct MaskSnapshot {
    std::vector<DWORD> masks;
    std::vector<std::string> names;                  // as written into lines
    std::unordered_map<std::u16string, LONG> handles;  // lower-cased name: its first index
    uint64_t serial = 0;                               // never 0 once published
  };

  // Grid.
  LONG FindComponent(const WCHAR* name) const;  // grid lock held
  void PublishMasks();                          // grid lock held exclusive
  HRESULT LoadGrid(const WCHAR* keyPath, BSTR* failedComponent);

  // Write path.
  HRESULT WritePath(const Line& line);
  HRESULT WritePathLocked(const Line& line);  // from the engine lock on, no flag test
  HRESULT EnsureDiagnosticFile();
  void CountStatement();
  bool IsSuppressed(LONG threadId);
  void Capture(const Line& line, DWORD threadId);

  // Formats (logmgr_format.cpp).
  HRESULT WriteLineTo(qelog::LogFile* file, const Line& line, DWORD threadId);
  HRESULT WriteStatusLine(qelog::LogFile* file, int kind, BOOL opened, BOOL recycled);
  HRESULT WriteDataRecord(qelog::LogFile* file, const WCHAR* source, LONG number, const VARIANT& strings);
  void AppendTimeStamp(std::string& out);

  // Settings and files.
  void LoadSettings();
  std::u16string MakeFileName(const char16_t* prefix, const std::u16string& previous);
  // A new file under a made name (path gets the name); NULL when none could be made.
  std::unique_ptr<qelog::LogFile> CreateMadeFile(const char16_t* prefix, const std::u16string& previous,
                                                 std::u16string& path);
  void AnnounceNewDiagnosticFile();
  void RecordRenamedDiagnosticFile(const std::u16string& old, const std::u16string& path);
  void CloseHeld();

  // Thread.
  void ThreadProc();
  void Pass(struct ThreadState& state);
  void CheckSizeBudget(DWORD megabytes);

  // Engine fields, guarded by the engine lock unless noted.
  BOOL enabled_ = TRUE;
  SharedText outputFolder_;
  std::string driveRoot_;  // the folder whose file system the free-space test measures
  SharedText dataFileName_;
  SharedText diagFileName_;
  std::unique_ptr<qelog::LogFile> dataFile_;
  std::unique_ptr<qelog::LogFile> diagFile_;
  std::unique_ptr<qelog::LogFile> heldFile_;
  ULONG maxStatements_ = 0;
  ULONG minStatements_ = 1000;
  ULONG statementCount_ = 0;
  ULONG heldCount_ = 0;
  HANDLE notifyEvent_ = nullptr;
  ULONGLONG budget_ = 0;
  ULONGLONG otherFilesSize_ = 0;
  SharedText appName_;
  BOOL madeName_ = FALSE;
  BOOL holdPrevious_ = FALSE;
  BOOL processIdInNames_ = FALSE;
  BOOL recordNewFiles_ = TRUE;
  BOOL eventOnNewFiles_ = FALSE;
  BOOL diagStatusLines_ = TRUE;
  BOOL dataStatusLines_ = TRUE;
  BOOL hiddenTraceOn_ = FALSE;
  ULONG hiddenTraceLimit_ = 0;
  BOOL recycling_ = FALSE;
  ULONG recycleLimit_ = 0;
  std::atomic<bool> diskFull_{false};            // no lock
  std::atomic<bool> suppressOnDiskFull_{false};  // no lock
  std::deque<HiddenTraceRecord> hiddenTrace_;
  ULONG maxSleepSeconds_ = 6;
  std::atomic<QeDiagSizeCallback> sizeCallback_{nullptr};  // no lock
  int lastStamp_[4] = {-1, -1, -1, -1};  // hour, minute, second, millisecond of the last line
  std::string lineBuffer_;

  // Grid, guarded by the grid lock; the flag test reads the published masks without it.
  CQeReadWriteLock gridLock_;
  std::vector<std::unique_ptr<GridEntry>> grid_;
  CQeString gridKeyPath_;
  std::atomic<const MaskSnapshot*> masks_{nullptr};
  std::vector<std::unique_ptr<MaskSnapshot>> maskSnapshots_;  // kept until the engine ends

  // Thread tables, each behind its own lock.
  CQeCriticalSection associationLock_;
  std::map<DWORD, std::unique_ptr<ThreadContext>> associations_;
  std::atomic<bool> anyAssociation_{false};
  CQeCriticalSection suppressedLock_;
  std::set<DWORD> suppressed_;
  std::atomic<bool> anySuppressed_{false};

  // Background thread.
  std::thread thread_;
  std::atomic<bool> threadEnded_{false};
  CQeEvent stop_{FALSE, TRUE};
  CQeEvent wake_{FALSE, FALSE};
  CQeEvent started_{FALSE, FALSE};
  void* exceptionLibrary_ = nullptr;

  qelog::MessageCache messages_;
};

namespace qelog {
// The process's engine, made when the library is loaded and never destroyed: its files are closed
// and its thread is joined when the library unloads, and lines logged after that (from other
// libraries' static destructors) still reach a file.
CQeLogMgr& Engine();
// Writes one entry to the fallback file; S_OK or E_FAIL.
HRESULT WriteFallbackEntry(const std::string& text);
// The fallback file: BadLog.txt in a folder of the machine root that only this user may enter.
std::string FallbackFilePath();
}  // namespace qelog
